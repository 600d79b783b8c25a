#!/usr/bin/env bash
# Takes a picture of the dialog after a run: on a Wine desktop window of
# 800x600 under Xvfb, cut to that desktop, written to OUT.png.
#   screenshot.sh WIN_BUILD_DIR NATIVE_BIN_DIR OUT.png [SCENARIO]
# SCENARIO is one of dialog-test.sh's runs that end with the button reading
# "Zamknij": whole-update (the default), refused-block or report. The
# README's picture is docs/dialog.png: name it as OUT.png to refresh it.
# VMC_WINE names the Wine loader of that build ("wine" when not set).
#
# WIN_BUILD_DIR is a Windows test build (with vmc-dialog-driver.exe) and
# NATIVE_BIN_DIR the bin folder of a Linux build (vmc-boardsim and
# vmc-mkrecord): the README's "Testing" says how to make both.
#
# The programs run in a prefix of their own whose every program opens on the
# Wine desktop "vmc" (what `wine explorer /desktop=vmc,800x600` gives one
# program): the driver then sees the dialog's windows, and its output and the
# program's exit code stay those of plain Wine runs.
set -euo pipefail
if [ $# -lt 3 ] || [ $# -gt 4 ]; then
  echo "usage: screenshot.sh WIN_BUILD_DIR NATIVE_BIN_DIR OUT.png [SCENARIO]" >&2
  exit 2
fi
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
out=$3
scenario=${4:-whole-update}
case $scenario in
whole-update | refused-block | report) ;;
*) echo "screenshot.sh: no picture of scenario $scenario" >&2; exit 2 ;;
esac
wine=${VMC_WINE:-wine}
prefix=$build/wineprefix-desktop
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT

bash "$source_dir/tests/support/wine-prefix.sh" "$prefix"
if [ ! -f "$prefix/.vmc-desktop" ]; then
  export WINEPREFIX=$prefix WINEDEBUG=-all
  "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d vmc /f >/dev/null
  "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v vmc /d 800x600 /f >/dev/null
  wineserver -w
  touch "$prefix/.vmc-desktop"
fi

VMC_NATIVE_BIN_DIR=$native VMC_WINE_PREFIX=$prefix VMC_SOURCE_DIR=$source_dir VMC_SCREENSHOT=$shot \
  bash "$source_dir/tests/win32/dialog-test.sh" "$scenario" \
  "$build/bin/vmc-updater.exe" "$build/bin/vmc-dialog-driver.exe"
convert "$shot" -crop 800x600+0+0 +repage "$out"
echo "wrote $out"
