#!/usr/bin/env bash
# vmc-update --file: each kind of file is taken for what it is or refused
# with a hint that names an option vmc-update has, before the board is
# touched; a pipe or a FIFO is read once. Text from a record reaches the
# terminal only as printable ASCII.
#   file_types.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"

head -c 3000 /dev/urandom >"$work/fw.bin"
cp "$work/fw.bin" "$work/fw.img"
intel_hex "$work/fw.bin" "$work/fw.hex" crlf
python3 - "$work" <<'EOF_PY'
import sys
work = sys.argv[1]
data = open(work + "/fw.bin", "rb").read()
hex_text = open(work + "/fw.hex", newline="").read()
open(work + "/utf16.hex", "wb").write(hex_text.encode("utf-16"))       # with a byte-order mark
open(work + "/utf16le.txt", "wb").write(hex_text.encode("utf-16-le"))  # without one
open(work + "/fw.elf", "wb").write(b"\x7fELF\x01\x01\x01" + bytes(9) + data)
EOF_PY
"$bin/vmc-mkrecord" --ver 4.2 -o "$work/fw.rec" "$work/fw.bin"
printf '\xEF\xBB\xBF' | cat - "$work/fw.rec" >"$work/bom.rec"
sed 's/^TYPE:/type:/; s/^VER:/ver:/' "$work/fw.rec" >"$work/lower.rec"

run() { # FILE [OPTIONS...] ; status, out.txt, err.txt
  start_board -v
  "$bin/vmc-update-testseam" --port "$work/tty" --file "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}
while read -r name file code says; do
  run "$work/$file"
  check "$name: exit $code" [ "$status" = "$code" ]
  if [ "$code" = 0 ]; then
    check "$name: flash equals the image" flash_matches "$work/fw.bin"
  else
    check "$name: nothing programmed" nothing_programmed
    check "$name: says $says" grep -q -- "$says" "$work/err.txt"
  fi
done <<EOF_TABLE
utf16-with-bom utf16.hex 6 save.it.as.ASCII
utf16-without-bom utf16le.txt 6 save.it.as.ASCII
elf fw.elf 6 objcopy.-O.ihex
raw-not-named-bin fw.img 6 --format.bin
record-with-bom bom.rec 0 -
record-in-lower-case lower.rec 6 upper.case
EOF_TABLE
# Every hint names an option vmc-update has.
run "$work/fw.img" --format bin
check "--format bin: a raw image of any name: exit 0" [ "$status" = 0 ]
check "--format bin: flash equals the image" flash_matches "$work/fw.bin"
run "$work/fw.rec" --format hex
check "--format hex on a record: exit 6, broken HEX" bash -c "[ $status = 6 ] && grep -q 'broken Intel HEX' '$work/err.txt'"

# Pipes and FIFOs: read once, to their end.
start_board -v
"$bin/vmc-update-testseam" --port "$work/tty" --file /dev/stdin <"$work/fw.hex" >/dev/null 2>&1
check "HEX through /dev/stdin: exit 0" [ $? = 0 ]
check "HEX through /dev/stdin: flash equals the image" flash_matches "$work/fw.bin"
run <(cat "$work/fw.hex")
check "HEX through a process substitution: exit 0" [ "$status" = 0 ]
check "HEX through a process substitution: flash equals the image" flash_matches "$work/fw.bin"
mkfifo "$work/fifo"
cat "$work/fw.rec" >"$work/fifo" &
writer=$!
run "$work/fifo"
check "record through a FIFO: exit 0" [ "$status" = 0 ]
check "record through a FIFO: flash equals the image" flash_matches "$work/fw.bin"
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null

# Escape sequences in TYPE and VER: shown as '?', never sent to the terminal.
esc=$(printf '\033')
printf 'TYPE:NO\033]0;owned\007\233\r\nDESC:\r\nVER:1\r\nSUM:x\r\nSIZE:2\r\nFILE:00' >"$work/type-esc.rec"
sum=$(printf 'AB01' | md5sum | cut -d' ' -f1)
printf 'TYPE:FW\r\nDESC:\r\nVER:2\033[2J\233\r\nSUM:%s\r\nSIZE:4\r\nFILE:AB01' "$sum" >"$work/ver-esc.rec"
sed -i 's/^SUM:x/SUM:'"$(printf '00' | md5sum | cut -d' ' -f1)"'/' "$work/type-esc.rec"
run "$work/type-esc.rec"
check "TYPE with escapes: exit 5" [ "$status" = 5 ]
check "TYPE with escapes: shown as printable text" grep -q 'typ "NO?]0;owned??"' "$work/err.txt"
check "TYPE with escapes: no escape byte on stderr" bash -c "! LC_ALL=C grep -q \$'[\\x1b\\x07\\x9b]' '$work/err.txt'"
run "$work/ver-esc.rec"
check "VER with escapes: exit 0" [ "$status" = 0 ]
check "VER with escapes: shown as printable text" grep -qx 'FW version: 2?\[2J?' "$work/out.txt"
check "VER with escapes: no escape byte on stdout" bash -c "! LC_ALL=C grep -q \$'[\\x1b\\x9b]' '$work/out.txt'"
finish
