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

# Some hosts run 64-bit user code only (a 32-bit execve fails with ENOEXEC).
# There the 32-bit Wine loader runs through qemu-user, registered for i386 ELF.
if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
  binfmt=/proc/sys/fs/binfmt_misc
  [ -e $binfmt/register ] || mount -t binfmt_misc binfmt_misc $binfmt 2>/dev/null || true
  if [ -x /usr/bin/qemu-i386-static ] && [ -w $binfmt/register ] && [ ! -e $binfmt/qemu-i386 ]; then
    printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
      >$binfmt/register
  fi
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then
    echo "$0: this host cannot run the 32-bit Wine loader" >&2
    exit 1
  fi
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
# Setting a prefix up runs all of Wine's installers, which takes many minutes
# where Wine runs under qemu; so a finished one is kept as a template on the
# machine, for this Wine version, and later prefixes are copies of it.
done_mark=$WINEPREFIX/.vmc-prefix-ready
template=${VMC_WINE_TEMPLATE:-/var/cache/vmc-updater/wineprefix-$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' _)}
if [ ! -f "$done_mark" ] && [ -f "$template/.vmc-prefix-ready" ]; then
  cp -a "$template/." "$WINEPREFIX/"
fi
if [ ! -f "$done_mark" ]; then
  # wineboot may return (even with an error) while its helpers still work:
  # the wineserver ends only when all of them have.
  WINEARCH=win32 wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  if [ ! -f "$WINEPREFIX/drive_c/windows/system32/kernel32.dll" ]; then
    echo "$0: Wine did not set up $WINEPREFIX" >&2
    exit 1
  fi
  # Set up once: Wine must not run its installers again at a later start.
  echo disable >"$WINEPREFIX/.update-timestamp"
  touch "$done_mark"
  if mkdir -p "$(dirname "$template")" 2>/dev/null && [ ! -e "$template" ]; then
    cp -a "$WINEPREFIX" "$template.tmp.$$" && mv -T "$template.tmp.$$" "$template" 2>/dev/null || rm -rf "$template.tmp.$$"
  fi
fi

# The map goes straight into the registry file while no wineserver holds it:
# starting a Wine session only to run regedit costs minutes on slow hosts.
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
