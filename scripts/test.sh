#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the sanitizer build
# and the Windows build, and runs both through CTest (Windows tests under Wine).
#
# Where the kernel runs no 32-bit user code, Wine's 32-bit loader can only run
# through qemu-user, which is too slow and unstable here to carry the suite:
# the tests that need Wine (CTest label "wine") are then left out, and said
# to be. VMC_WINE_TESTS=on runs them all the same; =off leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The test builds point the programs at a local server on an unprivileged port.
test_server=(-DVMC_UPDATE_HOST=127.0.0.1 -DVMC_UPDATE_PORT=18080)
VMC_BUILDS=test-asan bash scripts/build.sh "${test_server[@]}"
# The Windows tests drive the native simulator and tools of the build above.
VMC_BUILDS=test-win32 bash scripts/build.sh "${test_server[@]}" -DVMC_NATIVE_BIN_DIR="$PWD/build/test-asan/bin"

wine_tests=${VMC_WINE_TESTS:-auto}
if [ "$wine_tests" = auto ]; then
  wine_tests=on
  qemu=/proc/sys/fs/binfmt_misc/qemu-i386
  if ! /usr/lib/wine/wine --version >/dev/null 2>&1 || { [ -e $qemu ] && grep -qx enabled $qemu; }; then
    wine_tests=off
  fi
fi

status=0
echo "== tests: test-asan"
(cd build/test-asan && ctest --output-on-failure -j 2 --timeout 900) || status=1
echo "== tests: test-win32"
if [ "$wine_tests" = on ]; then
  (cd build/test-win32 && ctest --output-on-failure -j 2 --timeout 1800) || status=1
else
  echo "Wine would run under qemu-user here (no 32-bit user mode): the Windows tests that need Wine are left out."
  (cd build/test-win32 && ctest --output-on-failure -j 2 --timeout 900 -LE wine) || status=1
fi
exit $status
