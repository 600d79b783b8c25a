#!/usr/bin/env bash
# vmc-update against boards that misbehave on the line: one table of whole
# runs, each with its exit code, last status line, what the board was sent
# and a time bound. The bounds are loose on purpose: they tell a stop that
# works from one that hangs, on a busy machine as on an idle one.
#   hostile_line.sh BIN_DIR [wine PREFIX WIN_BIN_DIR]
# With "wine", the Windows console build runs the rows that Wine can show,
# with the board mapped as COM5.
set -uo pipefail
bin=$1
mode=${2:-native}
. "$(dirname "$0")/../support/testlib.sh"

start_server
head -c 20000 /dev/urandom >"$work/fw.bin"
head -c 1500 /dev/urandom >"$work/small.bin" # e, A, three blocks (commands 3 to 5), E
head -c 60000 /dev/urandom >"$work/large.bin"
"$bin/vmc-mkrecord" -o "$work/records/default.txt" "$work/fw.bin"

if [ "$mode" = wine ]; then
  prefix=$3
  winbin=$4
  bash "$root/tests/support/wine-prefix.sh" "$prefix" "COM5=$work/tty" || exit 1
  program=("${VMC_WINE:-wine}" "$winbin/vmc-update.exe")
  port_arg=COM5
  export WINEPREFIX=$prefix WINEDEBUG=-all
else
  program=("$bin/vmc-update-testseam")
  port_arg=$work/tty
fi

