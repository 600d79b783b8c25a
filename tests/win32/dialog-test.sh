#!/usr/bin/env bash
# vmc-updater.exe under Wine and Xvfb, against the simulated board on COM3 and
# the update server on 127.0.0.1:18080, driven by vmc-dialog-driver.exe.
#
#   dialog-test.sh SCENARIO UPDATER.exe DRIVER.exe
#
# Scenarios: esc-before-run, whole-update, refused-block, no-port,
# unsigned-refused (a dialog built with keys, an unsigned record), report
# (a whole update from a scripted server that asks for a report).
# Environment: VMC_NATIVE_BIN_DIR (vmc-boardsim, vmc-mkrecord of a Linux build),
# VMC_WINE_PREFIX (made with tests/support/wine-prefix.sh), VMC_SOURCE_DIR,
# VMC_WINE (the Wine loader; "wine" when not set).
# Exit 0 passed, 1 failed, 77 skipped (no native tools).
# VMC_SCREENSHOT=FILE saves the screen after the run (whole-update,
# refused-block, report); with a
# prefix whose programs open on a Wine desktop window (tests/gui/screenshot.sh),
# that shows the dialog with its caption and frame.
set -euo pipefail

scenario=$1
updater=$2
driver=$3
here=$(cd "$(dirname "$0")" && pwd)
root=${VMC_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
bin=${VMC_NATIVE_BIN_DIR:-}
prefix=${VMC_WINE_PREFIX:?VMC_WINE_PREFIX is needed}
wine=${VMC_WINE:-wine} # the loader of the build under test
server_port=18080

if [ -z "$bin" ] || [ ! -x "$bin/vmc-boardsim" ] || [ ! -x "$bin/vmc-mkrecord" ]; then
  echo "SKIP: VMC_NATIVE_BIN_DIR must name a Linux build's bin folder with vmc-boardsim and vmc-mkrecord"
  exit 77
fi

. "$here/../support/testlib.sh"

# Wine's programs, then the display, go before the board and the server.
pids=()
stop_programs() {
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
}
at_exit stop_programs

# --- The board on COM3, and its record on the server ---------------------------

identity=$(for i in $(seq 0 58); do printf '%02X' "$i"; done)
board_id=05${identity:0:116} # 05, then all but the last identity byte
if [ "$scenario" = refused-block ]; then
  start_board --identity "$identity" --fault nak=3
else
  start_board --identity "$identity"
fi

mkdir -p "$work/records" "$work/run"
# Three 512-byte blocks and a tail.
head -c 1800 /dev/urandom >"$work/firmware.bin"
"$bin/vmc-mkrecord" --ver 2.07 --desc "dialog test" -o "$work/records/$board_id.txt" "$work/firmware.bin"
# The program asks the port compiled into the test build.
if [ "$scenario" = report ]; then
  # The port is the one the nginx scenarios take turns on.
  exec 8>"${TMPDIR:-/tmp}/vmc-update-server-$server_port.lock"
  flock -w 600 8 || { echo "FAIL: port $server_port stayed locked"; exit 1; }
  python3 "$here/report_server.py" "$server_port" "$work/records" "$work/requests.log" &
  pids+=($!)
  for _ in $(seq 100); do grep -q listening "$work/requests.log" 2>/dev/null && break; sleep 0.1; done
else
  start_server "$server_port"
fi

if [ "$scenario" = no-port ]; then
  bash "$root/tests/support/wine-prefix.sh" "$prefix"
else
  bash "$root/tests/support/wine-prefix.sh" "$prefix" COM3="$work/tty"
fi
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"

# --- A display, the program, the driver ---------------------------------------

Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "FAIL: Xvfb gave no display"; exit 1; }
export DISPLAY=:$(head -n1 "$work/display")

(cd "$work/run" && exec "$wine" "$updater") >"$work/updater.log" 2>&1 &
updater_pid=$!
pids+=("$updater_pid")

# What the program and the board said, for a failing test.
show_logs() {
  echo "--- updater output"; cat "$work/updater.log"
  echo "--- driver errors"; cat "$work/driver.log" 2>/dev/null
  echo "--- boardsim"; tail -20 "$work/board.log"
  echo "--- commands the board received"; tail -20 "$work/commands.txt" 2>/dev/null || true
}

# Runs the driver's steps; what it printed is in $out. A failing step ends the
# test, after showing what the driver saw (its "error:" line says it).
drive() {
  if ! out=$("$wine" "$driver" "$@" 2>>"$work/driver.log" | tr -d '\r'); then
    printf '%s\n' "$out"
    echo "FAIL: driver: $*"
    show_logs
    exit 1
  fi
}

# Waits for the program's exit and checks its exit code.
expect_exit_0() {
  local code=0
  wait "$updater_pid" || code=$?
  check_eq "exit code" 0 "$code"
}

# "plik": the start-up time, digits only, nothing else.
plik_holds_digits() {
  local content
  content=$(cat "$work/run/plik") || return 1
  [[ $content =~ ^[0-9]+$ ]] && [ "$(wc -c <"$work/run/plik")" -eq "${#content}" ]
}
check_plik() {
  check "plik holds only digits: '$(head -c 40 "$work/run/plik" 2>/dev/null || echo "(missing)")'" plik_holds_digits
}

