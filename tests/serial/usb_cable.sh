#!/usr/bin/env bash
# vmc-update behind a USB serial adapter that holds the board's bytes as an
# FTDI chip does (bench/relay/ftdi_relay.py: 62-byte packets, a latency
# timer), with the board paced at 115200 baud:
# - detection through a 24, 40 and 64 ms timer, several tries, each on a
#   fresh board and relay at a random phase of the timer, every one found,
#   and a whole small update at 64 ms;
# - the low-latency flag asked of the driver (a shim plays it on the pty and
#   lowers the relay's timer, as ftdi_sio does): set while the port is open,
#   cleared at close, left alone when it was already set, and a driver that
#   refuses or ignores the call leaves the run as it was;
# - the cable's latency as the run sees it once the port is open, in the
#   --json result, with a hint on stderr only while it stays above 2 ms.
#   usb_cable.sh BIN_DIR SHIM
set -uo pipefail
bin=$1
shim=$2
. "$(dirname "$0")/../support/testlib.sh"

relay_pid=
start_relay() { # RELAY OPTIONS...: the host's side of the cable at $work/cable
  stop_relay
  python3 "$root/bench/relay/ftdi_relay.py" "$work/tty" "$work/cable" "$@" &
  relay_pid=$!
  for _ in $(seq 200); do [ -e "$work/cable" ] && return 0; sleep 0.05; done
  echo "the relay made no link in 10 s" >&2
  exit 1
}
stop_relay() {
  [ -z "$relay_pid" ] && return 0
  kill "$relay_pid" 2>/dev/null
  wait "$relay_pid" 2>/dev/null
  relay_pid=
}
at_exit stop_relay
# A fresh board behind a fresh relay: what an earlier run left owed (the
# answer to a second detection byte, still held by the relay or unread on the
# board's link) must not greet the next run as a device that keeps sending.
fresh_cable() { # RELAY OPTIONS...
  stop_relay
  start_board --baud 115200
  rm -f "$work/cable"
  start_relay "$@"
}
update=("$bin/vmc-update-testseam")
# Each run's flash is its own: the board writes it at the exit command.
run() { # OPTIONS...: stdout to out.txt, stderr to err.txt, exit code to $status
  rm -f "$work/flash.bin"
  "${update[@]}" "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}
# A pause of a random part of MS, so that each try meets the timer at
# another point of its period.
random_phase() { sleep "$(awk -v ms="$1" -v r="$RANDOM" 'BEGIN { printf "%.3f", ms * r / 32768 / 1000 }')"; }

expected_id=05$(printf '%02X' $(seq 0 57))
tries=8
for latency in 24 40 64; do
  found=0
  for ((i = 0; i < tries; i++)); do
    fresh_cable --latency "$latency" --timer last-packet
    random_phase "$latency"
    run --port "$work/cable" --identify
    [ "$status" = 0 ] && [ "$(cat "$work/out.txt")" = "$expected_id" ] && found=$((found + 1))
  done
  check_eq "a ${latency} ms timer: the board found on every try" "$tries of $tries" "$found of $tries"
done

# A whole update at 64 ms, the timer started by the first byte held: the
# first try's 40 ms always run out, and the answer owed to the first
# detection byte comes in two packets 64 ms apart. It is read whole.
head -c 1500 /dev/urandom >"$work/small.bin" # e, A, three blocks, E
fresh_cable --latency 64 --timer first-byte
run --port "$work/cable" --file "$work/small.bin"
check "a 64 ms timer: a whole update, exit 0" [ "$status" = 0 ]
check "a 64 ms timer: the image in the flash" flash_matches "$work/small.bin"

# The shim's driver and the relay share the adapter's timer: 16 ms, the
# default, read by the relay whenever it changes, and shown to vmc-update as
# sysfs would show it, on a tree where the cable is an FTDI adapter's ttyUSB0.
tree=$work/tree
usb=$tree/sys/devices/pci0000:00/usb1/1-1
mkdir -p "$usb/1-1:1.0/ttyUSB0" "$tree/sys/class/tty/ttyUSB0" "$tree/dev"
echo 0403 >"$usb/idVendor"
echo 6001 >"$usb/idProduct"
ln -s "../../../devices/pci0000:00/usb1/1-1/1-1:1.0/ttyUSB0" "$tree/sys/class/tty/ttyUSB0/device"
ln -s "$work/cable" "$tree/dev/ttyUSB0"
timer=$usb/1-1:1.0/ttyUSB0/latency_timer
echo 16 >"$timer"
start_relay --latency-file "$timer" --timer first-byte --log "$work/relay.log"
export VMC_TEST_PORT_ROOT=$tree VMC_SERIAL_LATENCY_FILE=$timer VMC_SERIAL_FLAGS_LOG=$work/flags.log
preloaded=(env LD_PRELOAD="$shim" ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0")
shim_run() { # SHIM-SETTINGS... -- OPTIONS...
  local settings=()
  while [ "$1" != -- ]; do settings+=("$1"); shift; done
  shift
  rm -f "$work/flags.log" "$work/flash.bin"
  : >"$work/relay.log"
  "${preloaded[@]}" "${settings[@]}" "$bin/vmc-update-testseam" --port "$tree/dev/ttyUSB0" "$@" \
    >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}
latency_of_result() { # the --json result's latency_ms
  python3 -c 'import json,sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    if o["event"] == "result": print(o["latency_ms"])' "$work/out.txt"
}
hint="trzyma odpowiedzi plytki do 16 ms"

# Without the shim the pty refuses the serial ioctls as a driver without
# them would: the run as it was, the timer 16 ms, and the hint once.
run --port "$tree/dev/ttyUSB0" --file "$work/small.bin"
check "no serial flags: exit 0" [ "$status" = 0 ]
grep -v "^vmc-update: adapter USB" "$work/err.txt" >"$work/plain-err.txt"
cp "$work/out.txt" "$work/plain-out.txt"
check_eq "no serial flags: the hint once, naming 16 ms" 1 "$(grep -c "$hint" "$work/err.txt")"

shim_run -- --file "$work/small.bin"
check "low latency granted: exit 0" [ "$status" = 0 ]
check "low latency granted: the image in the flash" flash_matches "$work/small.bin"
check_eq "low latency granted: set at open, cleared at close" \
  "$(printf 'GET 0x0\nSET 0x2000\nGET 0x2000\nSET 0x0')" "$(cat "$work/flags.log")"
wait_for "$work/relay.log" "latency 16" 5
check_eq "low latency granted: the relay held bytes 1 ms while the port was open, 16 ms after" \
  "$(printf 'latency 1\nlatency 16')" "$(cat "$work/relay.log")"
check "low latency granted: the same status lines" cmp -s "$work/plain-out.txt" "$work/out.txt"
check "low latency granted: no hint" eval '! grep -q "adapter USB" "$work/err.txt"' 
shim_run -- --identify --json
check_eq "low latency granted: --json result latency_ms 1" 1 "$(latency_of_result)"

shim_run VMC_SERIAL_FLAGS_START=0x2000 -- --identify
check "the flag already set: exit 0" [ "$status" = 0 ]
check_eq "the flag already set: left alone, and not cleared at close" \
  "GET 0x2000" "$(cat "$work/flags.log")"

# Drivers that refuse: TIOCGSERIAL refused, TIOCSSERIAL refused, or taken
# and ignored (as CP210x, CH341, PL2303 and CDC-ACM drivers do).
for refusal in "get|GET 0x0" "set|GET 0x0,SET 0x2000" "ignore|GET 0x0,SET 0x2000,GET 0x0"; do
  mode=${refusal%%|*}
  calls=${refusal#*|}
  shim_run VMC_SERIAL_FLAGS_REFUSE="$mode" -- --file "$work/small.bin"
  check "a driver that refuses ($mode): exit 0, the image in the flash" \
    eval '[ "$status" = 0 ] && flash_matches "$work/small.bin"'
  check_eq "a driver that refuses ($mode): its calls" "${calls//,/$'\n'}" "$(cat "$work/flags.log")"
  check "a driver that refuses ($mode): the same status lines" cmp -s "$work/plain-out.txt" "$work/out.txt"
  check_eq "a driver that refuses ($mode): stderr as without flags, and the hint once" \
    "$(cat "$work/plain-err.txt")" "$(grep -v "^vmc-update: adapter USB" "$work/err.txt")"
  check_eq "a driver that refuses ($mode): the hint once" 1 "$(grep -c "$hint" "$work/err.txt")"
  check_eq "a driver that refuses ($mode): the relay kept 16 ms" "" "$(cat "$work/relay.log")"
done
shim_run VMC_SERIAL_FLAGS_REFUSE=set -- --identify --json
check_eq "a driver that refuses: --json result latency_ms 16" 16 "$(latency_of_result)"

finish
