#!/usr/bin/env bash
# Whole updates of signed records against the simulated board and nginx:
# the keyed build (vmc-update-keyed, the test keys built in) flashes a signed
# record on the boards it names and refuses a forged one, or one for another
# board, before the board is touched; the unkeyed build runs a signed record
# exactly as an unsigned one.
#   signed_update.sh BIN_DIR [wine PREFIX WIN_BIN_DIR PLANTED_DIR]
# With "wine", the keyed Windows console build runs under Wine (board on COM12);
# PLANTED_DIR holds a bcrypt.dll that approves everything and a probe.
set -uo pipefail
bin=$1
mode=${2:-native}
keys=$(cd "$(dirname "$0")" && pwd)/keys
. "$(dirname "$0")/../support/testlib.sh"

publish() { # RECORD-FILE
  cp "$1" "$work/records/default.txt"
}

# Board A is the simulator's default identity (its id starts 0500); board B
# has another. board_b=1 starts B for the next run.
identity_b=$(for i in $(seq 0 58); do printf '%02X' $((i + 0x80)); done)
board() { if [ -n "${board_b:-}" ]; then start_board -v --identity "$identity_b"; else start_board -v; fi; }

start_server
head -c 3000 /dev/urandom >"$work/fw.bin"
head -c 3000 /dev/urandom >"$work/evil.bin"
mk() { "$bin/vmc-mkrecord" --ver 4.2 --desc "signed" "$@"; }
mk -o "$work/plain.txt" "$work/fw.bin"
mk --sign "$keys/a.key.pem" --for 0500 -o "$work/signed.txt" "$work/fw.bin"
mk --sign "$keys/a.key.pem" --for-any-board -o "$work/any.txt" "$work/fw.bin"
# The forgery: another image with its own right sum, carrying the signature
# of the genuine record, which a trusted key really made.
mk -o "$work/evil-plain.txt" "$work/evil.bin"
sig=$(grep -a '^SIG:' "$work/signed.txt")
awk -v sig="$sig" 'BEGIN { ORS = "" } /^FILE:/ { print sig "\n" } { print $0 "\n" }' \
  "$work/evil-plain.txt" | head -c -1 >"$work/forged.txt"
check "the forged record has a right sum" "$bin/vmc-mkrecord" --check "$work/forged.txt"

if [ "$mode" = wine ]; then
  prefix=$3
  winbin=$4
  planted=$5
  program=$winbin/vmc-update-keyed.exe
  run() { # RECORD ; status, out.unix (status lines) and err.txt
    publish "$1"
    board
    bash "$root/tests/support/wine-prefix.sh" "$prefix" "COM12=$work/tty" || exit 1
    WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=${dll_overrides:-} "${VMC_WINE:-wine}" "$program" --port COM12 \
      --server "127.0.0.1:$port" >"$work/out.txt" 2>"$work/err.txt"
    status=$?
    tr -d '\r' <"$work/out.txt" >"$work/out.unix"
    cat "$work/out.unix"
    tr -d '\r' <"$work/err.txt"
  }
  run "$work/signed.txt"
  check "Wine, keyed, signed: exit 0" [ "$status" = 0 ]
  check "Wine, keyed, signed: flash equals the firmware" flash_matches "$work/fw.bin"
  board_b=1 run "$work/signed.txt"
  check "Wine, keyed, record for board A on board B: exit 8" [ "$status" = 8 ]
  check "Wine, keyed, record for board A on board B: nothing programmed" nothing_programmed
  run "$work/forged.txt"
  check "Wine, keyed, forged: exit 8" [ "$status" = 8 ]
  check "Wine, keyed, forged: last line" [ "$(tail -n 1 "$work/out.unix")" = "Bledny podpis oprogramowania" ]
  check "Wine, keyed, forged: nothing programmed" nothing_programmed
  # Without bcrypt.dll nothing can be verified: the keyed build refuses all.
  dll_overrides=bcrypt=d run "$work/signed.txt"
  check "Wine, keyed, no bcrypt.dll: exit 8" [ "$status" = 8 ]
  check "Wine, keyed, no bcrypt.dll: last line" [ "$(tail -n 1 "$work/out.unix")" = "Bledny podpis oprogramowania" ]
  check "Wine, keyed, no bcrypt.dll: nothing programmed" nothing_programmed
  # A bcrypt.dll planted beside the program, with Wine told to prefer a
  # native DLL found by the search, as Windows does for this DLL: a plain
  # load takes it (the probe), the keyed program does not.
  mkdir -p "$work/downloads"
  cp "$program" "$planted/bcrypt.dll" "$planted/dll_probe.exe" "$work/downloads/"
  WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES=bcrypt=n,b "${VMC_WINE:-wine}" "$work/downloads/dll_probe.exe"
  check "Wine, planted bcrypt.dll: a plain load beside it takes it" [ $? = 0 ]
  program=$work/downloads/vmc-update-keyed.exe
  dll_overrides=bcrypt=n,b run "$work/forged.txt"
  check "Wine, keyed, planted bcrypt.dll, forged: exit 8" [ "$status" = 8 ]
  check "Wine, keyed, planted bcrypt.dll, forged: nothing programmed" nothing_programmed
  dll_overrides=bcrypt=n,b run "$work/signed.txt"
  check "Wine, keyed, planted bcrypt.dll, signed: exit 0 (the system's CNG)" [ "$status" = 0 ]
  finish
