#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the sanitizer build
# and the Windows builds, and runs them through CTest (Windows tests under Wine).
#
# Where the kernel runs 32-bit user code, the shipped 32-bit programs run all
# the Windows tests under Wine. Where it does not, Wine's 32-bit loader cannot
# start: a 64-bit twin of the same sources (build/test-win64) runs them under
# wine64 instead, and the 32-bit build is still made and its programs checked
# as 32-bit executables importing only system DLLs. VMC_WINDOWS_TESTS=win32 or
# =win64 picks the build whatever the kernel runs.
#
# --busy runs two busy loops beside the whole run, one a core on a 2-core
# machine: the suite must not depend on an idle machine.
set -euo pipefail
cd "$(dirname "$0")/.."
busy=()
case ${1:-} in
--busy)
  for _ in 1 2; do
    (while :; do :; done) &
    busy+=($!)
  done
  echo "== two busy loops run beside the tests: ${busy[*]}"
  ;;
"") ;;
*) echo "usage: scripts/test.sh [--busy]" >&2; exit 2 ;;
esac
stop_busy() { [ ${#busy[@]} -eq 0 ] || kill "${busy[@]}" 2>/dev/null || true; }
trap stop_busy EXIT
bash scripts/install-deps.sh

. scripts/windows-build.sh
choose_windows_build VMC_WINDOWS_TESTS "${VMC_WINDOWS_TESTS:-auto}"

# The test builds point the programs at a local server on an unprivileged port.
test_server=(-DVMC_UPDATE_HOST=127.0.0.1 -DVMC_UPDATE_PORT=18080)
VMC_BUILDS=test-asan bash scripts/build.sh "${test_server[@]}"
# The Windows tests drive the native simulator and tools of the build above.
windows_builds=test-win32
[ "$windows" = win64 ] && windows_builds+=" test-win64"
VMC_BUILDS=$windows_builds bash scripts/build.sh "${test_server[@]}" -DVMC_NATIVE_BIN_DIR="$PWD/build/test-asan/bin"

status=0 passed=0 failed=0
summary=$(mktemp)
trap 'rm -f "$summary"; stop_busy' EXIT
# Runs one CTest folder and adds its counts to the totals of the closing line.
suite() { # BUILD-FOLDER [CTEST ARGS...]
  local dir=$1
  shift
  (cd "$dir" && ctest --output-on-failure -j 2 --timeout 900 "$@") | tee "$summary" || status=1
  local line
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$summary" | tail -n 1)
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
}
echo "== tests: test-asan"
suite build/test-asan
if [ "$windows" = win32 ]; then
  echo "== tests: test-win32 (Windows tests under Wine: the 32-bit test-win32 build; $why)"
  suite build/test-win32
else
  echo "== tests: test-win64 (Windows tests under Wine: the 64-bit test-win64 build, run by wine64; $why)"
  suite build/test-win64
  echo "== tests: test-win32 (the shipped 32-bit programs, checked without Wine)"
  suite build/test-win32 -LE wine
fi
echo
echo "$passed passed, $failed failed"
exit $status
