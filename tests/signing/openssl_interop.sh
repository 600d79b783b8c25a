#!/usr/bin/env bash
# The signed message as server/README.md writes it down, made with the shell
# and the openssl command line: a record signed that way passes
# vmc-mkrecord --check, and a signature by vmc-mkrecord --sign verifies with
# openssl over the same message.
#   openssl_interop.sh BIN_DIR
set -uo pipefail
bin=$1
keys=$(cd "$(dirname "$0")" && pwd)/keys
. "$(dirname "$0")/../support/testlib.sh"
cd "$work" || exit 1
export LC_ALL=C

# As in server/README.md: the field values of record.txt, then the message.
field() { grep -a "^$1:" record.txt | head -n 1 | cut -d: -f2- | tr -d '\r'; }
make_message() { # FOR
  FOR=$1
  TYPE=$(field TYPE) VER=$(field VER) DESC=$(field DESC) SIZE=$(field SIZE)
  {
    printf 'vmc-record-signature-v2\n'
    for v in "$TYPE" "$VER" "$DESC" "$FOR" "$SIZE"; do printf '%d:%s\n' "${#v}" "$v"; done
    printf '%d:' "$SIZE"
    grep -a '^FILE:' record.txt | cut -c 6- | head -c "$SIZE"
    printf '\n'
  } >message
}

head -c 5000 /dev/urandom >fw.bin
openssl ec -in "$keys/b.key.pem" -pubout -out b.pub.pem 2>/dev/null

# openssl signs; the updater's reader accepts.
"$bin/vmc-mkrecord" --ver "1.0 beta" --desc "podpis z openssl" -o record.txt fw.bin
make_message 0512AB,05FF
openssl dgst -sha256 -sign "$keys/b.key.pem" -out sig.der message
sig=$(od -An -tx1 -v sig.der | tr -d ' \n')
sed -i "s/^FILE:/FOR:$FOR\r\nSIG:$sig\r\nFILE:/" record.txt
board=05FF$(printf '0%.0s' $(seq 114))
"$bin/vmc-mkrecord" --check record.txt --pubkey "$keys/trusted.pem" --id "$board" >check.txt
check "signed by openssl: --check exit 0" [ $? = 0 ]
check "signed by openssl: signature valid" grep -qx "signature: valid" check.txt
check "signed by openssl: the boards shown" grep -qx "FOR: 0512AB,05FF" check.txt
check "signed by openssl: the board named" grep -qx "board $board: named by FOR" check.txt
"$bin/vmc-mkrecord" --check record.txt --pubkey b.pub.pem >/dev/null
check "signed by openssl: the public key made by openssl reads too" [ $? = 0 ]
sed -i 's/^VER:1.0 beta/VER:1.1 beta/' record.txt
"$bin/vmc-mkrecord" --check record.txt --pubkey "$keys/trusted.pem" >/dev/null
check "signed by openssl, VER changed: --check exit 1" [ $? = 1 ]

# vmc-mkrecord signs; openssl verifies the written-down message.
"$bin/vmc-mkrecord" --sign "$keys/b.key.pem" --for-any-board --type FW-2 --ver 7 --desc "" -o record.txt fw.bin
make_message "$(field FOR)"
field SIG | xxd -r -p >sig.der
check "signed by vmc-mkrecord: openssl verifies" bash -c "openssl dgst -sha256 -verify b.pub.pem -signature sig.der message | grep -qx 'Verified OK'"

# A point off the curve: openssl will not read it, nor will the updater.
check "off-curve key: openssl refuses it" bash -c "! openssl pkey -pubin -in '$keys/off-curve.pem' -noout 2>/dev/null"
"$bin/vmc-mkrecord" --check record.txt --pubkey "$keys/off-curve.pem" >/dev/null 2>err.txt
check "off-curve key: --check refuses it" [ $? = 1 ]
check "off-curve key: says why" grep -q "not on the curve" err.txt

finish
