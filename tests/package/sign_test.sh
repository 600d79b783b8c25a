#!/usr/bin/env bash
# Authenticode signing of the Windows zip's programs. scripts/package.sh signs
# them with a throw-away code-signing certificate made here, given as a
# PKCS#12 file with a password or as a PEM certificate and key: each program
# in the zip must verify (osslsigncode verify) against the certificate's own
# root, the sums must be those of the signed files, and the password never
# shows. Traced with strace, no program the script starts is given the
# password, in its environment or its arguments, and osslsigncode writes to
# a log that is private and gone once signing ends. A wrong password, a
# certificate without its key or a missing file fails the run and leaves no
# zip; a time-stamp URL with an account in it is refused, and its password
# is in no program's arguments and no file left behind. No time stamp is
# made: a test has no network.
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

# What the script starts, traced: every program's arguments and environment
# (strings in hexadecimal, whatever bytes they hold) in $work/trace, one
# execve a line, the script's own shell first. osslsigncode is found on PATH
# through a wrapper that notes what its output goes to, the signing log: its
# mode and its name, a line each in $work/sign-logs.
command -v strace >/dev/null || {
  check "strace is installed (scripts/install-deps.sh)" false
  finish
}
mkdir "$work/bin"
cat >"$work/bin/osslsigncode" <<EOF_WRAPPER
#!/bin/sh
echo "\$(stat -L -c %a /proc/\$\$/fd/1) \$(readlink /proc/\$\$/fd/1)" >>"$work/sign-logs"
exec "$(command -v osslsigncode)" "\$@"
EOF_WRAPPER
chmod +x "$work/bin/osslsigncode"
traced_package() { # OPTIONS...: as run_package
  artefact=
  rm -f "$work/trace" "$work/sign-logs"
  PATH=$work/bin:$PATH strace -f -qq -xx -s 1000000 -v -e trace=execve -e signal=none \
    -o "$work/trace" bash "$root/scripts/package.sh" "$@" >"$work/package.log" 2>&1 || {
    cat "$work/package.log"
    return 1
  }
  artefact=$(tail -n 1 "$work/package.log")
}
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n' | sed 's/../\\x&/g'; } # as strace -xx writes it
# The lines of the trace that hold TEXT, by number: "1" when the script's
# own shell alone was given it.
traced_with() { grep -nF -- "$(hex "$1")" "$work/trace" | cut -d: -f1 | tr '\n' ' '; }
# Each signing log: private (0600) while osslsigncode wrote to it, and gone.
logs_private_and_gone() { # COUNT
  [ "$(wc -l <"$work/sign-logs")" = "$1" ] || return 1
  local mode name
  while read -r mode name; do
    [ "$mode" = 600 ] && [ ! -e "$name" ] || return 1
  done <"$work/sign-logs"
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

echo "== PKCS#12 file with a password, traced"
if VMC_SIGN_PKCS12=$work/signer.p12 VMC_SIGN_PASSWORD=$password traced_package --zip-only; then
  signed_zip "PKCS#12"
  check "traced: osslsigncode started for each program" \
    [ "$(grep -cF "execve(\"$(hex "$work/bin/osslsigncode")\"" "$work/trace")" = 3 ]
  check_eq "traced: no program but the script's own shell is given VMC_SIGN_PASSWORD" \
    "1 " "$(traced_with VMC_SIGN_PASSWORD=)"
  check_eq "traced: nor the password, in its environment or its arguments" "1 " "$(traced_with "$password")"
  check "the signing logs: private, and gone after signing" logs_private_and_gone 3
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
  rm -f "$work/sign-logs"
  : >"$work/sign-logs"
  env "${settings[@]}" PATH="$work/bin:$PATH" bash "$root/scripts/package.sh" --zip-only >"$work/package.log" 2>&1
  check "$case: scripts/package.sh fails" [ $? != 0 ]
  cat "$work/package.log"
  check "$case: it says why" grep -qF "$says" "$work/package.log"
  check "$case: no zip is left from the run before" bash -c '[ -n "$0" ] && [ ! -e "$0" ]' "$zip"
  check "$case: no password shows" bash -c '! grep -qF "$0" "$1"' "$password" "$work/package.log"
  check "$case: any signing log private, and gone" logs_private_and_gone "$(wc -l <"$work/sign-logs")"
done

# A time-stamp server with an account in its URL: osslsigncode would take it
# on its command line. Refused before anything is built, the account masked.
echo "== a time-stamp URL with an account in it, traced"
secret=tsa-password-$RANDOM$RANDOM
VMC_SIGN_PKCS12=$work/signer.p12 VMC_SIGN_PASSWORD=$password \
  VMC_SIGN_TIMESTAMP_URL="http://signer:$secret@127.0.0.1:9/tsa?policy=1" traced_package --zip-only
check "a URL with an account: refused, saying why" \
  grep -qF "VMC_SIGN_TIMESTAMP_URL names an account (http://***@127.0.0.1:9)" "$work/package.log"
check "a URL with an account: never printed" bash -c '! grep -qF "$0" "$1"' "$secret" "$work/package.log"
check_eq "a URL with an account: in no program's arguments or environment but the script's own shell's" \
  "1 " "$(traced_with "$secret")"
check "a URL with an account: in no file left under build/ or dist/" \
  bash -c '! grep -rqF -- "$0" "$1/build" "$1/dist"' "$secret" "$root"
finish
