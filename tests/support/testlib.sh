# shellcheck shell=bash
# Sourced by every script test: a work folder, check and its tally, the
# simulated board with its command log, the nginx update server, and the
# stopping of all of it at exit, whatever way the script ends.
#
#   . "$(dirname "$0")/../support/testlib.sh"
#
# Sets $root (the source tree) unless the script has. start_board needs $bin,
# the folder of a native build's programs (vmc-boardsim). Works under set -e:
# check never fails the script by itself, finish does.

root=${root:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
work=$(mktemp -d "${TMPDIR:-/tmp}/vmc-test.XXXXXX")
passes=0
fails=0
board_pid=
server_prefix=
exit_steps=()

# --- Tally ---------------------------------------------------------------------

check() { # NAME COMMAND...: one counted check, passed when the command succeeds
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok: $name"
  else
    fails=$((fails + 1))
    echo "FAILED: $name"
  fi
}

between() { # LOW VALUE HIGH: for check, true when LOW <= VALUE <= HIGH (whole numbers)
  [ "$2" -ge "$1" ] && [ "$2" -le "$3" ]
}

check_eq() { # NAME EXPECTED ACTUAL: one counted check; a failure shows the difference
  if [ "$2" = "$3" ]; then
    passes=$((passes + 1))
    echo "ok: $1"
  else
    fails=$((fails + 1))
    echo "FAILED: $1"
    diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /' || true
  fi
}

# The tally line; exits 0 when every check passed, 1 otherwise.
finish() {
  echo "$passes passed, $fails failed"
  [ "$fails" = 0 ] && exit 0
  exit 1
}

skip() { # MESSAGE: the test cannot run here; CTest counts exit 77 as skipped
  echo "$1"
  exit 77
}

# --- Stopping what was started -------------------------------------------------

at_exit() { # COMMAND: run by the exit trap, before the board and the server stop
  exit_steps+=("$1")
}

stop_board() {
  if [ -n "$board_pid" ]; then
    kill "$board_pid" 2>/dev/null || true
    wait "$board_pid" 2>/dev/null || true
    board_pid=
  fi
}

testlib_cleanup() {
  set +e
  local i
  for ((i = ${#exit_steps[@]} - 1; i >= 0; i--)); do eval "${exit_steps[i]}"; done
  stop_board
  [ -z "$server_prefix" ] || bash "$root/server/run.sh" stop "$server_prefix" >/dev/null 2>&1
  rm -rf "$work"
}
trap testlib_cleanup EXIT
trap 'exit 1' TERM INT # a CTest time-out ends a test with SIGTERM

wait_for() { # FILE TEXT [SECONDS]: until FILE holds TEXT, up to SECONDS (30)
  local i
  for ((i = 0; i < ${3:-30} * 100; i++)); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.01
  done
  return 1
}

# Ctrl-C after SECONDS: COMMAND gets one SIGINT, and its exit status is the
# command's own. --foreground keeps timeout from sending the signal a second
# time to its whole process group: a second SIGINT that reaches a sanitizer
# build while LeakSanitizer stops its threads at exit can hang it there for
# good (seen about once in 30 runs on a loaded machine).
interrupt_after() { # SECONDS COMMAND...
  local seconds=$1
  shift
  timeout --foreground --preserve-status -s INT "$seconds" "$@"
}

# --- The simulated board -------------------------------------------------------

# A fresh board (any board started before is stopped) on the link $work/tty.
# It writes its flash to $work/flash.bin at each exit command, one line per
# command received to $work/commands.txt (the command log), and its stderr,
# with -v one line per command and its answer, to $work/board.log.
start_board() { # VMC-BOARDSIM OPTIONS...
  stop_board
  rm -f "$work/tty" "$work/flash.bin" "$work/commands.txt"
  "$bin/vmc-boardsim" --link "$work/tty" --flash-out "$work/flash.bin" \
    --command-log "$work/commands.txt" "$@" 2>"$work/board.log" &
  board_pid=$!
  local i
  for ((i = 0; i < 200; i++)); do
    [ -e "$work/tty" ] && return 0
    sleep 0.05
  done
  echo "the simulated board made no link in 10 s:" >&2
  cat "$work/board.log" >&2
  exit 1
}

board_got() { # LETTER...: the command log holds one of these commands
  local letters
  letters=$(printf '%s' "$@")
  grep -q "^[$letters]\( \|$\)" "$work/commands.txt" 2>/dev/null
}

board_never_got() { # LETTER...: the command log holds none of these commands
  [ -e "$work/commands.txt" ] && ! board_got "$@"
}

# The board was left alone: no erase, no block, no exit command. Read from the
# command log, not from the flash file, which an erase alone never writes.
nothing_programmed() { board_never_got e B E; }

# Not even a detection byte reached the board.
nothing_sent() { [ -e "$work/commands.txt" ] && [ ! -s "$work/commands.txt" ]; }

flash_matches() { # IMAGE: the flash written at the last exit command begins with IMAGE
  [ -f "$work/flash.bin" ] && cmp -s -n "$(stat -c %s "$1")" "$1" "$work/flash.bin"
}

# --- The update server ---------------------------------------------------------

# nginx serving $work/records, its prefix (logs/access.log) in $server_prefix
# and its port in $port; with $fleet_conf set, that file maps identity
# prefixes (vmc-fleet's fleet.conf). With no PORT, a free one. A PORT
# compiled into the programs is shared by every test run on this machine,
# from any checkout: the runs take turns through a lock named after it, and
# wait a while for a holder that takes no lock.
start_server() { # [PORT]
  mkdir -p "$work/records"
  if [ $# = 0 ]; then
    port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
    server_prefix=$(bash "$root/server/run.sh" start "$port" "$work/records" "$work/nginx" ${fleet_conf:+"$fleet_conf"}) || exit 1
    return 0
  fi
  port=$1
  exec 8>"${TMPDIR:-/tmp}/vmc-update-server-$port.lock"
  if ! flock -w 600 8; then
    echo "port $port stayed locked by another test run for 600 s" >&2
    exit 1
  fi
  local until=$((SECONDS + 300))
  until server_prefix=$(bash "$root/server/run.sh" start "$port" "$work/records" "$work/nginx" ${fleet_conf:+"$fleet_conf"} 2>"$work/server.log"); do
    if [ $SECONDS -ge $until ]; then
      cat "$work/server.log" >&2
      echo "the update server did not start on port $port" >&2
      exit 1
    fi
    sleep 2
  done
}

# --- Fixtures ------------------------------------------------------------------

# IMAGE as Intel HEX: 16 data bytes a record, an extended linear address
# record at each 64 KiB, lines ended by LF or, with crlf, by CR LF.
intel_hex() { # IMAGE HEX [crlf]
  python3 - "$1" "$2" "${3:-}" <<'EOF_PY'
import sys
data = open(sys.argv[1], "rb").read()
records = []
for at in range(0, len(data), 16):
    if at % 0x10000 == 0:
        records.append(bytes([2, 0, 0, 4, at >> 24 & 255, at >> 16 & 255]))
    records.append(bytes([len(data[at:at + 16]), at >> 8 & 255, at & 255, 0]) + data[at:at + 16])
lines = [":" + (r + bytes([-sum(r) & 255])).hex().upper() for r in records] + [":00000001FF"]
end = "\r\n" if sys.argv[3] == "crlf" else "\n"
open(sys.argv[2], "w", newline="").write(end.join(lines) + end)
EOF_PY
}

# --- The release artefacts -----------------------------------------------------

# Runs scripts/package.sh with OPTIONS (and the environment the caller puts
# before it), its output in $work/package.log, and sets $artefact to the file
# it made: the last line it printed. When it fails, shows the log and
# returns 1.
run_package() { # OPTIONS...
  artefact=
  if ! bash "$root/scripts/package.sh" "$@" >"$work/package.log" 2>&1; then
    cat "$work/package.log"
    return 1
  fi
  artefact=$(tail -n 1 "$work/package.log")
}
