#!/usr/bin/env bash
# The Windows zip that scripts/package.sh makes without a code-signing key:
# one folder holding the three 32-bit programs, each as Windows must read it
# (pe_check.py), a plain-text README with CR LF line ends, and SHA-256 sums
# that match each file; the zip's own sum beside it; one line saying that
# the programs stay unsigned.
#   zip_test.sh SOURCE_DIR
set -uo pipefail
root=$1
. "$(dirname "$0")/../support/testlib.sh"
# Unsigned, whatever key the caller's environment holds.
unset VMC_SIGN_PKCS12 VMC_SIGN_CERT VMC_SIGN_KEY

if ! run_package --zip-only; then
  check "scripts/package.sh --zip-only makes the zip" false
  finish
fi
zip=$artefact
name=$(basename "$zip" .zip)
echo "$zip"
check "one line says the programs stay unsigned" \
  [ "$(grep -c "the Windows programs stay unsigned" "$work/package.log")" = 1 ]
check "the zip's sum beside it matches" bash -c "cd '$(dirname "$zip")' && sha256sum -c --quiet '$name.zip.sha256'"
(cd "$work" && unzip -q "$zip")
(cd "$work/$name" && ls) | sort >"$work/files"
printf '%s\n' README.txt SHA256SUMS.txt vmc-mkrecord.exe vmc-update.exe vmc-updater.exe >"$work/expected"
check "one folder, the three programs, README.txt and SHA256SUMS.txt" diff "$work/expected" "$work/files"
check "every file's sum matches" bash -c "cd '$work/$name' && sha256sum -c --quiet SHA256SUMS.txt"
check "every file but the sums has a sum" bash -c "[ \$(wc -l <'$work/$name/SHA256SUMS.txt') = 4 ]"
check "README.txt: plain ASCII text" bash -c "! LC_ALL=C grep -q '[^[:print:][:space:]]' '$work/$name/README.txt'"
check "README.txt: CR LF line ends" bash -c "[ \$(grep -c \$'\\r\$' '$work/$name/README.txt') = \$(wc -l <'$work/$name/README.txt') ]"
check "README.txt names the update server built in" grep -q "update.tamrok.pl:80" "$work/$name/README.txt"
for exe in "$work/$name"/*.exe; do
  check "$(basename "$exe"): 32-bit, KnownDLL imports, asInvoker, Windows 7-11, ASLR, DEP, no W+X" \
    /usr/bin/python3 "$root/tests/pe/pe_check.py" i386 "$exe"
done
finish
