#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the sanitizer build
# and the Windows builds, and runs them through CTest (Windows tests under
# Wine), the native and the Windows tests side by side. The fuzzers run a
# short smoke each; scripts/fuzz.sh is for the long runs.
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
logs=$(mktemp -d)
windows_job=
# The Windows tests' job, if it still runs, is ended with the script.
stop_windows() { [ -z "$windows_job" ] || kill -- -"$windows_job" 2>/dev/null || true; }
trap 'stop_windows; rm -rf "$logs"; stop_busy' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# Runs one CTest folder: its output to stdout and into LOG, its exit status
# into LOG.status.
run_suite() { # LOG BUILD-FOLDER [CTEST ARGS...]
  local log=$1 dir=$2
  shift 2
  local code=0
  (cd "$dir" && ctest --output-on-failure -j 2 --timeout 900 "$@") 2>&1 | tee "$log" || code=$?
  echo "$code" >"$log.status"
}
# Adds the counts of a suite's closing line to the totals of the last line.
tally() { # LOG
  local line
  [ "$(cat "$1.status" 2>/dev/null)" = 0 ] || status=1
  # No closing line (CTest did not run, or stopped short) is a failure
  # counted below, not the end of the script: under set -e the grep that
  # finds nothing would end it here, before the other suites and the totals.
  line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$1" | tail -n 1) || true
  if [[ $line =~ ([0-9]+)\ tests\ failed\ out\ of\ ([0-9]+) ]]; then
    failed=$((failed + BASH_REMATCH[1]))
    passed=$((passed + BASH_REMATCH[2] - BASH_REMATCH[1]))
  else
    status=1
  fi
}

# The Windows tests run beside the native ones: those under Wine take turns
# on their one prefix, so they keep one test going while the native tests
# run two at a time, and they share no server port or file with them. Their
# output follows the native tests' own.
windows_suites() {
  if [ "$windows" = win32 ]; then
    echo "== tests: test-win32 (Windows tests under Wine: the 32-bit test-win32 build; $why)" >"$logs/2.title"
    run_suite "$logs/2" build/test-win32
  else
    echo "== tests: test-win64 (Windows tests under Wine: the 64-bit test-win64 build, run by wine64; $why)" >"$logs/2.title"
    run_suite "$logs/2" build/test-win64
    echo "== tests: test-win32 (the shipped 32-bit programs, checked without Wine)" >"$logs/3.title"
    run_suite "$logs/3" build/test-win32 -LE wine
  fi
}
set -m # a process group of its own, which stop_windows can end whole
windows_suites </dev/null >/dev/null &
windows_job=$!
set +m
echo "== tests: test-asan (the Windows tests run beside them; their output follows)"
run_suite "$logs/1" build/test-asan
tally "$logs/1"
wait "$windows_job" || true
windows_job=
for n in 2 3; do
  [ -e "$logs/$n.title" ] || continue
  cat "$logs/$n.title" "$logs/$n"
  tally "$logs/$n"
done
echo
echo "$passed passed, $failed failed"
exit $status
