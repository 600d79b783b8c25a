# Sourced by the script tests that run vmc-boardsim and the nginx update
# server: a work folder, check with its tally, the board, the server, and
# cleaning up of all of it at exit. Needs $bin (the native programs) and
# $root (the source tree) set first.
work=$(mktemp -d)
fails=0
passes=0
server_prefix=
board_pid=

cleanup() {
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  [ -n "$server_prefix" ] && bash "$root/server/run.sh" stop "$server_prefix" >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

check() { # NAME CONDITION...
  local name=$1
  shift
  if "$@"; then
    passes=$((passes + 1))
    echo "ok: $name"
  else
    fails=$((fails + 1))
    echo "FAILED: $name"
  fi
}

# A fresh board on $work/tty, its flash in $work/flash.bin, its stderr in
# $work/board.log.
start_board() { # OPTIONS...
  [ -n "$board_pid" ] && kill "$board_pid" 2>/dev/null && wait "$board_pid" 2>/dev/null
  rm -f "$work/tty" "$work/flash.bin"
  "$bin/vmc-boardsim" --link "$work/tty" --flash-out "$work/flash.bin" "$@" 2>"$work/board.log" &
  board_pid=$!
  for _ in $(seq 100); do [ -e "$work/tty" ] && return; sleep 0.05; done
  echo "the simulated board did not start" >&2
  exit 1
}

# nginx serving $work/records on a free port, in $port.
start_server() {
  mkdir -p "$work/records"
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  server_prefix=$(bash "$root/server/run.sh" start "$port" "$work/records") || exit 1
}

flash_matches() { # FIRMWARE
  [ -f "$work/flash.bin" ] && cmp -s -n "$(stat -c %s "$1")" "$1" "$work/flash.bin"
}

# The tally line, and the script's status.
finish() {
  echo "$passes passed, $fails failed"
  [ "$fails" = 0 ]
  exit
}
