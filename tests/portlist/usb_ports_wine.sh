#!/usr/bin/env bash
# vmc-update.exe's port list under Wine reads USB adapters through SetupAPI.
# Wine has no USB serial devices of its own, so a helper adds a Ports-class
# device that says it is an FTDI adapter on COM12, where a simulated board
# is mapped, with the LatencyTimer FTDI's driver keeps (16 ms); it is
# removed again at the end.
#   usb_ports_wine.sh NATIVE_BIN_DIR PREFIX WIN_BIN_DIR
set -uo pipefail
bin=$1
prefix=$2
winbin=$3
. "$(dirname "$0")/../support/testlib.sh"
export WINEPREFIX=$prefix WINEDEBUG=-all
wine=${VMC_WINE:-wine}
id='USB\VID_0403&PID_6001\VMC12345'
at_exit '"$wine" "$winbin/port_device.exe" remove "$id" >/dev/null 2>&1'

start_board
bash "$root/tests/support/wine-prefix.sh" "$prefix" "COM12=$work/tty" || exit 1

check "the helper adds the device" "$wine" "$winbin/port_device.exe" add "$id" COM12 FTDI "USB Serial Port" 16
"$wine" "$winbin/vmc-update.exe" --list-ports 2>&1 | tr -d '\r' >"$work/list.txt"
cat "$work/list.txt"
# Wine may offer ports of its own beside COM12; they have no adapter.
check "--list-ports: COM12, and its adapter below it" \
  diff <(printf 'COM12\n    usb:0403:6001:VMC12345  FTDI, USB Serial Port\n') <(grep -A1 '^COM12$' "$work/list.txt")
check "--list-ports: no other adapter" [ "$(grep -c '^    usb:' "$work/list.txt")" = 1 ]
check "--list-ports: the adapter's latency timer, from its device parameters" \
  [ "$(grep -A2 '^COM12$' "$work/list.txt" | tail -n 1)" = "    latency timer: 16 ms" ]
"$wine" "$winbin/vmc-update.exe" --port usb:0403:6001:vmc12345 --identify >"$work/id.txt" 2>"$work/err.txt"
status=$?
check "--port usb:0403:6001:vmc12345 --identify: exit 0" [ $status = 0 ]
check "--port usb:...: the board on COM12 answered" grep -q "^05000102" "$work/id.txt"
check "--port usb:...: the hint names 16 ms and the Device Manager's setting" \
  grep -q "do 16 ms.*Latency Timer (msec)" "$work/err.txt"
"$wine" "$winbin/vmc-update.exe" --port usb:0403:6015 --identify >/dev/null 2>"$work/err.txt"
check "--port usb: of no adapter: exit 3" [ $? = 3 ]

finish
