# 32-bit Windows build: the programs as shipped, run under Debian's wine wrapper.
set(VMC_MINGW_CPU i686)
set(VMC_WINE_LOADER wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
