#!/usr/bin/env bash
# vmc-update against the simulated board and the nginx update server:
# exit codes, the flash written, plain-line output when not on a terminal, the
# screen a terminal is left with, Ctrl-C, closed pipes, ports that will not
# open, --identify, --file and --verify.
#   cli_test.sh BIN_DIR [wine PREFIX WIN_BIN_DIR]
# With "wine", the Windows console build runs under Wine with the board
# mapped as COM12, to show that ports past COM9 work.
set -uo pipefail
bin=$1
mode=${2:-native}
. "$(dirname "$0")/../support/testlib.sh"

# What a user's terminal shows at the end of a run: the run under a
# pseudo-terminal, its output replayed by screen.py.
on_terminal() { # COMMAND...
  script -qec "$*" /dev/null >"$work/typescript" 2>&1
  status=$?
  python3 "$root/tests/cli/screen.py" "$work/typescript" >"$work/screen.txt"
}

publish() { # FIRMWARE MKRECORD-OPTIONS...
  local fw=$1
  shift
  "$bin/vmc-mkrecord" "$@" -o "$work/records/default.txt" "$fw"
}

start_server
head -c 20000 /dev/urandom >"$work/fw.bin"
publish "$work/fw.bin" --ver 3.1 --desc "cli test"

# One grammar: a missing value, an unknown option and a stray word each end
# the run with the word named, before any port is touched.
check_grammar() { # LABEL PROGRAM...
  local label=$1 name message args
  shift
  while IFS='|' read -r name message args; do
    # shellcheck disable=SC2086 # the table's words, split as a shell would
    "$@" $args >/dev/null 2>"$work/err.txt"
    check "$label$name: exit 2" [ $? = 2 ]
    tr -d '\r' <"$work/err.txt" >"$work/err.unix"
    check "$label$name: the message" grep -qxF -- "$message" "$work/err.unix"
  done <<'EOF_TABLE'
missing value|vmc-update: brak wartosci opcji: --port|--quiet --port
value given to a switch|vmc-update: nieznana opcja: --quiet=1|--quiet=1
unknown letter among known ones|vmc-update: nieznana opcja: -x|-qx
stray word|vmc-update: nadmiarowy argument: COM1|--quiet COM1
a word after --|vmc-update: nadmiarowy argument: --quiet|-- --quiet
--server=VALUE|vmc-update: bledny adres serwera: host:notaport (oczekiwano HOST lub HOST:PORT)|--server=host:notaport
--format=VALUE|vmc-update: --format: hex, bin albo record, nie elf|--file x --format=elf
EOF_TABLE
}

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
  check_grammar "Wine: " env WINEPREFIX="$prefix" WINEDEBUG=-all "${VMC_WINE:-wine}" "$winbin/vmc-update.exe"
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
check "not firmware: nothing programmed" nothing_programmed
check "not firmware: the closing line names the type" \
  grep -qx 'vmc-update: rekord z serwera ma typ "BOOT", nie oprogramowanie (FW): serwer nie ma aktualizacji dla tego VMC; VMC nie byl programowany' "$work/err.txt"
publish "$work/fw.bin" --ver 3.1

# A bad command line.
"$bin/vmc-update" --bogus >/dev/null 2>"$work/err.txt"
check "unknown option: exit 2" [ $? = 2 ]
check "unknown option: a message" grep -q "nieznana opcja" "$work/err.txt"
"$bin/vmc-update" --server "host:notaport" >/dev/null 2>&1
check "bad server: exit 2" [ $? = 2 ]
check_grammar "" "$bin/vmc-update"

# A server that refuses connections and one that never answers, stopped with
# Ctrl-C during the download: stdout holds status lines only (none with
# --quiet), diagnostics go to stderr (none with --quiet).
python3 -c 'import socket, time
s = socket.socket(); s.bind(("127.0.0.1", 0)); s.listen(8)
print(s.getsockname()[1], flush=True); time.sleep(3600)' >"$work/silent.port" &
silent_pid=$!
at_exit 'kill "$silent_pid" 2>/dev/null; wait "$silent_pid" 2>/dev/null'
wait_for "$work/silent.port" .
silent_server=127.0.0.1:$(cat "$work/silent.port")
start_board
while IFS='|' read -r name server quiet; do
  interrupt_after 1.5 "$bin/vmc-update-testseam" --port "$work/tty" --server "$server" \
    $quiet >"$work/out.txt" 2>"$work/err.txt"
  check "$name: Ctrl-C ends with 130" [ $? = 130 ]
  check "$name: the closing line names the stage" \
    grep -qx "Przerwano na etapie: pobieranie aktualizacji z serwera. Port zamkniety." "$work/err.txt"
  if [ -n "$quiet" ]; then
    check "$name: stdout empty" [ ! -s "$work/out.txt" ]
    check "$name: no diagnostics" [ "$(wc -l <"$work/err.txt")" = 1 ]
  else
    check "$name: stdout has only status lines" bash -c "! grep -v -e '^Wybrano ' -e '^Czekam na uruchomienie VMC...$' \
      -e '^Wykrywanie VMC... OK$' -e '^Pobieranie aktualizacji z serwera...\( (#[0-9]*)\)\?$' '$work/out.txt'"
  fi