firmware_then_erased() {
  flash_matches "$work/firmware.bin" && [ -z "$(tail -c +1801 "$work/flash.bin" | tr -d '\377' | head -c 1)" ]
}

# Each Wine process start is slow: the first call also takes the scenario's
# first action, after reading the state it checks.
case $scenario in
esc-before-run) first_action=esc ;;
*) first_action=press ;;
esac
drive wait-dialog 120000 ports button "$first_action"
state=$out
echo "$state"
if [ "$scenario" = no-port ]; then
  ports="ports: 0
selected: -1"
else
  ports="ports: 1
port: COM3
selected: 0"
fi
check_eq "port list and button at start" "$ports
button: Aktualizuj
enabled: 1" "$state"

case $scenario in
esc-before-run)
  drive wait-gone 120000
  expect_exit_0
  check_plik
  check "nothing sent to the board" nothing_sent
  ;;
whole-update | refused-block | report)
  drive wait-button Zamknij 180000 button log fields progress
  result=$out
  echo "$result"
  expected="Wybrano COM3
Wykrywanie VMC... OK
Pobieranie aktualizacji z serwera... OK
Kasowanie VMC... OK"
  if [ "$scenario" != refused-block ]; then
    expected+="
Programowanie VMC... OK
Aktualizacja oprogramowania zakonczona sukcesem!"
  else
    # The refused first block's line is replaced by the next block's
    # percentage, as every later stage replaces the last line.
    expected+="
Programowanie VMC... 1%
Programowanie VMC... OK
Aktualizacja oprogramowania zakonczona bledem!"
  fi
  check_eq "status after the run" "button: Zamknij
enabled: 1
lines: $(printf '%s\n' "$expected" | wc -l)
$(printf '%s\n' "$expected" | sed 's/^/line: /')
version: 2.07
size: 1800
progress: 100" "$result"
  # The verdict, the last line, is in view: the rows the list shows whole
  # run from its top index on.
  drive view
  view=$out
  echo "$view"
  top=$(sed -n 's/^top: //p' <<<"$view")
  rows=$(sed -n 's/^rows: //p' <<<"$view")
  last=$(($(printf '%s\n' "$expected" | wc -l) - 1))
  check "the last status line ($last) is in view (top $top, $rows rows)" between "$top" "$last" "$((top + rows - 1))"

  if [ -n "${VMC_SCREENSHOT:-}" ]; then
    import -window root "$VMC_SCREENSHOT"
  fi
  if [ "$scenario" = whole-update ]; then
    check "the flash holds the firmware, the rest erased" firmware_then_erased
    check "the board's identity was asked for" grep -q "GET /update.php?id=$board_id " "$server_prefix/logs/access.log"
  elif [ "$scenario" = report ]; then
    check "the flash holds the firmware, the rest erased" firmware_then_erased
    # After the last status line and the button: the one report, with the
    # board's id, the record's sum and the outcome.
    report="GET /report?id=$board_id&md5=$(md5sum <"$work/records/$board_id.txt" | cut -d' ' -f1)&outcome=success&stage=done&ver=2.07&seconds="
    for _ in $(seq 100); do [ "$(grep -c '^GET /report' "$work/requests.log")" -ge 1 ] && break; sleep 0.1; done
    check_eq "the requests: the record, then one report" "GET /update.php?id=$board_id HTTP/1.1
$report" "$(grep '^GET' "$work/requests.log" | sed 's/&seconds=[0-9.]* HTTP\/1.1$/\&seconds=/')"
  else
    check "the flash differs from the firmware" bash -c "! cmp -s -n 1800 '$work/firmware.bin' '$work/flash.bin'"
  fi
  drive press wait-gone 120000
  expect_exit_0
  check_plik
  ;;
unsigned-refused)
  # The keyed dialog stops before the version is shown or the board erased.
  drive wait-button Zamknij 180000 button log fields progress
  result=$out
  echo "$result"
  check_eq "status after the run" "button: Zamknij
enabled: 1
lines: 4
line: Wybrano COM3
line: Wykrywanie VMC... OK
line: Pobieranie aktualizacji z serwera... (#1)
line: Bledny podpis oprogramowania
version: 
size: 
progress: 0" "$result"
  check "nothing programmed" nothing_programmed
  drive press wait-gone 120000
  expect_exit_0
  ;;
no-port)
  # Nothing selected: the run names COM0, which cannot be opened.
  drive wait-button Zamknij 180000 button log fields progress
  result=$out
  echo "$result"
  check_eq "status after the run" "button: Zamknij
enabled: 1
lines: 3
line: Wybrano COM0
line: Czekam na uruchomienie VMC...
line: Wykrywanie VMC... BLAD!
version: 
size: 
progress: 0" "$result"
  drive press wait-gone 120000
  expect_exit_0
  ;;
*)
  echo "unknown scenario: $scenario" >&2
  exit 2
  ;;
esac

[ "$fails" = 0 ] || show_logs
finish
