#!/usr/bin/env bash
# Takes docs/dialog.png: the dialog after a whole update, on a Wine desktop
# under Xvfb, cut to the desktop's 800x600.
#   screenshot.sh WIN32_BUILD_DIR NATIVE_BIN_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=$(cd "$1" && pwd)
shot=$(mktemp --suffix=.png)
trap 'rm -f "$shot"' EXIT
VMC_NATIVE_BIN_DIR=$2 VMC_WINE_PREFIX=$build/wineprefix VMC_SOURCE_DIR=$source_dir VMC_SCREENSHOT=$shot \
  bash "$source_dir/tests/win32/dialog-test.sh" whole-update \
  "$build/bin/vmc-updater.exe" "$build/bin/vmc-dialog-driver.exe"
/usr/bin/convert "$shot" -crop 800x600+0+0 +repage "$source_dir/docs/dialog.png"
echo "wrote $source_dir/docs/dialog.png"
