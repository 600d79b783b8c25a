#!/usr/bin/env bash
# The main job, end to end on this machine: a simulated board paced at
# 115200 baud is updated by vmc-update from a local nginx update server, then
# its flash is compared with the firmware. Installs what the Linux build and
# the demo need (nothing for Windows) and builds what is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/install-deps.sh --linux
VMC_BUILDS=linux bash scripts/build.sh >/dev/null
bin=$root/build/linux/bin

work=$(mktemp -d)
board=
server=
cleanup() {
  [ -n "$board" ] && kill "$board" 2>/dev/null && wait "$board" 2>/dev/null || true
  [ -n "$server" ] && bash server/run.sh stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# A sample firmware image of our own: 48 KiB of a fixed pseudo-random pattern
# behind a short text header.
python3 - "$work/firmware.bin" <<'PY'
import random, sys
rng = random.Random(2026)
head = b"VMC demo firmware 1.02\0"
body = bytes(rng.getrandbits(8) for _ in range(48 * 1024 - len(head)))
open(sys.argv[1], "wb").write(head + body)
PY

mkdir -p "$work/records"
"$bin/vmc-mkrecord" --ver 1.02 --desc "demo firmware" -o "$work/records/default.txt" "$work/firmware.bin"
echo "== Record published: $(head -c 300 "$work/records/default.txt" | tr -d '\r' | grep -E '^(TYPE|VER|SUM|SIZE):' | tr '\n' ' ')(SIZE counts hexadecimal digits, two a byte)"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
server=$(bash server/run.sh start "$port" "$work/records")
echo "== Update server: nginx on 127.0.0.1:$port"

"$bin/vmc-boardsim" --link "$work/ttyVMC" --baud 115200 --flash-out "$work/flash.bin" &
board=$!
for _ in $(seq 100); do [ -e "$work/ttyVMC" ] && break; sleep 0.05; done
echo "== Simulated board on $work/ttyVMC (115200 baud)"
echo

start=$(date +%s.%N)
status=0
"$bin/vmc-update" --port "$work/ttyVMC" --server "127.0.0.1:$port" || status=$?
took=$(python3 -c "print(f'{$(date +%s.%N) - $start:.2f}')")
echo
echo "== vmc-update exited with $status after $took s"

size=$(stat -c %s "$work/firmware.bin")
if [ "$status" = 0 ] && cmp -s -n "$size" "$work/firmware.bin" "$work/flash.bin"; then
  echo "== The board's flash holds the firmware: all $size bytes match."
else
  echo "== The board's flash does NOT match the firmware." >&2
  exit 1
fi
