#!/usr/bin/env bash
# Makes the release artefacts in one command, into dist/:
#   vmc-updater_VERSION-1_ARCH.deb   the Linux programs, manual pages and
#                                    completion (CPack), checked by lintian
#   vmc-updater-VERSION-win32.zip    the Windows programs, README.txt and
#                                    SHA256SUMS.txt; its own sum beside it
#   scripts/package.sh [--deb-only | --zip-only] [CMAKE-OPTIONS...]
# CMAKE-OPTIONS go to both configure steps (e.g. -DVMC_UPDATE_HOST=...,
# -DVMC_UPDATE_PUBKEY=...). Installs what is missing; builds in
# build/package-deb and build/package-win32.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
deb=1 zip=1
case ${1:-} in
--deb-only) zip=0; shift ;;
--zip-only) deb=0; shift ;;
esac
bash scripts/install-deps.sh
mkdir -p dist
jobs=$(nproc)
version=$(sed -n 's/^project(vmc_updater VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)

if [ $deb = 1 ]; then
  build=build/package-deb
  # Debian's build flags (hardening among them) and the installed layout.
  flags() { dpkg-buildflags --get "$1"; }
  cmake -S . -B $build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_C_FLAGS="$(flags CFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_CXX_FLAGS="$(flags CXXFLAGS) $(flags CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" "$@" >/dev/null
  cmake --build $build -j "$jobs" >/dev/null
  rm -rf $build/packages
  (cd $build && cpack -G DEB >/dev/null)
  package=$(ls $build/packages/vmc-updater_*.deb)
  cp "$package" dist/
  package=dist/$(basename "$package")
  # Errors fail the script; warnings and notes are shown.
  lintian --fail-on error --no-tag-display-limit "$package" || {
    echo "lintian found errors in $package" >&2
    exit 1
  }
  echo "$root/$package"
fi

if [ $zip = 1 ]; then
  build=build/package-win32
  cmake -S . -B $build -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake "$@" >/dev/null
  cmake --build $build -j "$jobs" >/dev/null
  name=vmc-updater-$version-win32
  stage=$build/stage
  rm -rf "$stage"
  # Stripped of symbols, as the Debian package's programs are.
  cmake --install $build --prefix "$stage/$name" --strip >/dev/null
  (
    cd "$stage/$name"
    # Plain text as Windows' own editors expect it: CR LF line ends.
    sed -i 's/$/\r/' README.txt
    sha256sum vmc-updater.exe vmc-update.exe vmc-mkrecord.exe README.txt >SHA256SUMS.txt
    # The files carry the commit's time, so that the same commit makes the
    # same archive.
    stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
    touch -d "@$stamp" . ./*
  )
  rm -f "dist/$name.zip"
  (cd "$stage" && TZ=UTC zip -q -X -r "$root/dist/$name.zip" "$name")
  (cd dist && sha256sum "$name.zip" >"$name.zip.sha256")
  echo "$root/dist/$name.zip"
fi
