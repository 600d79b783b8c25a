#!/usr/bin/env bash
# vmc-updater.exe under Wine and Xvfb, against the simulated board on COM3 and
# the update server on 127.0.0.1:18080, driven by vmc-dialog-driver.exe.
#
#   dialog-test.sh SCENARIO UPDATER.exe DRIVER.exe
#
# Scenarios: esc-before-run, whole-update, refused-block, no-port,
# unsigned-refused (a dialog built with keys, an unsigned record).
# Environment: VMC_NATIVE_BIN_DIR (vmc-boardsim, vmc-mkrecord of a Linux build),
# VMC_WINE_PREFIX (made with tests/support/wine-prefix.sh), VMC_SOURCE_DIR,
# VMC_WINE (the Wine loader; "wine" when not set).
# Exit 0 passed, 1 failed, 77 skipped (no native tools).
# VMC_SCREENSHOT=FILE saves the screen after the run (whole-update); with a
# prefix whose programs open on a Wine desktop window (tests/gui/screenshot.sh),
# that shows the dialog with its caption and frame.
set -euo pipefail

scenario=$1
updater=$2
driver=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=${VMC_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
native=${VMC_NATIVE_BIN_DIR:-}
prefix=${VMC_WINE_PREFIX:?VMC_WINE_PREFIX is needed}
wine=${VMC_WINE:-wine} # the loader of the build under test
server_port=18080

if [ -z "$native" ] || [ ! -x "$native/vmc-boardsim" ] || [ ! -x "$native/vmc-mkrecord" ]; then
  echo "SKIP: VMC_NATIVE_BIN_DIR must name a Linux build's bin folder with vmc-boardsim and vmc-mkrecord"
  exit 77
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vmc-dialog.XXXXXX")
pids=()
nginx_prefix=""
cleanup() {
  set +e
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  [ -n "$nginx_prefix" ] && bash "$source_dir/server/run.sh" stop "$nginx_prefix" >/dev/null 2>&1
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT # CTest time-outs end the test with SIGTERM

failures=0
check() { # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "FAIL: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $1"
  fi
}

# --- The board on COM3, and its record on the server ---------------------------

identity=$(for i in $(seq 0 58); do printf '%02X' "$i"; done)
board_id=05${identity:0:116} # 05, then all but the last identity byte
boardsim_args=(--link "$work/com3" --identity "$identity" --flash-out "$work/flash.bin")
[ "$scenario" = refused-block ] && boardsim_args+=(--fault nak=3)
"$native/vmc-boardsim" "${boardsim_args[@]}" 2>"$work/boardsim.log" &
pids+=($!)
for _ in $(seq 100); do [ -e "$work/com3" ] && break; sleep 0.1; done
[ -e "$work/com3" ] || { echo "FAIL: vmc-boardsim made no link"; exit 1; }

mkdir -p "$work/records" "$work/run"
# Three 512-byte blocks and a tail.
head -c 1800 /dev/urandom >"$work/firmware.bin"
"$native/vmc-mkrecord" --ver 2.07 --desc "dialog test" -o "$work/records/$board_id.txt" "$work/firmware.bin"
# The program asks the port compiled into the test build, so every test run
# on this machine, from any checkout, needs that one port: the runs take turns
# through a lock named after it, and wait a while for a holder that takes no
# lock.
exec 8>"${TMPDIR:-/tmp}/vmc-update-server-$server_port.lock"
flock -w 600 8 || { echo "FAIL: port $server_port stayed locked by another test run for 600 s"; exit 1; }
port_wait=$((SECONDS + 300))
until nginx_prefix=$(bash "$source_dir/server/run.sh" start "$server_port" "$work/records" "$work/nginx" 2>"$work/server.log"); do
  if [ $SECONDS -ge $port_wait ]; then
    cat "$work/server.log"
    echo "FAIL: the update server did not start on port $server_port"
    exit 1
  fi
  sleep 2
done

if [ "$scenario" = no-port ]; then
  bash "$source_dir/tests/support/wine-prefix.sh" "$prefix"
else
  bash "$source_dir/tests/support/wine-prefix.sh" "$prefix" COM3="$work/com3"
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
  echo "--- boardsim"; tail -20 "$work/boardsim.log"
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
  check "exit code" 0 "$code"
}

# "plik": the start-up time, digits only, nothing else.
check_plik() {
  local content
  content=$(cat "$work/run/plik" 2>/dev/null || echo "(missing)")
  if [[ $content =~ ^[0-9]+$ ]] && [ "$(wc -c <"$work/run/plik")" -eq "${#content}" ]; then
    echo "ok: plik holds only digits ($content ms)"
  else
    echo "FAIL: plik: '$content'"
    failures=$((failures + 1))
  fi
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
check "port list and button at start" "$ports
button: Aktualizuj
enabled: 1" "$state"

case $scenario in
esc-before-run)
  drive wait-gone 120000
  expect_exit_0
  check_plik
  check "nothing sent to the board" "no" "$([ -e "$work/flash.bin" ] && echo yes || echo no)"
  ;;
whole-update | refused-block)
  drive wait-button Zamknij 180000 button log fields progress
  result=$out
  echo "$result"
  expected="Wybrano COM3
