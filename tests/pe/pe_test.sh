#!/usr/bin/env bash
# Each Windows program passes pe_check.py: the machine, KnownDLL imports only,
# a manifest asking asInvoker for Windows 7 to 11, ASLR and DEP, no writable
# code. Doctored copies of the dialog show that the check catches the faults
# it is for, each alone: an import of wsock32, a manifest without trustInfo
# (no asInvoker), COMCTL32 imported without the manifest's common controls.
#   pe_test.sh i386|amd64 DIALOG-EXE EXE...
set -uo pipefail
machine=$1
shift
. "$(dirname "$0")/../support/testlib.sh"
# Debian's python3, where python3-pefile is (another python3 may come first on PATH).
python=/usr/bin/python3
pe_check=$root/tests/pe/pe_check.py

"$python" "$pe_check" "$machine" "$@"
check "every program passes every check" [ $? = 0 ]

doctor() { # EXE FAULT OUT: a copy of EXE with one fault
  "$python" - "$@" <<'EOF_PY'
import sys
import pefile
exe, fault, out = sys.argv[1:]
pe = pefile.PE(exe)
data = bytearray(pe.__data__)

def comment_out(element):
    """The manifest's element becomes an XML comment of the same length."""
    start = data.index(b"<" + element)
    end = data.index(b"</" + element + b">") + len(element) + 3
    data[start:end] = b"<!--" + b" " * (end - start - 7) + b"-->"

if fault == "wsock32":
    # The import's DLL name in place, NUL-padded: Windows adds ".dll".
    entry = next(e for e in pe.DIRECTORY_ENTRY_IMPORT if e.dll.lower() == b"ws2_32.dll")
    at = pe.get_offset_from_rva(entry.struct.Name)
    data[at:at + 11] = b"wsock32".ljust(11, b"\0")
elif fault == "no-trustInfo":
    comment_out(b"trustInfo")
else:
    comment_out(b"dependency")
open(out, "wb").write(data)
EOF_PY
}

# fault | the one failure it must give
faults=(
  "wsock32|imports: wsock32: not a KnownDLL"
  "no-trustInfo|asInvoker: no requestedExecutionLevel"
  "no-common-controls|imports: COMCTL32.DLL: not a KnownDLL"
)
dialog=$1
name=$(basename "$dialog")
for row in "${faults[@]}"; do
  fault=${row%%|*}
  expected="FAILED: $name: ${row#*|}"
  mkdir -p "$work/$fault"
  doctor "$dialog" "$fault" "$work/$fault/$name"
  "$python" "$pe_check" "$machine" "$work/$fault/$name" >"$work/$fault.txt"
  status=$?
  grep '^FAILED' "$work/$fault.txt"
  check "$fault: the check fails" [ $status = 1 ]
  # (The import libraries spell DLL names in either case.)
  failures=$(grep '^FAILED' "$work/$fault.txt" | cut -c1-${#expected})
  check "$fault: its one failure, named" [ "${failures,,}" = "${expected,,}" ]
done
finish
