#!/usr/bin/env bash
# vmc-update on real terminals of given widths (tmux panes), as an operator
# sees them: a whole update at 48 and 24 columns, and with the width changed
# during the run, leaves one progress line and the closing lines; the bar
# follows --verify's read-back; a silent board's wait shows time passing and
# what is left; --max-time ends a run that has not begun programming, with
# the code of the stage it was in, and lets a board that starts late but in
# time be programmed.
#   terminal_screen.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"
command -v tmux >/dev/null || skip "tmux is not installed"

# One tmux server of the test's own; each run in a pane of its own session,
# the one before it closed.
tmux_socket=vmc-test-$$
session=0
at_exit "tmux -L $tmux_socket kill-server 2>/dev/null"
pane() { # COMMAND ARGS...: a tmux command on the pane of the last run
  local command=$1
  shift
  tmux -L "$tmux_socket" "$command" -t "run$session" "$@"
}
in_pane() { # WIDTH COMMAND...: starts the command in a pane WIDTH columns wide
  local width=$1
  shift
  rm -f "$work/exit"
  [ "$session" = 0 ] || pane kill-session
  session=$((session + 1))
  tmux -L "$tmux_socket" new-session -d -s "run$session" -x "$width" -y 30 \
    "$* ; echo \$? >$work/exit.tmp; mv $work/exit.tmp $work/exit; sleep 600"
}
pane_ended() { # [SECONDS]: waits for the command to end; its code in $status
  local i
  for ((i = 0; i < ${1:-120} * 10; i++)); do
    [ -s "$work/exit" ] && break
    sleep 0.1
  done
  status=$(cat "$work/exit" 2>/dev/null || echo none)
}
# The screen as it stands, with the scrollback: rows as shown, or (joined)
# each line the program wrote whole, however many rows it took.
rows() { pane capture-pane -p -S - | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
lines() { pane capture-pane -p -J -S - | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}'; }
blocks_written() { grep -c '^B' "$work/commands.txt" 2>/dev/null; }
wait_blocks() { # N: until the board has taken N blocks
  local i
  for ((i = 0; i < 600; i++)); do
    [ "$(blocks_written)" -ge "$1" ] && return 0
    sleep 0.05
  done
}

start_server
# 128 blocks, at 115200 baud some 6 s of programming.
head -c 65536 /dev/urandom >"$work/fw.bin"
"$bin/vmc-mkrecord" --ver 3.1 --desc "terminal test" -o "$work/records/default.txt" "$work/fw.bin"
update="$bin/vmc-update --port $work/tty --server 127.0.0.1:$port"

# --- Widths ----------------------------------------------------------------------
# Each row: the pane's width at the start, and the width it is given once
# 40 blocks are written (none: unchanged).
while IFS='|' read -r name width resized; do
  start_board --baud 115200
  in_pane "$width" "$update"
  if [ -n "$resized" ]; then
    wait_blocks 40
    pane resize-window -x "$resized"
  fi
  pane_ended
  lines >"$work/lines.txt"
  rows >"$work/rows.txt"
  cat "$work/rows.txt"
  check "$name: exit 0" [ "$status" = 0 ]
  check "$name: the flash holds the image" flash_matches "$work/fw.bin"
  check "$name: one programming line" [ "$(grep -c 'Programowanie VMC' "$work/lines.txt")" = 1 ]
  check "$name: no bar left" bash -c "! grep -q '\[[#.]*\]' '$work/rows.txt'"
  check_eq "$name: the closing lines" "Kasowanie VMC... OK
Programowanie VMC... OK
Aktualizacja oprogramowania zakonczona sukcesem!" "$(tail -n 3 "$work/lines.txt")"
done <<EOF_TABLE
48 columns|48|
24 columns|24|
48 columns, narrowed to 24 while programming|48|24
24 columns, widened to 60 while programming|24|60
EOF_TABLE

# --verify: the read-back has the programming's bar under its line.
start_board --baud 115200
in_pane 48 "$update --verify"
for _ in $(seq 600); do [ "$(grep -c '^g' "$work/commands.txt")" -ge 30 ] && break; sleep 0.05; done
rows >"$work/rows.txt"
pane_ended
check "--verify: a bar under the read-back's line" \
  bash -c "grep -A1 -x 'Weryfikacja VMC\.\.\.' '$work/rows.txt' | grep -q '^\[#\+\.*\] *[0-9]\+%'"
check "--verify: exit 0" [ "$status" = 0 ]
rows >"$work/rows.txt"
check "--verify: no bar left" bash -c "! grep -q '\[[#.]*\]' '$work/rows.txt'"

# --- Waits -----------------------------------------------------------------------
# A silent board: the row under the status lines counts the wait and says
# what is left at most (10000 tries of 40 ms); Ctrl-C ends it.
start_board --fault silent
in_pane 48 "$update"
sleep 3
rows >"$work/first.txt"
sleep 3
rows >"$work/second.txt"
cat "$work/second.txt"
check "silent board: the screen changes as the wait goes on" bash -c "! cmp -s '$work/first.txt' '$work/second.txt'"
check "silent board: the status line as it was" grep -qx 'Czekam na uruchomienie VMC\.\.\.' "$work/second.txt"
check "silent board: time waited and left, and Ctrl-C" \
  grep -qx 'czekam [0-9]\+ s, zostalo do [0-9]\+ s; Ctrl-C przerywa' "$work/second.txt"
left=$(sed -n 's/.*zostalo do \([0-9]*\) s.*/\1/p' "$work/second.txt")
check "silent board: what is left is under the 402 s of all the tries ($left s)" between 380 "$left" 400
pane send-keys C-c
pane_ended 10
check "silent board: Ctrl-C, exit 130" [ "$status" = 130 ]

# An unreachable server: the attempt and why it failed, in Polish, beside
# the HTTP client's own line.
start_board
in_pane 80 "$bin/vmc-update --port $work/tty --server 127.0.0.1:1"
sleep 4
rows >"$work/rows.txt"
cat "$work/rows.txt"
check "refusing server: the client's diagnostic" grep -q '^connect failed with error: ' "$work/rows.txt"
check "refusing server: attempt, reason, time and Ctrl-C" \
  grep -qx 'proba [0-9]\+: brak polaczenia; czekam [0-9]\+ s; Ctrl-C przerywa' "$work/rows.txt"
pane send-keys C-c
pane_ended 10
check "refusing server: Ctrl-C, exit 130" [ "$status" = 130 ]

# The event stream gets the waits as events of their own, never the row.
start_board
"$bin/vmc-update" --port "$work/tty" --server 127.0.0.1:1 --max-time 4 --json >"$work/events.txt" 2>/dev/null
status=$?
check "--json, refusing server: exit 10" [ "$status" = 10 ]
check "--json, refusing server: waiting events, with the attempt, its reason and what is left" \
  grep -q '"event":"waiting",.*"for":"server","waited_ms":[0-9]*,"left_ms":[0-9]*,"attempts":[1-9][0-9]*,"reason":"no_connection","http_status":null}' "$work/events.txt"
check "--json, refusing server: the result names the outcome" grep -q '"outcome":"download_timed_out","exit_code":10,"stage":"downloading"' "$work/events.txt"
check "--json: no row drawn into the stream" bash -c "! grep -q 'Ctrl-C' '$work/events.txt'"

# --- --max-time ------------------------------------------------------------------
# Each row: the board's options, the server, --max-time, the exit code,
# the least and most seconds the run may take, and its closing line.
while IFS='|' read -r name board server seconds code least most closing; do
  # shellcheck disable=SC2086 # the row's options
  start_board $board
  started=$SECONDS
  "$bin/vmc-update" --port "$work/tty" --server "$server" --max-time "$seconds" \
    >"$work/out.txt" 2>"$work/err.txt"
  status=$?
  took=$((SECONDS - started))
  check "--max-time, $name: exit $code" [ "$status" = "$code" ]
  check "--max-time, $name: ended after $least to $most s ($took s)" between "$least" "$took" "$most"
  check "--max-time, $name: the closing line" grep -q "^vmc-update: minal czas --max-time ([0-9]* s): $closing" "$work/err.txt"
  check "--max-time, $name: nothing but detection bytes sent" board_never_got e B E
done <<EOF_TABLE
silent board|--fault silent|127.0.0.1:$port|3|4|2|8|VMC nie odpowiedzial na porcie
refusing server||127.0.0.1:1|8|10|7|14|serwer nie dal poprawnego rekordu
EOF_TABLE
check "--max-time: a number of seconds is asked for" bash -c "'$bin/vmc-update' --max-time 0 2>&1 >/dev/null | grep -q 'liczba sekund od 1 do 86400'"

# A board that starts 4 s late is in time for --max-time 8, and its
# programming is not cut short when the 8 s pass. Until then the port is a
# pseudo-terminal whose bytes go nowhere, then a relay to the board.
start_board --baud 115200
printf '%s\n' "timeout 4 cat >/dev/null; exec socat - FILE:$work/tty,raw,echo=0" >"$work/late.sh"
socat PTY,link="$work/late",raw,echo=0 EXEC:"bash $work/late.sh" 2>/dev/null &
relay=$!
at_exit "kill $relay 2>/dev/null"
for _ in $(seq 100); do [ -e "$work/late" ] && break; sleep 0.05; done
started=$SECONDS
"$bin/vmc-update" --port "$work/late" --server "127.0.0.1:$port" --max-time 8 \
  >"$work/out.txt" 2>"$work/err.txt"
status=$?
took=$((SECONDS - started))
check "--max-time 8, a board 4 s late: exit 0" [ "$status" = 0 ]
check "--max-time 8, a board 4 s late: programmed past the 8 s ($took s)" between 8 "$took" 60
check "--max-time 8, a board 4 s late: the flash holds the image" flash_matches "$work/fw.bin"

finish
