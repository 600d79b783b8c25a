#!/usr/bin/env bash
# The Debian package as a user gets it: scripts/package.sh makes it (lintian
# must find no error), dpkg -i installs it, the installed programs update a
# simulated board from a local update server, and dpkg --purge leaves
# nothing of it behind. Needs root; it refuses to touch a vmc-updater
# package that was installed before it started.
#   install_test.sh SOURCE_DIR
set -uo pipefail
root=$1
. "$(dirname "$0")/../support/testlib.sh"
[ "$(id -u)" = 0 ] || skip "the install test needs root (dpkg -i); CI runs as root"
if dpkg-query -W -f='${Status}' vmc-updater 2>/dev/null | grep -q "installed"; then
  echo "FAILED: vmc-updater is installed on this machine already; this test installs and removes"
  echo "it, so remove it first: dpkg --purge vmc-updater"
  exit 1
fi

installed=0
at_exit '[ $installed = 0 ] || dpkg --purge vmc-updater >/dev/null 2>&1'

echo "== scripts/package.sh --deb-only"
if ! run_package --deb-only; then
  check "scripts/package.sh makes the package" false
  finish
fi
cat "$work/package.log"
deb=$artefact
check "the package is a .deb" [ -f "$deb" ]
check "lintian: no error" bash -c "! lintian '$deb' | grep '^E:'"
dpkg-deb -I "$deb" >"$work/control"
check "it depends on libcrypto's package" grep -q "Depends:.*libssl" "$work/control"
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|; s|/$||' >"$work/contents"

echo "== dpkg -i"
dpkg -i "$deb" >"$work/dpkg.log" 2>&1
status=$?
installed=1
check "dpkg -i installs it" [ $status = 0 ]
[ $status = 0 ] || { cat "$work/dpkg.log"; finish; }
dpkg -L vmc-updater | sort >"$work/listed"

version=$(sed -n 's/^project(vmc_updater VERSION \([0-9.]*\) .*/\1/p' "$root/CMakeLists.txt")
commit=$(git -C "$root" rev-parse --short=12 HEAD 2>/dev/null || echo unknown)
for program in vmc-update vmc-mkrecord vmc-boardsim vmc-fleet; do
  /usr/bin/$program --version >"$work/version"
  cat "$work/version"
  check "$program --version: the project's version and the commit" \
    grep -Eq "^$program $version \\(commit $commit(-dirty)?\\)$" "$work/version"
done
check "man -w vmc-update finds the page" bash -c '[ "$(man -w vmc-update)" = /usr/share/man/man1/vmc-update.1.gz ]'
for page in vmc-mkrecord vmc-boardsim vmc-fleet; do
  check "man -w $page finds the page" [ "$(man -w $page 2>/dev/null)" = /usr/share/man/man1/$page.1.gz ]
done
check "man vmc-update shows the page" bash -c 'MANPAGER=cat man vmc-update 2>/dev/null | grep -q "EXIT STATUS"'
for program in vmc-update vmc-mkrecord vmc-boardsim vmc-fleet; do
  check "completion for $program installed" [ -f /usr/share/bash-completion/completions/$program ]
done
for conf in update-locations.conf update-http.conf no-fleet.conf; do
  check "the nginx example in the docs: $conf" [ -f /usr/share/doc/vmc-updater/server/$conf ]
done
check "vmc-fleet runs" bash -c '/usr/bin/vmc-fleet --help | grep -q "^usage: vmc-fleet"'
for unit in vmc-fleet-advance.service vmc-fleet-advance.timer; do
  check "$unit installed" [ -f /usr/lib/systemd/system/$unit ]
done
check "the timer is left disabled until the publisher enables it" \
  bash -c '! ls /etc/systemd/system/*.wants/vmc-fleet-advance.* >/dev/null 2>&1'

echo "== a whole update with the installed programs"
head -c 40000 /dev/urandom >"$work/firmware.bin"
start_server
check "vmc-mkrecord publishes the firmware" \
  /usr/bin/vmc-mkrecord --ver 9.9 -o "$work/records/default.txt" "$work/firmware.bin"
bin=/usr/bin # start_board runs the installed vmc-boardsim
start_board --once
/usr/bin/vmc-update --port "$work/tty" --server "127.0.0.1:$port" >"$work/update.log" 2>&1
status=$?
tail -n 3 "$work/update.log"
check "vmc-update: exit 0" [ $status = 0 ]
check "the board's flash holds the firmware" flash_matches "$work/firmware.bin"
stop_board

echo "== dpkg --purge"
dpkg --purge vmc-updater >"$work/purge.log" 2>&1
status=$?
installed=0
check "dpkg --purge removes it" [ $status = 0 ]
check "dpkg knows it no more" bash -c "! dpkg-query -W -f='\${Status}' vmc-updater 2>/dev/null | grep -q installed"
# Nothing the package held is left, but for folders other packages hold too.
left=()
while read -r path; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done < <(sort -u "$work/contents" "$work/listed")
check "nothing of it is left (${left[*]:-})" [ ${#left[@]} = 0 ]
check "its files were there to remove" grep -qx /usr/bin/vmc-update "$work/contents"
finish
