#!/usr/bin/env bash
# Prepares a Wine prefix for the Windows tests and maps serial ports into it.
#
#   wine-prefix.sh PREFIX [COMn=/path/to/tty ...]
#   WINEPREFIX=PREFIX wine-prefix.sh [COMn=/path/to/tty ...]
#
# The prefix is created once (a later call reuses it). Every call rewrites the
# port map under HKLM\Software\Wine\Ports: each COMn=path given becomes that
# port, and COM1..COM8 not given are set to "" so that Wine does not offer the
# machine's own serial devices there (an empty value hides a port). Then the
# wineserver is stopped so that the next program starts one that reads the
# new map.
set -euo pipefail

if [ $# -gt 0 ] && [[ $1 != *=* ]]; then
  export WINEPREFIX=$1
  shift
fi
if [ -z "${WINEPREFIX:-}" ]; then
  echo "usage: $0 PREFIX [COMn=/path ...]  (or WINEPREFIX in the environment)" >&2
  exit 2
fi
case $WINEPREFIX in /*) ;; *) WINEPREFIX=$PWD/$WINEPREFIX ;; esac
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installer prompts: the tests need neither.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=;winemenubuilder.exe=d}
unset DISPLAY

# VMC_WINE names the loader of the build under test: Debian's wine wrapper
# for the 32-bit programs, /usr/lib/wine/wine64 for the 64-bit test build. A
# 64-bit prefix is made by wine64 alone, so that nothing on that path needs
# the 32-bit loader (the wrapper would pick it whenever it is installed).
loader=${VMC_WINE:-wine}
case $loader in
*wine64) export WINEARCH=win64 WINELOADER=$loader ;;
*) export WINEARCH=win32 ;;
esac
if ! "$loader" --version >/dev/null 2>&1; then
  echo "$0: $loader does not run on this host" >&2
  exit 1
fi

declare -A ports=()
for arg in "$@"; do
  name=${arg%%=*}
  path=${arg#*=}
  if ! [[ $name =~ ^COM[1-9][0-9]*$ ]] || [ "$name" = "$arg" ]; then
    echo "$0: expected COMn=/path, got '$arg'" >&2
    exit 2
  fi
  case $path in /*) ;; *) path=$PWD/$path ;; esac
  ports[$name]=$path
done
for n in 1 2 3 4 5 6 7 8; do
  [ -n "${ports[COM$n]+set}" ] || ports[COM$n]=""
done

# One writer at a time: two tests may prepare the same prefix together.
mkdir -p "$WINEPREFIX"
exec 9>"$WINEPREFIX.lock"
flock 9

# Made once; a prefix whose first set-up did not finish is set up again.
done_mark=$WINEPREFIX/.vmc-prefix-ready
if [ -s "$done_mark" ] && ! grep -qx "$WINEARCH" "$done_mark"; then
  echo "$0: $WINEPREFIX was made for $(cat "$done_mark"), not $WINEARCH" >&2
  exit 1
fi
if [ ! -f "$done_mark" ]; then
  # wineboot may return (even with an error) while its helpers still work:
  # the wineserver ends only when all of them have. Where 32-bit code cannot
  # run, its try at the 32-bit half of a 64-bit prefix fails (syswow64
  # rundll32.exe, c0000135) and that half stays empty: 64-bit programs need
  # none of it.
  "$loader" wineboot.exe -i >"$WINEPREFIX.setup.log" 2>&1 || true
  wineserver -w
  if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
    echo "$0: Wine did not set up $WINEPREFIX:" >&2
    tail -20 "$WINEPREFIX.setup.log" >&2
    exit 1
  fi
  # Set up once: Wine must not run its installers again at a later start.
  echo disable >"$WINEPREFIX/.update-timestamp"
  echo "$WINEARCH" >"$done_mark"
fi

# Wine takes the TrueType fonts of fonts-wine only from the prefix's Fonts
# folder here: Marlett draws the caption's buttons, and Tahoma is the dialog
# font ("MS Shell Dlg") as on Windows, so that texts fit their controls.
for font in marlett.ttf tahoma.ttf tahomabd.ttf; do
  if [ -f "/usr/share/wine/fonts/$font" ] && [ ! -f "$WINEPREFIX/drive_c/windows/Fonts/$font" ]; then
    cp "/usr/share/wine/fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/"
  fi
done

# The map goes straight into the registry file while no wineserver holds it:
# a Wine session only to run regedit would cost more than the whole edit.
wineserver -k >/dev/null 2>&1 || true
wineserver -w
map=""
for name in $(printf '%s\n' "${!ports[@]}" | sort -V); do
  value=${ports[$name]//\\/\\\\}
  value=${value//\"/\\\"}
  map+="\"$name\"=\"$value\""$'\n'
done
PORT_MAP=$map python3 - "$WINEPREFIX/system.reg" <<'PY'
import os, sys
path = sys.argv[1]
with open(path, encoding="utf-8", newline="") as f:
    lines = f.read().split("\n")
out, skipping = [], False
for line in lines:
    if line.startswith("["):
        skipping = line.split("]")[0] == "[Software\\\\Wine\\\\Ports"
    if not skipping:
        out.append(line)
while out and out[-1] == "":
    out.pop()
out += ["", "[Software\\\\Wine\\\\Ports]"] + os.environ["PORT_MAP"].rstrip("\n").split("\n") + [""]
tmp = path + ".new"
with open(tmp, "w", encoding="utf-8", newline="") as f:
    f.write("\n".join(out))
os.replace(tmp, path)
PY
