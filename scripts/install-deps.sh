#!/usr/bin/env bash
# Installs the Debian packages the project needs. Safe to run again: it only
# installs what is missing.
#   install-deps.sh           everything: the build, the tests (Windows builds
#                             and Wine among them), the demo, the packages and
#                             the benchmarks
#   install-deps.sh --linux   only what the Linux build and the demo need
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=; fi

# The Linux programs (scripts/build.sh, Release) and scripts/demo.sh: the
# compiler and CMake with Ninja, libcrypto, git for the build's commit,
# python3 for the demo's firmware image, nginx for its update server.
linux=(
  build-essential cmake ninja-build git libssl-dev python3 nginx-light
)
# The rest: the tests (GoogleTest, the fuzzers, clang-format, avrdude and
# the tools the script tests drive), the Windows builds and Wine with its
# display, the release packages and their checks (strace: what the release
# script hands its children), the benchmarks.
rest=(
  pkg-config googletest
  clang libclang-rt-14-dev
  g++-mingw-w64-i686 binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  wine wine32:i386 wine64 fonts-wine xvfb x11-utils imagemagick
  curl avrdude openssl xxd chromium
  tmux procps socat
  clang-format
  dpkg-dev file lintian man-db zip bash-completion
  python3-pefile osslsigncode strace
)

case ${1:-} in
--linux) packages=("${linux[@]}") ;;
"") packages=("${linux[@]}" "${rest[@]}") ;;
*) echo "usage: scripts/install-deps.sh [--linux]" >&2; exit 2 ;;
esac

# Only the packages that are missing are installed: naming the rest would
# upgrade them too, which the build does not need.
need=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || need+=("$p")
done
[ ${#need[@]} -eq 0 ] && exit 0

if [[ " ${need[*]} " == *:i386* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${need[@]}"
# nginx-light's package starts the system service; our tests run their own.
if [[ " ${need[*]} " == *" nginx-light "* ]]; then
  $SUDO systemctl disable --now nginx >/dev/null 2>&1 || $SUDO service nginx stop >/dev/null 2>&1 || true
fi