fi

run() { # PROGRAM RECORD OPTIONS... ; status, out.txt
  local program=$1 record=$2
  shift 2
  publish "$record"
  board
  "$bin/$program" --port "$work/tty" --server "127.0.0.1:$port" "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}

run vmc-update-keyed "$work/signed.txt"
check "keyed, signed: exit 0" [ "$status" = 0 ]
check "keyed, signed: flash equals the firmware" flash_matches "$work/fw.bin"
check "keyed, signed: success line" [ "$(tail -n 1 "$work/out.txt")" = "Aktualizacja oprogramowania zakonczona sukcesem!" ]

# A record is bound to the boards its signature names.
board_b=1 run vmc-update-keyed "$work/signed.txt"
check "keyed, record for board A on board B: exit 8" [ "$status" = 8 ]
check "keyed, record for board A on board B: nothing programmed" nothing_programmed
check "keyed, record for board A on board B: asked with B's id" grep -q "id=0580" "$server_prefix/logs/access.log"
board_b=1 run vmc-update-keyed "$work/any.txt"
check "keyed, record for every board, on board B: exit 0" [ "$status" = 0 ]
check "keyed, record for every board, on board B: flash equals the firmware" flash_matches "$work/fw.bin"

forged_lines="Wybrano $work/tty
Czekam na uruchomienie VMC...
Wykrywanie VMC... OK
Pobieranie aktualizacji z serwera...
Pobieranie aktualizacji z serwera... (#1)
Bledny podpis oprogramowania"
for record in forged plain; do
  run vmc-update-keyed "$work/$record.txt"
  check "keyed, $record: exit 8" [ "$status" = 8 ]
  check "keyed, $record: lines, no version or size shown" [ "$(cat "$work/out.txt")" = "$forged_lines" ]
  check "keyed, $record: nothing programmed" nothing_programmed
done

# The unkeyed build: a signed record runs exactly as the unsigned one.
run vmc-update-testseam "$work/plain.txt"
cp "$work/out.txt" "$work/plain-out.txt"
cp "$work/board.log" "$work/plain-board.log"
run vmc-update-testseam "$work/signed.txt"
check "unkeyed, signed: exit 0" [ "$status" = 0 ]
check "unkeyed, signed: flash equals the firmware" flash_matches "$work/fw.bin"
check "unkeyed, signed: the same lines as unsigned" cmp -s "$work/out.txt" "$work/plain-out.txt"
check "unkeyed, signed: the same commands to the board" cmp -s "$work/board.log" "$work/plain-board.log"
run vmc-update-testseam "$work/forged.txt"
check "unkeyed, forged: programmed as before" flash_matches "$work/evil.bin"

# Keys given at run time make the unkeyed build check too.
run vmc-update-testseam "$work/forged.txt" --pubkey "$keys/trusted.pem"
check "--pubkey, forged: exit 8" [ "$status" = 8 ]
check "--pubkey, forged: nothing programmed" nothing_programmed
run vmc-update-testseam "$work/signed.txt" --pubkey "$keys/a.key.pem"
check "--pubkey with a private key: exit 2" [ "$status" = 2 ]
check "--pubkey with a private key: says why" grep -q "PUBLIC KEY" "$work/err.txt"
# A keyed build's keys can be narrowed on the command line, never widened.
run vmc-update-keyed "$work/signed.txt" --pubkey "$keys/other.pub.pem"
check "keyed, --pubkey of a key not built in: exit 2" [ "$status" = 2 ]
check "keyed, --pubkey of a key not built in: says why" grep -q "built into" "$work/err.txt"
check "keyed, --pubkey of a key not built in: nothing sent" bash -c "! grep -q . '$work/out.txt'"
check "--help says --pubkey only narrows built-in keys" bash -c "'$bin/vmc-update-keyed' --help | grep -q 'wbudowan'"
check "--help lists exit code 8" bash -c "'$bin/vmc-update' --help | grep -q '^  8 '"

# A local file is held to the keys as a download is: only a signed record.
while read -r file code; do
  run vmc-update-keyed "$work/plain.txt" --file "$work/$file"
  check "keyed, --file $file: exit $code" [ "$status" = "$code" ]
  if [ "$code" = 0 ]; then
    check "keyed, --file $file: flash equals the firmware" flash_matches "$work/fw.bin"
  else
    check "keyed, --file $file: nothing programmed" nothing_programmed
  fi
done <<EOF_TABLE
signed.txt 0
forged.txt 8
fw.bin 8
EOF_TABLE
finish
