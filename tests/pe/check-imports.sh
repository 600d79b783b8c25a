#!/usr/bin/env bash
# Each Windows program is a 32-bit PE that imports system DLLs only: one
# self-contained file, no runtime DLL beside it.
#   check-imports.sh OBJDUMP EXE...
set -uo pipefail
objdump=$1
shift
. "$(dirname "$0")/../support/testlib.sh"
allowed='^(KERNEL32|USER32|GDI32|COMCTL32|msvcrt|WSOCK32|WS2_32|ADVAPI32|SHELL32|ole32|OLEAUT32)\.(dll|DLL)$'

system_dlls_only() { # DLL...: names any other
  local dll others=0
  for dll in "$@"; do
    [[ $dll =~ $allowed ]] || { echo "  imports $dll"; others=1; }
  done
  return $others
}

for exe in "$@"; do
  name=$(basename "$exe")
  dump=$("$objdump" -p "$exe")
  check "$name: objdump reads it" [ $? = 0 ]
  mapfile -t dlls < <(sed -n 's/^\s*DLL Name: //p' <<<"$dump")
  echo "checked: $name imports ${dlls[*]}"
  check "$name: a 32-bit PE" grep -q "file format pei-i386" <<<"$dump"
  check "$name: system DLLs only" system_dlls_only "${dlls[@]}"
done
finish
