#!/usr/bin/env bash
# vmc-update's port list and --port usb: on a laid-out tree: dev/ holds
# ttyUSB0 and ttyUSB1, links to two simulated boards of different identity,
# and sys/ says which USB adapter each one is on (two FTDI adapters told
# apart by serial number). VMC_TEST_PORT_ROOT gives the test build the tree.
#   usb_ports_cli.sh VMC-UPDATE-TESTSEAM VMC-BOARDSIM
set -uo pipefail
update=$1
boardsim=$2
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0 failed=0
check() { # NAME COMMAND...
  if "${@:2}"; then
    passed=$((passed + 1))
  else
    echo "FAILED: $1"
    failed=$((failed + 1))
  fi
}

# A board whose identity is 59 times the byte given.
identity() { printf "$1%.0s" $(seq 59); }
for n in 0 1; do
  "$boardsim" --link "$work/board$n" --identity "$(identity "A$n")" &
  pids+=($!)
done
for _ in $(seq 500); do [ -e "$work/board0" ] && [ -e "$work/board1" ] && break; sleep 0.02; done

root=$work/root
hub=devices/pci0000:00/0000:00:14.0/usb1
mkdir -p "$root/dev"
for n in 0 1; do
  ln -s "$work/board$n" "$root/dev/ttyUSB$n"
  usb=$root/sys/$hub/1-$n
  mkdir -p "$usb/1-$n:1.0/ttyUSB$n" "$root/sys/class/tty/ttyUSB$n"
  echo 0403 >"$usb/idVendor"
  echo 6001 >"$usb/idProduct"
  echo FTDI >"$usb/manufacturer"
  echo "FT232R USB UART" >"$usb/product"
  echo "SER$n" >"$usb/serial"
  ln -s "../../../$hub/1-$n/1-$n:1.0/ttyUSB$n" "$root/sys/class/tty/ttyUSB$n/device"
done
# A third adapter whose device node leads nowhere: found by its name, but
# the port does not open.
mkdir -p "$root/sys/$hub/1-5/1-5:1.0" "$root/sys/class/tty/ttyACM0"
echo 2341 >"$root/sys/$hub/1-5/idVendor"
echo 0043 >"$root/sys/$hub/1-5/idProduct"
ln -s "../../../$hub/1-5/1-5:1.0" "$root/sys/class/tty/ttyACM0/device"
ln -s "$work/no-such-board" "$root/dev/ttyACM0"

export VMC_TEST_PORT_ROOT=$root VMC_TEST_DETECTION_TRIES=50
run() { # OPTIONS...: stdout to out.txt, stderr to err.txt, exit code to $status
  "$update" "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}

run --list-ports
cat >"$work/expected.txt" <<LIST
$root/dev/ttyUSB0
    usb:0403:6001:SER0  FTDI, FT232R USB UART
$root/dev/ttyUSB1
    usb:0403:6001:SER1  FTDI, FT232R USB UART
LIST
check "--list-ports: each port that opens, its adapter below it" diff "$work/expected.txt" "$work/out.txt"

# The board behind each name answers with its own identity.
for n in 0 1; do
  run --port "usb:0403:6001:ser$n" --identify
  check "usb:0403:6001:ser$n: exit 0" [ "$status" = 0 ]
  check "usb:0403:6001:ser$n: board $n's identity" grep -qx "05$(identity "A$n" | cut -c1-116)" "$work/out.txt"
done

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

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
