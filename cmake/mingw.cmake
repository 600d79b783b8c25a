# Windows builds with Debian's mingw-w64 (the -posix variants give std::thread).
# Included by a toolchain file that sets VMC_MINGW_CPU (i686 or x86_64) and
# VMC_WINE_LOADER, the Wine loader that runs what this build makes.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${VMC_MINGW_CPU})
set(CMAKE_C_COMPILER ${VMC_MINGW_CPU}-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER ${VMC_MINGW_CPU}-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER ${VMC_MINGW_CPU}-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${VMC_MINGW_CPU}-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${VMC_WINE_LOADER})
