#!/usr/bin/env bash
# What the build makes of a key file (cmake/pubkeys.cmake, run as a script):
# P-256 public keys become their points, with no PEM text in the generated
# source; a file holding a private key or a key on another curve stops the
# configure step with the reason, and nothing is generated.
#   embed_keys.sh ROOT
set -uo pipefail
root=$1
keys=$root/tests/signing/keys
. "$root/tests/support/testlib.sh"
cat >"$work/embed.cmake" <<EOF_CMAKE
include($root/cmake/pubkeys.cmake)
vmc_public_key_source(\${PEM} \${OUT})
EOF_CMAKE
embed() { # PEM ; status in $status, messages in $work/err.txt
  rm -f "$work/keys.cpp"
  cmake -DPEM="$1" -DOUT="$work/keys.cpp" -P "$work/embed.cmake" >/dev/null 2>"$work/err.txt"
  status=$?
}

embed "$keys/trusted.pem"
check "public keys: configured" [ "$status" = 0 ]
check "public keys: both points, in order" bash -c "grep -c '{{0x04,' '$work/keys.cpp' | grep -qx 2 &&
  grep -q '0x04,0x2a,0x94,0xd1' '$work/keys.cpp'"
check "public keys: no PEM text in the source" bash -c "! grep -q -e '-----' -e MFkw '$work/keys.cpp'"

openssl ecparam -name secp384r1 -genkey -noout 2>/dev/null | openssl ec -pubout -out "$work/p384.pem" 2>/dev/null
cat "$keys/trusted.pem" "$keys/a.key.pem" >"$work/with-private.pem"
cut -c 1-40 "$keys/other.pub.pem" >"$work/cut.pem"
while read -r name file says; do
  embed "$file"
  check "$name: configure fails" [ "$status" != 0 ]
  # CMake wraps its message: read it as one line.
  check "$name: says why" bash -c "tr -s ' \n' '  ' <'$work/err.txt' | grep -q '$says'"
  check "$name: nothing generated" [ ! -e "$work/keys.cpp" ]
done <<EOF_TABLE
private-key $keys/a.key.pem EC.PRIVATE.KEY
public-and-private $work/with-private.pem EC.PRIVATE.KEY
P-384 $work/p384.pem not.an.EC.P-256
cut-lines $work/cut.pem not.an.EC.P-256
off-curve $keys/off-curve.pem not.on.the.curve
EOF_TABLE

finish