done <<EOF_TABLE
refusing server|127.0.0.1:1|
refusing server, --quiet|127.0.0.1:1|--quiet
silent server|$silent_server|
silent server, --quiet|$silent_server|--quiet
EOF_TABLE
interrupt_after 1.5 "$bin/vmc-update-testseam" --port "$work/tty" --server 127.0.0.1:1 \
  >/dev/null 2>"$work/err.txt"
check "refusing server: the diagnostic on stderr" grep -q "^connect failed with error: " "$work/err.txt"

# On a terminal the screen keeps one download line, whatever the diagnostics.
on_terminal timeout --foreground --preserve-status -s INT 1.5 "$bin/vmc-update-testseam" --port "$work/tty" --server 127.0.0.1:1
check "terminal, refusing server: exit 130" [ "$status" = 130 ]
check "terminal, refusing server: one download line on the screen" \
  [ "$(grep -c '^Pobieranie aktualizacji z serwera' "$work/screen.txt")" = 1 ]

# On a terminal, an unanswered block keeps its line, and no bar is left over.
start_board -v --fault nak=4
on_terminal "$bin/vmc-update-testseam" --port "$work/tty" --server "127.0.0.1:$port"
cat "$work/screen.txt"
check "terminal, refused block: exit 7" [ "$status" = 7 ]
check "terminal, refused block: the no-answer line stays" grep -qx "Brak odpowiedzi z urzadzenia." "$work/screen.txt"
check "terminal, refused block: the last lines" [ "$(tail -n 3 "$work/screen.txt")" = "Programowanie VMC... OK
Aktualizacja oprogramowania zakonczona bledem!
vmc-update: VMC nie potwierdzil ktoregos polecenia; moze miec niepelny obraz, uruchom ponownie" ]
check "terminal, refused block: no bar left" bash -c "! grep -q '\[[#.]*\]' '$work/screen.txt'"

# Ports that will not open: exit 3 and the reason.
"$bin/vmc-update-testseam" --port "$work/tty" --server "$silent_server" >/dev/null 2>&1 &
holder=$!
wait_for "$work/commands.txt" "^d$"
while IFS='|' read -r name port_arg reason; do
  "$bin/vmc-update" --port "$port_arg" --server "127.0.0.1:$port" >/dev/null 2>"$work/err.txt"
  check "$name: exit 3" [ $? = 3 ]
  check "$name: the reason" grep -q -- "$reason" "$work/err.txt"
done <<EOF_TABLE
missing port|$work/no-such-tty|No such file or directory
regular file|$work/fw.bin|to zwykly plik, nie port szeregowy
directory|$work|to katalog
/dev/null|/dev/null|to urzadzenie nie jest portem szeregowym
port held by another run|$work/tty|inny program trzyma ten port
EOF_TABLE
kill -INT "$holder"
wait "$holder"
check "the holding run: stopped with 130" [ $? = 130 ]
for own in /dev/tty '$(tty)'; do
  on_terminal "$bin/vmc-update" --port "$own" --server "127.0.0.1:$port"
  check "own terminal $own: exit 3" [ "$status" = 3 ]
  check "own terminal $own: the reason" grep -q "to terminal, w ktorym dziala vmc-update" "$work/screen.txt"
done

# The pty's settings are the same after a run, and after a stopped run.
for fault in none silent; do
  start_board $([ $fault = silent ] && echo --fault silent)
  stty -F "$work/tty" 9600 -echo icanon ixon
  before=$(stty -F "$work/tty" -g)
  interrupt_after 3 "$bin/vmc-update-testseam" --port "$work/tty" --server "127.0.0.1:$port" \
    >/dev/null 2>&1
  status=$?
  check "pty settings, fault $fault: the run ended as it should" [ "$status" = "$([ $fault = silent ] && echo 130 || echo 0)" ]
  check "pty settings, fault $fault: as before the run" [ "$(stty -F "$work/tty" -g)" = "$before" ]
done

# Piped into a reader that stops early: the board still gets the whole update.
start_board -v
"$bin/vmc-update-testseam" --port "$work/tty" --server "127.0.0.1:$port" | head -n 1 >/dev/null
check "closed pipe: exit 0" [ "${PIPESTATUS[0]}" = 0 ]
check "closed pipe: flash equals the firmware" flash_matches "$work/fw.bin"
check "closed pipe: exit command sent" board_got E

# Ctrl-C while the last block is answered: the exit command still goes out,
# and an acknowledged exit is a finished update.
head -c 300 /dev/urandom >"$work/small.bin"
start_board -v
"$bin/vmc-update-testseam" --port "$work/tty" --file "$work/small.bin" >/dev/null 2>"$work/err.txt" &
run_pid=$!
wait_for "$work/board.log" "B (block load"
kill -INT "$run_pid"
wait "$run_pid"
check "Ctrl-C at the end: exit 0" [ $? = 0 ]
check "Ctrl-C at the end: flash equals the firmware" flash_matches "$work/small.bin"

# --identify: the identity text alone on stdout; no programming command.
identity=$(head -c 59 /dev/urandom | od -An -tx1 -v | tr -d ' \n' | tr a-f A-F)
start_board -v --identity "$identity"
"$bin/vmc-update-testseam" --port "$work/tty" --identify >"$work/out.txt" 2>"$work/err.txt"
check "--identify: exit 0" [ $? = 0 ]
check "--identify: 05 and the first 58 identity bytes" [ "$(cat "$work/out.txt")" = "05${identity:0:116}" ]
check "--identify: no programming command" board_never_got e A H B E
start_board -v --identity "$identity"
"$bin/vmc-update-testseam" --port="$work/tty" --identify >"$work/out.txt" 2>"$work/err.txt"
check "--port=PORT --identify: exit 0" [ $? = 0 ]
check "--port=PORT --identify: the same identity as --port PORT" [ "$(cat "$work/out.txt")" = "05${identity:0:116}" ]
start_board --fault short-id
"$bin/vmc-update-testseam" --port "$work/tty" --identify >"$work/out.txt" 2>/dev/null
status=$?
check "--identify, short identity: exit 4, nothing on stdout" bash -c "[ $status = 4 ] && [ ! -s '$work/out.txt' ]"

# Ctrl-C while the run is being made ready (the --file file read, the ports
# picked): the run never starts programming, one board or the bench's run
# alike. The FIFO's writer opens once the program has opened it to read; the
# whole file is in the pipe before the stop, so no read waits and is cut short.
rm -f "$work/fifo"
mkfifo "$work/fifo"
for args in "" "--json"; do
  start_board -v
  # shellcheck disable=SC2086 # no word or one
  "$bin/vmc-update-testseam" --port "$work/tty" --file "$work/fifo" --format bin $args \
    >/dev/null 2>&1 &
  run_pid=$!
  exec 3>"$work/fifo"
  cat "$work/fw.bin" >&3
  exec 3>&-
  kill -INT "$run_pid"
  wait "$run_pid"
  check "Ctrl-C while the file is read${args:+ ($args)}: exit 130" [ $? = 130 ]
  check "Ctrl-C while the file is read${args:+ ($args)}: nothing programmed" board_never_got e A B E
done

# --file: raw binary, Intel HEX and a record program the image; a broken HEX
# file or a record whose sum is wrong never reach an erase.
intel_hex "$work/fw.bin" "$work/fw.hex"
"$bin/vmc-mkrecord" --ver 4.2 -o "$work/fw.rec" "$work/fw.bin"
sed '3s/^:\(..\)/:\1F/' "$work/fw.hex" >"$work/broken.hex"
sed 's/^SUM:./SUM:x/' "$work/fw.rec" >"$work/badsum.rec"
"$bin/vmc-mkrecord" --type NONE -o "$work/none.rec" "$work/fw.bin"
while read -r name file code; do
  start_board -v
  "$bin/vmc-update-testseam" --port "$work/tty" --file "$work/$file" >"$work/out.txt" 2>"$work/err.txt"
  check "--file $name: exit $code" [ $? = "$code" ]
  if [ "$code" = 0 ]; then
    check "--file $name: flash equals the image" flash_matches "$work/fw.bin"
    check "--file $name: the file line in place of the download" \
      grep -qx "Wczytywanie oprogramowania z pliku... OK" "$work/out.txt"
  else
    check "--file $name: nothing programmed" nothing_programmed
    check "--file $name: a closing line" [ -s "$work/err.txt" ]
  fi
done <<EOF_TABLE
raw fw.bin 0
hex fw.hex 0
record fw.rec 0
broken-hex broken.hex 6
wrong-sum badsum.rec 6
not-firmware none.rec 5
EOF_TABLE

# --verify: a good board passes; a board that stores one wrong byte is caught
# and left in its boot loader.
while IFS='|' read -r name fault code; do
  start_board -v $fault
  "$bin/vmc-update-testseam" --port "$work/tty" --file "$work/fw.bin" --verify >"$work/out.txt" 2>"$work/err.txt"
  check "--verify, $name: exit $code" [ $? = "$code" ]
done <<EOF_TABLE
good board||0
wrong byte|--fault=wrong-byte=5|9
EOF_TABLE
check "--verify, wrong byte: the verify line" grep -qx "Weryfikacja VMC... BLAD!" "$work/out.txt"
check "--verify, wrong byte: no exit command" board_never_got E
check "--verify, wrong byte: read back up to the bad block" \
  grep -q "g (block read, 512 bytes, memory F, at byte 0x000400)" "$work/board.log"

finish