# The run may end before the board has read the last bytes it was sent (a
# device that is not a boot loader is left at once): wait until the board's
# command log holds something and stops growing, for 5 s at most.
commands_settled() {
  local size=-1 now i
  for ((i = 0; i < 50; i++)); do
    now=$(stat -c %s "$work/commands.txt" 2>/dev/null || echo 0)
    [ "$now" != 0 ] && [ "$now" = "$size" ] && return 0
    size=$now
    sleep 0.1
  done
}
# Every line of the board's command log is a detection byte.
only_detection() { commands_settled; [ -s "$work/commands.txt" ] && ! grep -qvx d "$work/commands.txt"; }
# ...and the closing line says the device is not a boot loader.
not_boot_loader() { only_detection && grep -q "nie jest programem ladujacym VMC" "$work/err.txt"; }
# ...and no board was taken on it. A traffic device's frames stand in for an
# identity only when they come without a gap over 20 ms, which a busy
# machine does not promise the simulator: the run may end as one that gave
# an incomplete identity instead. That it is refused as no boot loader is
# checked on a line in memory (tests/update, HostileServersAndBoards). With
# a file, its last status line is one of those two runs' too.
no_board_taken() {
  only_detection &&
    grep -qE "nie jest programem ladujacym VMC|podal niepelna identyfikacje" "$work/err.txt" &&
    { [ $# = 0 ] || tail -n 1 "$1" | grep -qxE 'Wykrywanie VMC\.\.\. BLAD!|Brak odpowiedzi z urzadzenia'; }
}
# The board was sent its exit command, and the image is in its flash.
finished_with() { board_got E && flash_matches "$1"; }
no_exit_command() { board_never_got E; }
no_answer_lines() { ! grep -q "Brak odpowiedzi" "$work/out.txt"; }
# The board took the erase, the address and two blocks, then no more.
stuck_after_two_blocks() {
  [ "$(grep -cx 'B 020046' "$work/commands.txt")" = 2 ] && board_got e && board_got A &&
    board_never_got E
}
# The whole image went out and was being read back: no exit command.
stopped_reading_back() { board_got g && [ "$(grep -c '^B ' "$work/commands.txt")" -ge 1 ] && no_exit_command; }

# Runs one row: the board with its options, vmc-update with its own, and
# optionally a signal once the board's log shows a text; then checks the
# exit code, the last status line (a pattern), the board (a command) and
# how long the run took after the signal, or in all.
row() { # NAME|BOARD OPTIONS|UPDATE OPTIONS|SIGNAL|WHEN|EXIT|LAST LINE|BOARD CHECK|SECONDS
  local name=$1 board_opts=$2 update_opts=$3 signal=$4 when=$5 want=$6 last=$7 board_check=$8 bound=$9
  local before= after= start end pid
  [ "$update_opts" = - ] && update_opts=
  # shellcheck disable=SC2086 # options are split on purpose
  start_board -v $board_opts
  [ "$mode" = native ] && before=$(stty -F "$work/tty" -g)
  start=$(date +%s%N)
  # shellcheck disable=SC2086
  "${program[@]}" --port "$port_arg" --server "127.0.0.1:$port" $update_opts \
    >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  if [ "$signal" != - ]; then
    if wait_for "$work/board.log" "$when"; then
      start=$(date +%s%N)
      kill -"$signal" "$pid"
    else
      echo "the board never showed '$when'"
    fi
  fi
  wait "$pid"
  local status=$?
  end=$(date +%s%N)
  tr -d '\r' <"$work/out.txt" >"$work/out.unix"
  mv "$work/out.unix" "$work/out.txt"
  check "$name: exit $want" [ "$status" = "$want" ]
  [ "$last" = - ] || check "$name: last status line" grep -Eq "$last" <(tail -n 1 "$work/out.txt")
  check "$name: the board: $board_check" $board_check
  check "$name: within $bound s" [ $(((end - start) / 1000000)) -lt $((bound * 1000)) ]
  if [ "$mode" = native ]; then
    after=$(stty -F "$work/tty" -g 2>/dev/null)
    check "$name: port settings put back" [ "$after" = "$before" ]
  fi
  if [ "$status" != "$want" ]; then
    echo "--- output"; cat "$work/out.txt" "$work/err.txt"; echo "--- board"; tail -n 20 "$work/board.log"
  fi
}

# Rows for both builds; "-" is an empty column. A stuck board takes no more
# bytes after its second block (command 4); the run is stopped while it waits
# on it.
# Windows ends the waiting read at once; Wine lets it run to its 4 s time-out
# (tests/support/wine_differences.h), so there the bound is 5 s.
stop_bound=2
[ "$mode" = wine ] && stop_bound=5
while IFS='|' read -r name board_opts update_opts signal when want last board_check bound; do
  row "$name" "$board_opts" "$update_opts" "$signal" "$when" "$want" "$last" "$board_check" "$bound"
done <<EOF_TABLE
stuck board, Ctrl-C|--fault stop-reading=4|-|INT|at byte 0x000200|130|^Programowanie VMC|stuck_after_two_blocks|$stop_bound
traffic device|--fault traffic=10|-|-|-|4|-|no_board_taken $work/out.txt|10
traffic device, --identify|--fault traffic=10|--identify|-|-|4|-|no_board_taken|10
EOF_TABLE

if [ "$mode" = wine ]; then
  finish
fi

while IFS='|' read -r name board_opts update_opts signal when want last board_check bound; do
  row "$name" "$board_opts" "$update_opts" "$signal" "$when" "$want" "$last" "$board_check" "$bound"
done <<EOF_TABLE
detection answered 60 ms late|--fault slow-detect=60|-|-|-|0|sukcesem!$|no_answer_lines|30
CR noise after the identity|--fault cr-noise=3|--file $work/small.bin|-|-|4|^Wykrywanie VMC\.\.\. BLAD!$|not_boot_loader|10
read-back refused|--fault refuse-read|--verify|-|-|9|bledem!$|no_exit_command|10
read-back never answered, Ctrl-C|--fault silent-read|--verify|INT|g (block read|130|^Weryfikacja VMC\.\.\.$|stopped_reading_back|2
terminal lost while detecting|--fault silent|-|HUP|d (detection)|130|^Czekam na uruchomienie VMC\.\.\.$|only_detection|2
terminal lost while programming|--baud 115200|--file $work/large.bin|HUP|at byte 0x002000|0|sukcesem!$|finished_with $work/large.bin|30
EOF_TABLE

# Line noise from the first block on, and the last block refused: the noise
# may pass for an answer now and then, but no run may end in success.
wrong=0
for i in $(seq 10); do
  start_board -v --fault cr-noise=3:3 --fault nak=5
  "${program[@]}" --port "$port_arg" --file "$work/small.bin" >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  if [ "$status" = 0 ] || grep -q sukcesem "$work/out.txt" || [ "$status" != 7 ]; then
    wrong=$((wrong + 1))
    echo "run $i: exit $status"
    cat "$work/out.txt"
  fi
done
check "CR noise and the last block refused: 10 runs, each exit 7, none a success" [ "$wrong" = 0 ]

finish
