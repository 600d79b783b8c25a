# 64-bit Windows build, for tests only: it runs the Windows tests where the
# kernel runs no 32-bit code. It calls wine64 itself, since Debian's wine
# wrapper picks the 32-bit loader whenever it is installed, runnable or not.
set(VMC_MINGW_CPU x86_64)
set(VMC_WINE_LOADER /usr/lib/wine/wine64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw.cmake)
