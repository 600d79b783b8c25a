#!/usr/bin/env bash
# Takes docs/dialog.png: the dialog after a whole update, on a Wine desktop
# window of 800x600 under Xvfb, cut to that desktop.
#   screenshot.sh WIN_BUILD_DIR NATIVE_BIN_DIR
# VMC_WINE names the Wine loader of that build ("wine" when not set).
#
# The programs run in a prefix of their own whose every program opens on the
# Wine desktop "vmc" (what `wine explorer /desktop=vmc,800x600` gives one
# program): the driver then sees the dialog's windows, and its output and the
# program's exit code stay those of plain Wine runs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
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
  bash "$source_dir/tests/win32/dialog-test.sh" whole-update \
  "$build/bin/vmc-updater.exe" "$build/bin/vmc-dialog-driver.exe"
mkdir -p "$source_dir/docs"
convert "$shot" -crop 800x600+0+0 +repage "$source_dir/docs/dialog.png"
echo "wrote $source_dir/docs/dialog.png"
