#!/usr/bin/env bash
# The bash completion of the four programs, driven as bash drives it: the
# words of the line in COMP_WORDS (split at ':' and '=' as readline splits
# them), COMP_CWORD, then the function `complete -p` names. What each offers
# of its options is held to the program's own tables, as OPTION_TABLES
# prints them.
#   completion_test.sh SOURCE_DIR VMC-UPDATE-TESTSEAM OPTION_TABLES
set -uo pipefail
src=$1
testseam=$2
option_tables=$3
. "$(dirname "$0")/../support/testlib.sh"
[ -f /usr/share/bash-completion/bash_completion ] ||
  skip "bash-completion is not installed (scripts/install-deps.sh installs it)"
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
for f in vmc-update vmc-mkrecord vmc-boardsim vmc-fleet; do
  # shellcheck disable=SC1090
  source "$src/completion/$f"
done

# A vmc-update that lists two ports, one of them on a USB adapter, as the
# real one does (the port list itself is tested with the program).
cat >"$work/vmc-update" <<'STUB'
#!/bin/sh
[ "$1" = --list-ports ] || exit 2
echo "/dev/ttyS0"
echo "/dev/ttyUSB0  /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0"
echo "    usb:0403:6001:A10KXYZ1  FTDI, FT232R USB UART"
STUB
chmod +x "$work/vmc-update"
mkdir "$work/files" "$work/files/keys"
touch "$work/files/"{fw.hex,fw.bin,record.txt,notes.doc,pub.pem,priv.key}
cd "$work/files"

