#!/usr/bin/env bash
# vmc-update against the simulated board and the nginx update server:
# exit codes, the flash written, and plain-line output when not on a terminal.
#   cli_test.sh BIN_DIR [wine PREFIX WIN_BIN_DIR]
# With "wine", the Windows console build runs under Wine with the board
# mapped as COM12, to show that ports past COM9 work.
set -uo pipefail
bin=$1
mode=${2:-native}
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tests/support/board-and-server.sh"

publish() { # FIRMWARE MKRECORD-OPTIONS...
  local fw=$1
  shift
  "$bin/vmc-mkrecord" "$@" -o "$work/records/default.txt" "$fw"
}

start_server
head -c 20000 /dev/urandom >"$work/fw.bin"
publish "$work/fw.bin" --ver 3.1 --desc "cli test"

if [ "$mode" = wine ]; then
  prefix=$3
  winbin=$4
  start_board
  bash "$root/tests/support/wine-prefix.sh" "$prefix" "COM12=$work/tty" || exit 1
  WINEPREFIX=$prefix WINEDEBUG=-all "${VMC_WINE:-wine}" "$winbin/vmc-update.exe" --port COM12 \
    --server "127.0.0.1:$port" >"$work/out.txt" 2>&1
  status=$?
  tr -d '\r' <"$work/out.txt" >"$work/out.unix"
  cat "$work/out.unix"
  check "COM12 under Wine: exit 0" [ "$status" = 0 ]
  check "COM12 under Wine: flash equals the firmware" flash_matches "$work/fw.bin"
  check "COM12 under Wine: success line" grep -qx "Aktualizacja oprogramowania zakonczona sukcesem!" "$work/out.unix"
  finish
fi

run() { # OPTIONS... ; output to out.txt, status to $status
  "$bin/vmc-update-testseam" --port "$work/tty" --server "127.0.0.1:$port" "$@" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
}

# A whole update, output not on a terminal: plain lines, replacements repeated.
start_board --baud 115200
run
cat "$work/out.txt"
check "whole update: exit 0" [ "$status" = 0 ]
check "whole update: flash equals the firmware" flash_matches "$work/fw.bin"
expected="Wybrano $work/tty
Czekam na uruchomienie VMC...
Wykrywanie VMC... OK
Pobieranie aktualizacji z serwera...
Pobieranie aktualizacji z serwera... (#1)
Pobieranie aktualizacji z serwera... OK
FW version: 3.1
FW size: 20000 B
Kasowanie VMC...
Kasowanie VMC... OK
Programowanie VMC...
Programowanie VMC... 1%"
check "whole update: plain lines in order" [ "$(head -n 12 "$work/out.txt")" = "$expected" ]
check "whole update: last lines" [ "$(tail -n 2 "$work/out.txt")" = "Programowanie VMC... OK
Aktualizacja oprogramowania zakonczona sukcesem!" ]
check "whole update: no control characters" bash -c "! LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <'$work/out.txt')"

# A board that never answers, with the test build's lower try count.
start_board --fault silent
VMC_TEST_DETECTION_TRIES=3 run
check "silent board: exit 4" [ "$status" = 4 ]
check "silent board: lines" [ "$(tail -n 2 "$work/out.txt")" = "Brak odpowiedzi z urzadzenia
Wykrywanie VMC... BLAD!" ]

# A board that refuses a block.
start_board --fault nak=3
run --quiet
check "refused block: exit 7" [ "$status" = 7 ]
check "refused block: --quiet prints nothing" [ ! -s "$work/out.txt" ]

# A record that is not firmware: the board is left alone.
publish "$work/fw.bin" --type BOOT
start_board
run
check "not firmware: exit 5" [ "$status" = 5 ]
check "not firmware: nothing programmed" [ ! -e "$work/flash.bin" ]

# A port that cannot be opened, and a bad command line.
"$bin/vmc-update" --port "$work/no-such-tty" --server "127.0.0.1:$port" >/dev/null 2>&1
check "missing port: exit 3" [ $? = 3 ]
"$bin/vmc-update" --bogus >/dev/null 2>"$work/err.txt"
check "unknown option: exit 2" [ $? = 2 ]
check "unknown option: a message" grep -q "nieznana opcja" "$work/err.txt"
"$bin/vmc-update" --server "host:notaport" >/dev/null 2>&1
check "bad server: exit 2" [ $? = 2 ]

finish
