#!/usr/bin/env bash
# What vmc-update takes of the machine's ports, and what it leaves: a port
# another program has claimed by a UUCP lock file is refused with --port and
# skipped with --all-ports, a stale lock is taken over (by one run of two
# that race for it), the run's own lock is there while it runs and gone
# after, whatever files were planted in the lock folder; the modem lines are put back as found;
# --list-ports opens no port; --all-ports takes USB serial adapters only, of
# the kinds --adapter names. VMC_TEST_LOCK_DIR and VMC_TEST_PORT_ROOT give
# the test build a lock folder and a device tree of the test's own.
#   port_claims.sh VMC-UPDATE-TESTSEAM VMC-BOARDSIM MODEM-LINES-SHIM
set -uo pipefail
update=$1
boardsim=$2
shim=$3
. "$(dirname "$0")/../support/testlib.sh"

export VMC_TEST_LOCK_DIR=$work/locks VMC_TEST_DETECTION_TRIES=50
mkdir -p "$VMC_TEST_LOCK_DIR"

board_pids=()
stop_boards() {
  for pid in "${board_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  board_pids=()
}
at_exit stop_boards
# Boards on $work/tty1..N, each with its identity (59 times 0x41, 0x42, ...)
# and its command log $work/commands1..N.txt; OPTIONS is for each one.
start_boards() { # COUNT [OPTIONS...]
  stop_boards
  local n=$1 i
  shift
  for i in $(seq "$n"); do
    rm -f "$work/tty$i" "$work/commands$i.txt"
    "$boardsim" --link "$work/tty$i" --command-log "$work/commands$i.txt" \
      --identity "$(printf "4$i%.0s" $(seq 59))" "$@" 2>/dev/null &
    board_pids+=($!)
  done
  for i in $(seq "$n"); do
    for _ in $(seq 200); do [ -e "$work/tty$i" ] && break; sleep 0.05; done
  done
}
nothing_sent_to() { [ -e "$work/commands$1.txt" ] && [ ! -s "$work/commands$1.txt" ]; }
identified() { grep -q "05$(printf "4$2%.0s" $(seq 58))$" "$1"; } # FILE N: board N's identity
lock_of() { echo "$VMC_TEST_LOCK_DIR/LCK..$(basename "$(readlink -f "$work/tty$1")")"; }
run() { # OPTIONS...: stdout to out.txt, stderr to err.txt, exit code to $status
  "$update" "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}

# A process that lives as long as the test, and the id of one that is gone.
sleep 600 &
live=$!
at_exit "kill $live 2>/dev/null"
true &
dead=$!
wait "$dead"

# --- UUCP lock files -------------------------------------------------------------
# Each row: what another program left in the port's lock file, and what a
# run with --port does then. The lock of another program stays as it was.
while IFS='|' read -r name content expected; do
  start_boards 1
  # shellcheck disable=SC2059 # the content is the row's format
  printf "$content" >"$(lock_of 1)"
  run --port "$work/tty1" --identify
  if [ "$expected" != taken ]; then
    check "$name: --port refused, exit 3" [ "$status" = 3 ]
    check "$name: the lock file and its process named" \
      grep -qF "port zajety: inny program trzyma ten port (plik blokady $(lock_of 1)$expected" "$work/err.txt"
    check "$name: nothing sent to the board" nothing_sent_to 1
    # shellcheck disable=SC2059
    check "$name: the lock left as it was" [ "$(cat "$(lock_of 1)")" = "$(printf "$content")" ]
  else
    check "$name: taken over, the board identified" bash -c "[ $status = 0 ] && grep -q '^05' '$work/out.txt'"
    check "$name: no lock left after the run" [ ! -e "$(lock_of 1)" ]
  fi
  rm -f "$(lock_of 1)"
done <<EOF_TABLE
a live process's lock|$(printf '%10d' "$live")\n|, proces $live)
a lock naming no process|garbage\n| bez numeru procesu
a stale lock of a process that is gone|$(printf '%10d' "$dead")\n|taken
EOF_TABLE

# --all-ports: a claimed port is skipped, as a port without a board is.
start_boards 2
printf '%10d\n' "$live" >"$(lock_of 2)"
VMC_TEST_ALL_PORTS="$work/tty1 $work/tty2" run --all-ports --identify
check "--all-ports, one port claimed: exit 0" [ "$status" = 0 ]
check "--all-ports, one port claimed: the other board identified" identified "$work/out.txt" 1
check "--all-ports, one port claimed: the table says it was skipped" grep -q "^$work/tty2 .*port zajety, pominiety" "$work/err.txt"
check "--all-ports, one port claimed: nothing sent to it" nothing_sent_to 2
rm -f "$(lock_of 2)"

# A port another process holds in exclusive mode (TIOCEXCL), which the
# system lets root open anyway: refused, as root too, with exit 3, and
# nothing sent (the test runs as root on CI and here; as another user the
# open itself is refused, with the same exit code).
start_boards 1
python3 -c '
import fcntl, os, sys, termios, time
fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
fcntl.ioctl(fd, termios.TIOCEXCL)
open(sys.argv[2], "w").write("held\n")
time.sleep(600)
' "$work/tty1" "$work/exclusive" &
holder=$!
at_exit "kill $holder 2>/dev/null"
wait_for "$work/exclusive" held 10
run --port "$work/tty1" --identify
check "held with TIOCEXCL (uid $(id -u)): --port refused, exit 3" [ "$status" = 3 ]
check "held with TIOCEXCL: said to be held by another program" grep -q "port zajety: inny program trzyma ten port" "$work/err.txt"
check "held with TIOCEXCL: nothing sent to the board" nothing_sent_to 1
kill "$holder"
wait "$holder" 2>/dev/null

# The run's own lock: the HDB form of its process id while it holds the
# port, taken over from a stale one, and gone once the port is closed.
start_boards 1 --fault silent
printf '%10d\n' "$dead" >"$(lock_of 1)"
VMC_TEST_DETECTION_TRIES=100000 "$update" --port "$work/tty1" >/dev/null 2>&1 &
runner=$!
own=$(printf '%10d' "$runner")
for _ in $(seq 300); do [ "$(cat "$(lock_of 1)" 2>/dev/null)" = "$own" ] && break; sleep 0.02; done
check "the run's own lock: its process id while it runs" [ "$(od -c <"$(lock_of 1)")" = "$(printf '%10d\n' "$runner" | od -c)" ]
kill -INT "$runner"
wait "$runner"
check "the run's own lock: gone after the run" [ ! -e "$(lock_of 1)" ]
check "the run's own lock: nothing else left in the lock folder" [ -z "$(ls -A "$VMC_TEST_LOCK_DIR")" ]

# Two runs that find the same stale lock at once. The test build pauses each
# just before it replaces the stale lock, so that both have judged it stale
# before either acts: exactly one takes the port, the lock names it, and the
# other is refused, naming it.
start_boards 1 --fault silent
printf '%10d\n' "$dead" >"$(lock_of 1)"
racers=()
for i in 1 2; do
  VMC_TEST_LOCK_TAKEOVER_PAUSE_MS=2000 VMC_TEST_DETECTION_TRIES=100000 \
    "$update" --port "$work/tty1" >/dev/null 2>"$work/racer$i.err" &
  racers+=($!)
done
at_exit "kill ${racers[*]} 2>/dev/null"
running() { local pid n=0; for pid in "${racers[@]}"; do ! kill -0 "$pid" 2>/dev/null || n=$((n + 1)); done; echo $n; }
for _ in $(seq 1500); do [ "$(running)" = 2 ] || break; sleep 0.02; done
winner='' loser='' loser_err=''
for i in 1 2; do
  if kill -0 "${racers[i - 1]}" 2>/dev/null; then winner=${racers[i - 1]}; else loser=${racers[i - 1]} loser_err=$work/racer$i.err; fi
done
check "a stale lock raced for: one run holds the port, the other has ended" \
  bash -c '[ -n "$0" ] && [ -n "$1" ]' "$winner" "$loser"
if [ -n "$winner" ] && [ -n "$loser" ]; then
  wait "$loser"
  status=$?
  check "a stale lock raced for: the lock names the one that holds the port" \
    [ "$(od -c <"$(lock_of 1)")" = "$(printf '%10d\n' "$winner" | od -c)" ]
  check "a stale lock raced for: the other refused, exit 3, naming it" \
    bash -c "[ $status = 3 ] && grep -qF 'plik blokady $(lock_of 1), proces $winner)' '$loser_err'"
  kill -INT "$winner"
  wait "$winner"
  check "a stale lock raced for: no lock and nothing else left after the run" [ -z "$(ls -A "$VMC_TEST_LOCK_DIR")" ]
fi
kill "${racers[@]}" 2>/dev/null
rm -f "$VMC_TEST_LOCK_DIR"/*

# Files planted under the names the run would have made its temporary lock
# by (the lock folder is everyone's to write): a file and a link to another
# file. The run still takes its lock, and follows no link.
start_boards 1 --fault silent
echo victim >"$work/victim"
VMC_TEST_DETECTION_TRIES=100000 bash -c 'echo planted >"$VMC_TEST_LOCK_DIR/LTMP.$$.0"
  ln -s "$2" "$VMC_TEST_LOCK_DIR/LTMP.$$.1"
  exec "$0" --port "$1"' "$update" "$work/tty1" "$work/victim" >/dev/null 2>&1 &
runner=$!
own=$(printf '%10d' "$runner")
for _ in $(seq 300); do [ "$(cat "$(lock_of 1)" 2>/dev/null)" = "$own" ] && break; sleep 0.02; done
check "planted temporary files: the run takes its lock all the same" [ "$(cat "$(lock_of 1)" 2>/dev/null)" = "$own" ]
kill -INT "$runner"
wait "$runner"
check "planted temporary files: the link not followed" [ "$(cat "$work/victim")" = victim ]
check "planted temporary files: left as they were, and no lock after the run" \
  [ "$(cd "$VMC_TEST_LOCK_DIR" && ls -A | tr '\n' ' ')" = "LTMP.$runner.0 LTMP.$runner.1 " ]
rm -f "$VMC_TEST_LOCK_DIR"/*

# A lock folder this user may write to, where no lock can be made: one whose
# name is so long that no temporary name fits in it, though the lock's own
# does. The run is refused, naming the folder; it never goes on without one.
deep=$work/deep
while [ ${#deep} -lt 4060 ]; do deep=$deep/$(printf 'd%.0s' $(seq 200)); done
deep=${deep:0:4085}
mkdir -p "$deep"
start_boards 1
VMC_TEST_LOCK_DIR=$deep run --port "$work/tty1" --identify
check "a lock folder where no lock can be made: refused, exit 3, naming it" bash -c \
  "[ $status = 3 ] && grep -qF 'nie udalo sie zalozyc pliku blokady portu w katalogu $deep,' '$work/err.txt'"
check "a lock folder where no lock can be made: nothing sent to the board" nothing_sent_to 1
check "a lock folder where no lock can be made: nothing left in it" [ -z "$(ls -A "$deep")" ]

# --- Modem lines -----------------------------------------------------------------
# A pseudo-terminal has none: the shim plays them (TIOCM_DTR 2, TIOCM_RTS 4).
# Each row: the lines as found; the run must drop both while it holds the
# port, and leave them as found.
while IFS='|' read -r name found; do
  start_boards 1
  echo "$found" >"$work/lines"
  rm -f "$work/lines.log"
  LD_PRELOAD=$shim ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0 \
    VMC_FAKE_MODEM_LINES=$work/lines run --port "$work/tty1" --identify
  check "modem lines, $name: the board identified" [ "$status" = 0 ]
  check "modem lines, $name: DTR and RTS off while the port was open" grep -qx "SET 0" "$work/lines.log"
  check "modem lines, $name: put back as found" [ "$(cat "$work/lines")" = "$found" ]
done <<EOF_TABLE
DTR and RTS up|6
DTR up alone|2
RTS up alone|4
EOF_TABLE

# --- Which ports are listed and taken ------------------------------------------
# A device tree: ttyUSB0 (FTDI 0403:6001) and ttyACM0 (Arduino 2341:0043)
# lead to boards 1 and 2, ttyS0 (a UART of the machine) to board 3, and
# ttyUSB1, another FTDI adapter, to a pseudo-terminal that is locked, so
# that any open of it fails.
start_boards 3
tree=$work/tree
hub=devices/pci0000:00/0000:00:14.0/usb1
mkdir -p "$tree/dev"
adapter() { # TTY N VID PID SERIAL
  local usb=$tree/sys/$hub/1-$2
  mkdir -p "$usb/1-$2:1.0/$1" "$tree/sys/class/tty/$1"
  echo "$3" >"$usb/idVendor"
  echo "$4" >"$usb/idProduct"
  echo "$5" >"$usb/serial"
  ln -s "../../../$hub/1-$2/1-$2:1.0/$1" "$tree/sys/class/tty/$1/device"
}
adapter ttyUSB0 1 0403 6001 SER1
adapter ttyACM0 2 2341 0043 SER2
adapter ttyUSB1 4 0403 6001 LOCKED
ln -s "$work/tty1" "$tree/dev/ttyUSB0"
ln -s "$work/tty2" "$tree/dev/ttyACM0"
mkdir -p "$tree/sys/devices/pnp0/00:01/tty/ttyS0" "$tree/sys/class/tty/ttyS0"
ln -s ../../../devices/pnp0/00:01 "$tree/sys/class/tty/ttyS0/device"
echo 4 >"$tree/sys/class/tty/ttyS0/type"
ln -s "$work/tty3" "$tree/dev/ttyS0"
python3 - "$tree/dev/ttyUSB1" <<'EOF_PY' &
import ctypes, os, sys, time
libc = ctypes.CDLL(None, use_errno=True)
libc.ptsname.restype = ctypes.c_char_p
fd = libc.posix_openpt(os.O_RDWR | os.O_NOCTTY)
libc.grantpt(fd)  # and no unlockpt: every open of the slave fails with EIO
os.symlink(libc.ptsname(fd).decode(), sys.argv[1])
time.sleep(600)
EOF_PY
at_exit "kill $! 2>/dev/null"
for _ in $(seq 200); do [ -L "$tree/dev/ttyUSB1" ] && break; sleep 0.05; done
check "the locked pseudo-terminal fails to open" bash -c "! exec 3<>'$tree/dev/ttyUSB1'" 2>/dev/null
export VMC_TEST_PORT_ROOT=$tree

run --list-ports
check "--list-ports: every port, the one that cannot open too" \
  [ "$(grep -c '^/' "$work/out.txt"):$(grep -c "^$tree/dev/ttyUSB1$" "$work/out.txt")" = 4:1 ]
check "--list-ports: no board got a byte" bash -c "for i in 1 2 3; do [ ! -s '$work/commands'\$i.txt ] || exit 1; done"
# A port that does not open would end --all-ports with 3: out of the tree.
rm -r "$tree/dev/ttyUSB1" "$tree/sys/class/tty/ttyUSB1"

while IFS='|' read -r name options boards; do
  start_boards 3
  # shellcheck disable=SC2086 # the options are words
  run --all-ports --identify $options
  check "$name: exit 0" [ "$status" = 0 ]
  for i in 1 2 3; do
    if [[ " $boards " == *" $i "* ]]; then
      check "$name: board $i identified" identified "$work/out.txt" "$i"
    else
      check "$name: board $i got nothing" nothing_sent_to "$i"
    fi
  done
done <<EOF_TABLE
--all-ports: USB serial adapters, never the machine's UART||1 2
--adapter 0403:6001: that kind alone|--adapter 0403:6001|1
--adapter twice|--adapter 2341:43 --adapter 0403:6001|1 2
EOF_TABLE

# The audit line names the adapter the board was on when the port was
# opened, though the system says another by the time the line is written.
start_boards 1 --fault silent
VMC_TEST_DETECTION_TRIES=100000 "$update" --port usb:0403:6001:SER1 --log "$work/audit.log" \
  >/dev/null 2>&1 &
runner=$!
for _ in $(seq 300); do [ -e "$(lock_of 1)" ] && break; sleep 0.02; done
echo SWAPPED >"$tree/sys/$hub/1-1/serial"
kill -INT "$runner"
wait "$runner"
check "adapter_serial: the one read when the port was opened" \
  grep -q '"adapter_serial":"SER1"' "$work/audit.log"

finish
