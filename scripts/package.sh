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
#
# The Windows programs are Authenticode-signed (osslsigncode) when a
# code-signing key is given in the environment:
#   VMC_SIGN_PKCS12=FILE              the key and its certificates in a PKCS#12 file
#   VMC_SIGN_CERT=FILE VMC_SIGN_KEY=FILE   or PEM certificates (chain) and key
#   VMC_SIGN_PASSWORD                 the password of either, when it has one
#   VMC_SIGN_TIMESTAMP_URL=URL        an RFC 3161 time-stamp server (optional),
#                                     one that needs no account
# Without a key they stay unsigned, and one line says so.
set -euo pipefail
# The password and the time-stamp server stay with this shell: read once and
# taken out of the environment before any other program starts, so that no
# child (cmake, the compiler, git, strip...) is ever given them.
sign_password=${VMC_SIGN_PASSWORD:-}
timestamp_url=${VMC_SIGN_TIMESTAMP_URL:-}
unset VMC_SIGN_PASSWORD VMC_SIGN_TIMESTAMP_URL
# The signing files as the caller named them, before the folder changes.
for setting in VMC_SIGN_PKCS12 VMC_SIGN_CERT VMC_SIGN_KEY; do
  [ -z "${!setting:-}" ] || declare "$setting=$(realpath -m -- "${!setting}")"
done
cd "$(dirname "$0")/.."
root=$PWD
deb=1 zip=1
case ${1:-} in
--deb-only) zip=0; shift ;;
--zip-only) deb=0; shift ;;
esac
# osslsigncode takes the time-stamp server on its command line only, where
# every local user can read it (ps): a URL with an account in it
# (user:password@host) is refused, before anything is built, and shown with
# the account masked. There is no other way to give osslsigncode an account.
if [ $zip = 1 ] && [ -n "$timestamp_url" ]; then
  scheme='' rest=$timestamp_url
  if [[ $rest == *://* ]]; then scheme=${rest%%://*}:// rest=${rest#*://}; fi
  authority=${rest%%[/?#]*}
  if [[ $authority == *@* ]]; then
    echo "VMC_SIGN_TIMESTAMP_URL names an account (${scheme}***@${authority##*@}): osslsigncode would" \
      "take it on its command line, which every local user can read; give a time-stamp server" \
      "that needs no account" >&2
    exit 2
  fi
fi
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

# Which key signs the Windows programs: osslsigncode's options in $signing,
# none when no key is given. Checked before anything is built.
signing=()
name=vmc-updater-$version-win32
if [ $zip = 1 ]; then
  # A failed run leaves no zip behind that an earlier run made.
  rm -f "dist/$name.zip" "dist/$name.zip.sha256"
  if [ -n "${VMC_SIGN_PKCS12:-}" ]; then
    if [ -n "${VMC_SIGN_CERT:-}${VMC_SIGN_KEY:-}" ]; then
      echo "give VMC_SIGN_PKCS12, or VMC_SIGN_CERT and VMC_SIGN_KEY, not both" >&2
      exit 2
    fi
    signing=(-pkcs12 "$VMC_SIGN_PKCS12")
  elif [ -n "${VMC_SIGN_CERT:-}${VMC_SIGN_KEY:-}" ]; then
    if [ -z "${VMC_SIGN_CERT:-}" ] || [ -z "${VMC_SIGN_KEY:-}" ]; then
      echo "VMC_SIGN_CERT and VMC_SIGN_KEY go together: the certificate and its private key" >&2
      exit 2
    fi
    signing=(-certs "$VMC_SIGN_CERT" -key "$VMC_SIGN_KEY")
  fi
  for file in "${VMC_SIGN_PKCS12:-}" "${VMC_SIGN_CERT:-}" "${VMC_SIGN_KEY:-}"; do
    if [ -n "$file" ] && ! { [ -f "$file" ] && [ -r "$file" ]; }; then
      echo "the code-signing file $file cannot be read" >&2
      exit 2
    fi
  done
  [ -z "$timestamp_url" ] || [ ${#signing[@]} = 0 ] || signing+=(-ts "$timestamp_url")
fi

# Signs one program in place. The password goes to osslsigncode through a
# pipe that this shell writes (printf is a builtin: no program is started),
# never on a command line that ps would show; osslsigncode's own words go to
# the private LOG and are shown only when it fails.
sign_program() { # EXE LOG
  local options=("${signing[@]}" -h sha256 -n "VMC updater" -in "$1" -out "$1.signed")
  if [ -n "$sign_password" ]; then
    osslsigncode sign -readpass <(printf '%s' "$sign_password") "${options[@]}" >"$2" 2>&1
  else
    osslsigncode sign "${options[@]}" >"$2" 2>&1
  fi || {
    cat "$2" >&2
    echo "signing $1 failed" >&2
    return 1
  }
  mv "$1.signed" "$1"
}

if [ $zip = 1 ]; then
  build=build/package-win32
  cmake -S . -B $build -G Ninja --no-warn-unused-cli -DCMAKE_BUILD_TYPE=Release -DVMC_TESTS=OFF \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake "$@" >/dev/null
  cmake --build $build -j "$jobs" >/dev/null
  stage=$build/stage
  rm -rf "$stage"
  # Stripped of symbols, as the Debian package's programs are.
  cmake --install $build --prefix "$stage/$name" --strip >/dev/null
  # osslsigncode's words: readable by this user alone (mktemp makes it 0600),
  # and removed when signing ends, whether it worked or not.
  rm -f "$build/sign.log" # where an earlier version of this script left them
  sign_log=
  if [ ${#signing[@]} != 0 ]; then
    sign_log=$(mktemp "$root/$build/sign.XXXXXX.log")
    trap 'rm -f -- "$sign_log"' EXIT
  fi
  (
    cd "$stage/$name"
    # Plain text as Windows' own editors expect it: CR LF line ends.
    sed -i 's/$/\r/' README.txt
    # Signed before the sums are made, so that the sums are of what ships.
    if [ ${#signing[@]} = 0 ]; then
      echo "No code-signing key given (VMC_SIGN_PKCS12, or VMC_SIGN_CERT and VMC_SIGN_KEY): the Windows programs stay unsigned."
    else
      for exe in vmc-updater.exe vmc-update.exe vmc-mkrecord.exe; do sign_program "$exe" "$sign_log"; done
      rm -f -- "$sign_log"
      echo "Signed vmc-updater.exe, vmc-update.exe and vmc-mkrecord.exe${timestamp_url:+, with a time stamp}."
    fi
    sha256sum vmc-updater.exe vmc-update.exe vmc-mkrecord.exe README.txt >SHA256SUMS.txt
    # The files carry the commit's time, so that the same commit makes the
    # same archive.
    stamp=$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)
    touch -d "@$stamp" . ./*
  )
  (cd "$stage" && TZ=UTC zip -q -X -r "$root/dist/$name.zip" "$name")
  (cd dist && sha256sum "$name.zip" >"$name.zip.sha256")
  echo "$root/dist/$name.zip"
fi
