#!/usr/bin/env bash
# vmc-update's port list and --port usb: on a laid-out tree: dev/ holds
# ttyUSB0 and ttyUSB1, links to two simulated boards of different identity,
# and sys/ says which USB adapter each one is on (two FTDI adapters told
# apart by serial number; ttyUSB0's driver shows its latency timer, 16 ms,
# as ftdi_sio does). VMC_TEST_PORT_ROOT gives the test build the tree.
#   usb_ports_cli.sh VMC-UPDATE-TESTSEAM VMC-BOARDSIM
set -uo pipefail
update=$1
boardsim=$2
. "$(dirname "$0")/../support/testlib.sh"

# A board whose identity is 59 times the byte given.
identity() { printf "$1%.0s" $(seq 59); }
# Two boards at once, each on a link of its own: more than start_board makes.
for n in 0 1; do
  "$boardsim" --link "$work/board$n" --identity "$(identity "A$n")" &
  at_exit "kill $! 2>/dev/null; wait $! 2>/dev/null"
done
for _ in $(seq 500); do [ -e "$work/board0" ] && [ -e "$work/board1" ] && break; sleep 0.02; done

tree=$work/tree
hub=devices/pci0000:00/0000:00:14.0/usb1
mkdir -p "$tree/dev"
for n in 0 1; do
  ln -s "$work/board$n" "$tree/dev/ttyUSB$n"
  usb=$tree/sys/$hub/1-$n
  mkdir -p "$usb/1-$n:1.0/ttyUSB$n" "$tree/sys/class/tty/ttyUSB$n"
  echo 0403 >"$usb/idVendor"
  echo 6001 >"$usb/idProduct"
  echo FTDI >"$usb/manufacturer"
  echo "FT232R USB UART" >"$usb/product"
  echo "SER$n" >"$usb/serial"
  ln -s "../../../$hub/1-$n/1-$n:1.0/ttyUSB$n" "$tree/sys/class/tty/ttyUSB$n/device"
done
echo 16 >"$tree/sys/$hub/1-0/1-0:1.0/ttyUSB0/latency_timer"
# A third adapter whose device node leads nowhere: found by its name, but
# the port does not open.
mkdir -p "$tree/sys/$hub/1-5/1-5:1.0" "$tree/sys/class/tty/ttyACM0"
echo 2341 >"$tree/sys/$hub/1-5/idVendor"
echo 0043 >"$tree/sys/$hub/1-5/idProduct"
ln -s "../../../$hub/1-5/1-5:1.0" "$tree/sys/class/tty/ttyACM0/device"
ln -s "$work/no-such-board" "$tree/dev/ttyACM0"

export VMC_TEST_PORT_ROOT=$tree VMC_TEST_DETECTION_TRIES=50
run() { # OPTIONS...: stdout to out.txt, stderr to err.txt, exit code to $status
  "$update" "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}

run --list-ports
cat >"$work/expected.txt" <<LIST
$tree/dev/ttyUSB0
    usb:0403:6001:SER0  FTDI, FT232R USB UART
    latency timer: 16 ms
$tree/dev/ttyUSB1
    usb:0403:6001:SER1  FTDI, FT232R USB UART
LIST
check "--list-ports: each port that opens, its adapter below it" diff "$work/expected.txt" "$work/out.txt"

# The board behind each name answers with its own identity.
for n in 0 1; do
  run --port "usb:0403:6001:ser$n" --identify
  check "usb:0403:6001:ser$n: exit 0" [ "$status" = 0 ]
  check "usb:0403:6001:ser$n: board $n's identity" grep -qx "05$(identity "A$n" | cut -c1-116)" "$work/out.txt"
done

# The audit log names the adapter's serial number, as the port list reads it,
# whether the port is named by its adapter or by its device.
run --port usb:0403:6001:ser1 --port "$tree/dev/ttyUSB0" --identify --log "$work/audit.log"
check "two boards with --log: exit 0" [ "$status" = 0 ]
check "the audit log: each board's adapter serial" \
  [ "$(grep -o '"adapter_serial":"[^"]*"' "$work/audit.log" | sort | tr '\n' ' ')" = \
  '"adapter_serial":"SER0" "adapter_serial":"SER1" ' ]
check_eq "the audit log: the latency timer of the adapter that shows one" \
  "SER0 16,SER1 null" \
  "$(python3 -c 'import json,sys
print(",".join(sorted("%s %s" % (o["adapter_serial"], json.dumps(o["latency_ms"]))
                      for o in map(json.loads, open(sys.argv[1])))))' "$work/audit.log")"
check_eq "a 16 ms timer: the hint once, for the whole run" 1 "$(grep -c "trzyma odpowiedzi plytki do 16 ms" "$work/err.txt")"

run --port usb:0403:6001 --identify
check "two adapters match: exit 3" [ "$status" = 3 ]
check "two adapters match: both named" grep -q "ttyUSB0 (usb:0403:6001:SER0).*ttyUSB1 (usb:0403:6001:SER1)" "$work/err.txt"
run --port usb:0403:6002 --identify
check "no adapter matches: exit 3" [ "$status" = 3 ]
run --port usb:2341:0043 --identify
check "an adapter whose port does not open: exit 3" [ "$status" = 3 ]
check "an adapter whose port does not open: the port named" grep -q "ttyACM0" "$work/err.txt"
run --port usb:0403 --identify
check "a malformed usb: name: exit 2" [ "$status" = 2 ]

finish
