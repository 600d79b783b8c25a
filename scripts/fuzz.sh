#!/usr/bin/env bash
# The long fuzz runs: builds the fuzz targets (tests/fuzz/targets, with
# clang++) in build/fuzz and runs each in turn for SECONDS (default 600)
# over a copy of its seed corpus. The suite runs the same targets for a few
# seconds each. A crashing input is kept in build/fuzz/run/TARGET/, and the
# script ends with a failure status once all have run.
#   scripts/fuzz.sh [SECONDS [TARGET...]]
# Targets: record download firmware keys bootloader (default all).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "usage: scripts/fuzz.sh [SECONDS [TARGET...]]" >&2; exit 2; }
shift $(($# > 0 ? 1 : 0))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(record download firmware keys bootloader)

cmake -S tests/fuzz/targets -B build/fuzz -G Ninja -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build/fuzz -j "$(nproc)"
status=0
for target in "${targets[@]}"; do
  echo "== $target: $seconds s"
  bash tests/fuzz/run.sh "$target" "$seconds" build/fuzz "build/fuzz/run/$target" || status=1
done
exit $status
