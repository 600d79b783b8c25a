#!/usr/bin/env bash
# Each Windows program is a 32-bit PE that imports system DLLs only: one
# self-contained file, no runtime DLL beside it.
#   check-imports.sh OBJDUMP EXE...
set -uo pipefail
objdump=$1
shift
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|msvcrt|WSOCK32|WS2_32|ADVAPI32|SHELL32|ole32|OLEAUT32)\.(dll|DLL)$'
fails=0
for exe in "$@"; do
  name=$(basename "$exe")
  dump=$("$objdump" -p "$exe") || { echo "FAILED: $name: objdump failed"; fails=$((fails + 1)); continue; }
  if ! grep -q "file format pei-i386" <<<"$dump"; then
    echo "FAILED: $name is not a 32-bit PE"; fails=$((fails + 1))
  fi
  while read -r dll; do
    if ! [[ $dll =~ $allowed ]]; then
      echo "FAILED: $name imports $dll"; fails=$((fails + 1))
    fi
  done < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
  echo "checked: $name imports $(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | tr '\n' ' ')"
done
echo "$(( $# - fails < 0 ? 0 : $# - fails )) passed, $fails failed"
[ "$fails" = 0 ]