# offers NAME EXPECTED LINE: the completions offered at the end of LINE (as
# typed, the cursor at its end), sorted and parted by spaces, are EXPECTED.
# LINE is split into COMP_WORDS as readline splits it: at blanks, and ':' and
# '=' each a word of its own.
offers() {
  local name=$1 expected=$2 line=$3
  local COMP_WORDS=() COMP_LINE=$line COMP_POINT=${#line} COMP_TYPE=9 COMP_KEY=9 COMPREPLY=()
  read -r -a COMP_WORDS <<<"$(sed 's/\([:=]\)/ \1 /g' <<<"$line")"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  local COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  local command=${COMP_WORDS[0]} registered func got
  registered=$(complete -p "$(basename "$command")" 2>/dev/null)
  func=$(sed -n 's/.*-F \([^ ]*\).*/\1/p' <<<"$registered")
  if [ -n "$func" ]; then
    "$func" "$command" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
  else
    got="(complete -p $(basename "$command") names no function: $registered)"
  fi
  check_eq "$name: '${line#"$work/"}'" "$expected" "$got"
}

upd=$work/vmc-update
offers "options" "--file --format" "$upd --f"
offers "--port: ports that open and adapters" "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A10KXYZ1-if00-port0 /dev/ttyS0 /dev/ttyUSB0 usb:0403:6001:A10KXYZ1" "$upd --port "
offers "--port: a device path" "/dev/ttyUSB0" "$upd --port /dev/ttyU"
# Readline splits usb:0403:6 at the colons; what is offered carries on from
# the last one.
offers "--port: usb: after the colons" "6001:A10KXYZ1" "$upd --port usb:0403:6"
offers "--port: usb: alone" "usb:0403:6001:A10KXYZ1" "$upd --port us"
offers "--file: firmware files and folders" "fw.bin fw.hex keys record.txt" "$upd --file "
offers "--pubkey: .pem files and folders" "keys pub.pem" "$upd --pubkey "
offers "--format" "bin hex record" "$upd --format "
offers "vmc-mkrecord: FIRMWARE" "fw.bin fw.hex keys" "vmc-mkrecord --ver 2 "
offers "vmc-mkrecord: --sign" "keys pub.pem" "vmc-mkrecord --sign "
offers "vmc-mkrecord: options" "--for --for-any-board --format" "vmc-mkrecord --fo"
offers "vmc-boardsim: --fault" "short-id silent silent-read slow-detect= stop-reading=" "vmc-boardsim --fault s"
offers "vmc-boardsim: options" "--flash-out --flash-size" "vmc-boardsim --fl"
offers "vmc-fleet: --site, a folder" "keys" "vmc-fleet publish --site "
offers "vmc-fleet: publish's RECORD" "fw.bin fw.hex keys notes.doc priv.key pub.pem record.txt" \
  "vmc-fleet publish --site keys "
offers "vmc-fleet: the command after an option" "--for --for-any-board" "vmc-fleet --site keys pause --fo"

# Every option each program reads, and no other: as its table has them. For
# vmc-fleet each command's options after the command, the rest before one.
"$option_tables" >"$work/tables" || echo "cannot run $option_tables" >&2
sorted() { tr ' ' '\n' | sed '/^$/d' | sort -u | tr '\n' ' ' | sed 's/ $//'; }
for program in vmc-update vmc-mkrecord vmc-boardsim; do
  offers "$program: every option" "$(awk -v p="$program" '$1 == "option" && $2 == p { print $3 }' "$work/tables" | sorted)" \
    "$program -"
done
taken=
while read -r _ _ command options; do
  offers "vmc-fleet $command: its options" "$(sorted <<<"$options")" "vmc-fleet $command -"
  taken+=" $options"
done < <(grep '^command vmc-fleet ' "$work/tables")
offers "vmc-fleet: every command" "$(awk '$1 == "command" { print $3 }' "$work/tables" | sorted)" "vmc-fleet "
tr ' ' '\n' <<<"$taken" | sed '/^$/d' >"$work/taken"
untaken=$(awk '$1 == "option" && $2 == "vmc-fleet" { print $3 }' "$work/tables" | grep -vxF -f "$work/taken" | sorted)
offers "vmc-fleet: the options of no command, before one" "$untaken" "vmc-fleet -"

# What a device reports reaches the completion only as a word, never as a
# command. The real program reads a device tree (VMC_TEST_PORT_ROOT) with an
# adapter whose serial number is a command; a stub prints such a word raw,
# as no vmc-update does. Each row: the program, what is offered, the file
# the command would make.
tree=$work/tree
hub=devices/pci0000:00/0000:00:14.0/usb1
mkdir -p "$tree/dev" "$tree/sys/$hub/1-1/1-1:1.0/ttyUSB0" "$tree/sys/class/tty/ttyUSB0" "$work/real"
echo 0403 >"$tree/sys/$hub/1-1/idVendor"
echo 6001 >"$tree/sys/$hub/1-1/idProduct"
printf '%s\n' "\$(touch\${IFS}$work/ran-real)" >"$tree/sys/$hub/1-1/serial"
ln -s "../../../$hub/1-1/1-1:1.0/ttyUSB0" "$tree/sys/class/tty/ttyUSB0/device"
ln -s /dev/null "$tree/dev/ttyUSB0" # a character device, never opened
ln -s "$testseam" "$work/real/vmc-update"
mkdir "$work/stub"
cat >"$work/stub/vmc-update" <<STUB
#!/bin/sh
echo "/dev/ttyUSB0"
echo '    usb:0403:6001:\$(touch\${IFS}$work/ran-stub)  FTDI, FT232R USB UART'
STUB
chmod +x "$work/stub/vmc-update"
encoded=$(sed 's|/|%2F|g' <<<"%24%28touch%24%7BIFS%7D$work/ran-real%29")
raw_quoted=$(printf '%q' "usb:0403:6001:\$(touch\${IFS}$work/ran-stub)")
export VMC_TEST_PORT_ROOT=$tree
while IFS='|' read -r name program expected made; do
  offers "$name" "$expected" "$program --port "
  check "$name: nothing ran" [ ! -e "$made" ]
done <<EOF_TABLE
a hostile serial, from vmc-update: offered encoded|$work/real/vmc-update|$tree/dev/ttyUSB0 usb:0403:6001:$encoded|$work/ran-real
a hostile word printed raw: offered quoted|$work/stub/vmc-update|/dev/ttyUSB0 $raw_quoted|$work/ran-stub
EOF_TABLE

finish
