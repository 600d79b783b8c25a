#!/usr/bin/env bash
# The bytes on the serial line of two builds, compared: five runs of each
# build's vmc-update against its own vmc-boardsim, through a relay that
# records both directions, from a local nginx update server. It prints, for
# each run and each recording (what the host sent, what the board sent, the
# board's command log, its flash, the printed output), whether the two
# builds gave the same bytes; it passes or fails nothing.
#   compare_builds.sh BEFORE_BIN AFTER_BIN
# Each BIN is a build's bin folder (vmc-update, vmc-boardsim, vmc-mkrecord).
set -euo pipefail
[ $# = 2 ] || { echo "usage: $0 BEFORE_BIN AFTER_BIN" >&2; exit 2; }
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
server=
cleanup() {
  [ -n "$server" ] && bash "$root/server/run.sh" stop "$server" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

python3 - "$work/firmware.bin" <<'PY'
import random, sys
rng = random.Random(2027)
open(sys.argv[1], "wb").write(bytes(rng.getrandbits(8) for _ in range(48 * 1024 + 300)))
PY
mkdir -p "$work/records"
"$2/vmc-mkrecord" --ver 1.03 --desc "relay" -o "$work/records/default.txt" "$work/firmware.bin"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
server=$(bash "$root/server/run.sh" start "$port" "$work/records")

# name | board options | vmc-update options
runs=(
  "update||"
  "verify||--verify"
  "refused|--fault nak=3|"
  "identify||--identify"
  "not-boot-loader|--fault after-id=0D0D|"
)
# One run of one build: its recordings under OUT.
one_run() { # BIN OUT BOARD_OPTIONS UPDATE_OPTIONS
  local bin=$1 out=$2 board relay
  mkdir -p "$out"
  # shellcheck disable=SC2086
  "$bin/vmc-boardsim" --link "$out/board" --baud 115200 --flash-out "$out/flash" \
    --command-log "$out/commands" $3 2>/dev/null &
  board=$!
  for _ in $(seq 100); do [ -e "$out/board" ] && break; sleep 0.05; done
  python3 "$root/bench/relay/line_relay.py" "$out/board" "$out/host" "$out/line" &
  relay=$!
  for _ in $(seq 100); do [ -e "$out/host" ] && break; sleep 0.05; done
  # shellcheck disable=SC2086
  "$bin/vmc-update" --port "$out/host" --server "127.0.0.1:$port" $4 \
    >"$out/stdout" 2>"$out/stderr" || echo "exit $?" >>"$out/stdout"
  sleep 0.3
  kill "$relay" "$board"
  wait "$relay" "$board" 2>/dev/null || true
  # The printed output names the run's own folder: the same text for both.
  sed -i "s|$out|RUN|g" "$out/stdout" "$out/stderr"
}

printf '%-16s %-10s %s\n' RUN RECORDING "BEFORE = AFTER"
for row in "${runs[@]}"; do
  IFS='|' read -r name board_options update_options <<<"$row"
  one_run "$1" "$work/before/$name" "$board_options" "$update_options"
  one_run "$2" "$work/after/$name" "$board_options" "$update_options"
  for file in line.host line.board commands flash stdout stderr; do
    a=$work/before/$name/$file b=$work/after/$name/$file
    if [ ! -e "$a" ] && [ ! -e "$b" ]; then
      verdict="(neither has one)"
    elif cmp -s "$a" "$b"; then
      verdict="equal ($(stat -c %s "$a") bytes)"
    else
      verdict="DIFFERENT"
    fi
    printf '%-16s %-10s %s\n' "$name" "$file" "$verdict"
  done
done
