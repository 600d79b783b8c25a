#!/usr/bin/env bash
# Builds the programs for both platforms: build/linux/bin and build/win32/bin.
# Extra arguments go to every CMake configure step (e.g. -DVMC_UPDATE_HOST=...).
# VMC_BUILDS picks the builds (default "linux win32"); the test builds
# "test-asan" (sanitizers), "test-win32" and "test-win64" (a 64-bit twin for
# hosts that cannot run 32-bit code) are what scripts/test.sh uses.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
for b in ${VMC_BUILDS:-linux win32}; do
  case $b in
    linux)      opts=(-DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF) ;;
    win32)      opts=(-DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
    test-asan)  opts=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVMC_SANITIZE=ON) ;;
    test-win32) opts=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake) ;;
    test-win64) opts=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-x86_64.cmake) ;;
    *) echo "unknown build: $b" >&2; exit 2 ;;
  esac
  cmake -S . -B "build/$b" -G Ninja "${opts[@]}" "$@" >/dev/null
  cmake --build "build/$b" -j "$jobs"
done