Wykrywanie VMC... OK
Pobieranie aktualizacji z serwera... OK
Kasowanie VMC... OK"
  if [ "$scenario" = whole-update ]; then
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
  check "status after the run" "button: Zamknij
enabled: 1
lines: $(printf '%s\n' "$expected" | wc -l)
$(printf '%s\n' "$expected" | sed 's/^/line: /')
version: 2.07
size: 1800
progress: 100" "$result"

  if [ "$scenario" = whole-update ]; then
    if cmp -s -n 1800 "$work/firmware.bin" "$work/flash.bin" &&
      [ -z "$(tail -c +1801 "$work/flash.bin" | tr -d '\377' | head -c 1)" ]; then
      echo "ok: the flash holds the firmware, the rest erased"
    else
      echo "FAIL: the flash does not hold the firmware"
      failures=$((failures + 1))
    fi
    grep -q "GET /update.php?id=$board_id " "$work/nginx/logs/access.log" &&
      echo "ok: the board's identity was asked for" ||
      { echo "FAIL: no request with id=$board_id"; failures=$((failures + 1)); }
    if [ -n "${VMC_SCREENSHOT:-}" ]; then
      import -window root "$VMC_SCREENSHOT"
    fi
  else
    check "the flash differs from the firmware" "differs" \
      "$(cmp -s -n 1800 "$work/firmware.bin" "$work/flash.bin" && echo same || echo differs)"
  fi
  drive press wait-gone 120000
  expect_exit_0
  check_plik
  ;;
unsigned-refused)
  # The keyed dialog stops before the version is shown or the board erased.
  # (The driver finds the dialog anew in each process: wait-dialog first.)
  result=$(drive wait-dialog 600000 wait-button Zamknij 600000 button log fields progress)
  echo "$result"
  check "status after the run" "button: Zamknij
enabled: 1
lines: 4
line: Wybrano COM3
line: Wykrywanie VMC... OK
line: Pobieranie aktualizacji z serwera... (#1)
line: Bledny podpis oprogramowania
version: 
size: 
progress: 0" "$result"
  check "nothing programmed" "no" "$([ -e "$work/flash.bin" ] && echo yes || echo no)"
  drive wait-dialog 60000 press wait-gone 120000 >/dev/null
  expect_exit_0
  ;;
no-port)
  # Nothing selected: the run names COM0, which cannot be opened.
  drive wait-button Zamknij 180000 button log fields progress
  result=$out
  echo "$result"
  check "status after the run" "button: Zamknij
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

if [ "$failures" -ne 0 ]; then
  show_logs
  exit 1
fi
