#!/usr/bin/env bash
# Runs a test program with a pair of connected ptys as VMC_PORT_A / VMC_PORT_B.
# With --wine PREFIX the pair is mapped into that Wine prefix as COM3 and COM4
# and the program runs under Wine.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prefix=
if [ "${1:-}" = --wine ]; then prefix=$2; shift 2; fi
dir=$(mktemp -d)
python3 "$here/ptypair.py" "$dir/a" "$dir/b" &
pair=$!
# Under Wine the wineserver holds the ports, and a pty can become its
# controlling terminal: it is stopped before the pair goes, or the hang-up
# makes it dump all its objects into the test's output.
stop_wine() { [ -z "$prefix" ] || WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true; }
trap 'stop_wine; kill $pair 2>/dev/null; wait $pair 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do [ -e "$dir/b" ] && break; sleep 0.1; done
if [ -n "$prefix" ]; then
  bash "$here/../support/wine-prefix.sh" "$prefix" "COM3=$dir/a" "COM4=$dir/b"
  WINEPREFIX=$prefix VMC_PORT_A=COM3 VMC_PORT_B=COM4 WINEDEBUG=-all "${VMC_WINE:-wine}" "$@"
else
  VMC_PORT_A=$dir/a VMC_PORT_B=$dir/b "$@"
fi
