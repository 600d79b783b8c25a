#!/usr/bin/env bash
# The benchmarks, in one run, as one table: whole updates against the
# simulated board (Linux, and the Windows console build under Wine), 1, 2, 4
# and 8 boards at once, avrdude on the same line, both behind an FTDI USB
# adapter's buffering (bench/relay), the digest beside OpenSSL's, the
# download beside curl.
# Installs and builds what is missing. Extra arguments go to bench/bench.py
# (e.g. --runs 5, or --only native,md5).
#   VMC_BENCH_BUILD, VMC_BENCH_BUILD_WIN  build directories (default build/bench,
#                                         build/bench-win32 or build/bench-win64)
#   VMC_BENCH_WINE=0                      leave out the Windows build and Wine
#   VMC_BENCH_WINDOWS=win32|win64         which Windows build runs the Windows row
# The Windows row runs the 32-bit vmc-update.exe as shipped under Wine's
# 32-bit loader where the kernel runs 32-bit code. Where it does not, that
# loader cannot start, and the row runs the 64-bit twin of the same sources
# under wine64, as scripts/test.sh does; the output says which ran and why.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${VMC_BENCH_BUILD:-$root/build/bench}
jobs=$(nproc)

bash scripts/install-deps.sh
# Release, without the tests: only what the benchmarks run is built.
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target vmc-update vmc-boardsim vmc-mkrecord vmc-fleet \
  vmc-bench-md5 vmc-bench-download vmc-bench-linehost vmc-bench-serialshim >/dev/null
args=(--bin "$native/bin" --shim "$native/bench/relay/libvmc-bench-serialshim.so")
command -v avrdude >/dev/null ||
  echo "== avrdude is not installed: its rows are left out (Debian: apt-get install avrdude)"
if [ "${VMC_BENCH_WINE:-1}" != 0 ]; then
  . scripts/windows-build.sh
  choose_windows_build VMC_BENCH_WINDOWS "${VMC_BENCH_WINDOWS:-auto}"
  if [ "$windows" = win32 ]; then
    toolchain=cmake/mingw-i686.cmake loader=wine what="the 32-bit vmc-update.exe as shipped, under wine"
  else
    toolchain=cmake/mingw-x86_64.cmake loader=/usr/lib/wine/wine64
    what="the 64-bit twin of vmc-update.exe, under wine64"
  fi
  echo "== Windows row: $what ($why)"
  win=${VMC_BENCH_BUILD_WIN:-$root/build/bench-$windows}
  cmake -S . -B "$win" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=$toolchain >/dev/null
  cmake --build "$win" -j "$jobs" --target vmc-update >/dev/null
  args+=(--win-bin "$win/bin" --wine-prefix "$win/bench-wineprefix" --wine "$loader" --windows-build "$windows")
fi
exec python3 bench/bench.py "${args[@]}" "$@"
