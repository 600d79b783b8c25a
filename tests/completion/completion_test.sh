#!/usr/bin/env bash
# The bash completion of the three programs, driven as bash drives it: the
# words of the line in COMP_WORDS (split at ':' and '=' as readline splits
# them), COMP_CWORD, then the function `complete -p` names.
#   completion_test.sh SOURCE_DIR
set -uo pipefail
src=$1
. "$(dirname "$0")/../support/testlib.sh"
[ -f /usr/share/bash-completion/bash_completion ] ||
  skip "bash-completion is not installed (scripts/install-deps.sh installs it)"
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
for f in vmc-update vmc-mkrecord vmc-boardsim; do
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

finish
