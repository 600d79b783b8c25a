#!/usr/bin/env bash
# The benchmarks, in one run, as one table: whole updates against the
# simulated board (Linux, and the Windows console build under Wine), 1, 2, 4
# and 8 boards at once, avrdude on the same line, the digest beside OpenSSL's,
# the download beside curl.
# Installs and builds what is missing. Extra arguments go to bench/bench.py
# (e.g. --runs 5, or --only native,md5).
#   VMC_BENCH_BUILD, VMC_BENCH_BUILD_WIN  build directories (default build/bench, build/bench-win32)
#   VMC_BENCH_WINE=0                      leave out the Windows build and Wine
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
native=${VMC_BENCH_BUILD:-$root/build/bench}
win=${VMC_BENCH_BUILD_WIN:-$root/build/bench-win32}
jobs=$(nproc)

bash scripts/install-deps.sh
# Release, without the tests: only what the benchmarks run is built.
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF >/dev/null
cmake --build "$native" -j "$jobs" --target vmc-update vmc-boardsim vmc-mkrecord \
  vmc-bench-md5 vmc-bench-download vmc-bench-linehost >/dev/null
args=(--bin "$native/bin")
if [ "${VMC_BENCH_WINE:-1}" != 0 ]; then
  cmake -S . -B "$win" -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake >/dev/null
  cmake --build "$win" -j "$jobs" --target vmc-update >/dev/null
  args+=(--win-bin "$win/bin" --wine-prefix "$win/bench-wineprefix")
fi
exec python3 bench/bench.py "${args[@]}" "$@"
