#!/usr/bin/env bash
# Authenticode signing of the Windows zip's programs. scripts/package.sh signs
# them with a throw-away code-signing certificate made here, given as a
# PKCS#12 file with a password or as a PEM certificate and key: each program
# in the zip must verify (osslsigncode verify) against the certificate's own
# root, the sums must be those of the signed files, and the password never
# shows. A wrong password, a certificate without its key or a missing file
# fails the run and leaves no zip. No time stamp: a test has no network.
#   sign_test.sh SOURCE_DIR
set -uo pipefail
root=$1
. "$(dirname "$0")/../support/testlib.sh"
unset VMC_SIGN_PKCS12 VMC_SIGN_CERT VMC_SIGN_KEY VMC_SIGN_PASSWORD VMC_SIGN_TIMESTAMP_URL

# A root and a code-signing certificate under it, valid for two days.
password='pass word $(and) "quotes"'
(
  set -e
  cd "$work"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj "/CN=VMC test root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign"
  openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr -subj "/CN=VMC test publisher"
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >signer.ext
  openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile signer.ext -out signer.pem
  openssl pkcs12 -export -inkey signer.key -in signer.pem -certfile ca.pem -out signer.p12 -passout fd:3 \
    3< <(printf '%s' "$password")
) >"$work/openssl.log" 2>&1 || {
  cat "$work/openssl.log"
  check "openssl makes a code-signing certificate" false
  finish
}

programs=(vmc-updater.exe vmc-update.exe vmc-mkrecord.exe)
signed_zip() { # CASE: the zip of the run just made holds signed programs and their sums
  local zip=$artefact exe
  local name
  name=$(basename "$zip" .zip)
  check "$1: one line says the programs were signed" grep -qx "Signed vmc-updater.exe, vmc-update.exe and vmc-mkrecord.exe." \
    "$work/package.log"
  check "$1: the password never shows" bash -c '! grep -qF "$0" "$1"' "$password" "$work/package.log"
  rm -rf "$work/unzipped"
  mkdir "$work/unzipped"
  (cd "$work/unzipped" && unzip -q "$zip")
  for exe in "${programs[@]}"; do
    osslsigncode verify -CAfile "$work/ca.pem" -in "$work/unzipped/$name/$exe" >"$work/verify.log" 2>&1
    check "$1: $exe: the signature verifies" [ $? = 0 ]
    check "$1: $exe: signed by the test publisher" grep -q "Subject: /CN=VMC test publisher" "$work/verify.log"
  done
  check "$1: the sums are those of the signed files" bash -c "cd '$work/unzipped/$name' && sha256sum -c --quiet SHA256SUMS.txt"
}

echo "== PKCS#12 file with a password"
if VMC_SIGN_PKCS12=$work/signer.p12 VMC_SIGN_PASSWORD=$password run_package --zip-only; then
  signed_zip "PKCS#12"
else
  check "PKCS#12: scripts/package.sh makes the zip" false
fi

echo "== PEM certificate and key, no password"
if VMC_SIGN_CERT=$work/signer.pem VMC_SIGN_KEY=$work/signer.key run_package --zip-only; then
  signed_zip "PEM"
else
  check "PEM: scripts/package.sh makes the zip" false
fi

# A key that does not work fails the run, says why, and leaves no zip, not
# even the one of the run before (put back for each case).
# case | environment (;-separated) | what it says
zip=$artefact
[ -z "$zip" ] || cp "$zip" "$work/before.zip"
failures=(
  "a wrong password|VMC_SIGN_PKCS12=$work/signer.p12;VMC_SIGN_PASSWORD=not $password|signing vmc-updater.exe failed"
  "a certificate without its key|VMC_SIGN_CERT=$work/signer.pem|VMC_SIGN_CERT and VMC_SIGN_KEY go together"
  "a PKCS#12 file that is not there|VMC_SIGN_PKCS12=$work/missing.p12|the code-signing file $work/missing.p12 cannot be read"
)
for row in "${failures[@]}"; do
  IFS='|' read -r case setting says <<<"$row"
  IFS=';' read -ra settings <<<"$setting"
  echo "== $case"
  [ -z "$zip" ] || cp "$work/before.zip" "$zip"
  env "${settings[@]}" bash "$root/scripts/package.sh" --zip-only >"$work/package.log" 2>&1
  check "$case: scripts/package.sh fails" [ $? != 0 ]
  cat "$work/package.log"
  check "$case: it says why" grep -qF "$says" "$work/package.log"
  check "$case: no zip is left from the run before" bash -c '[ -n "$0" ] && [ ! -e "$0" ]' "$zip"
  check "$case: no password shows" bash -c '! grep -qF "$0" "$1"' "$password" "$work/package.log"
done
finish
