#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the sanitizer build
# and the Windows build, and runs both through CTest (Windows tests under Wine).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The test builds point the programs at a local server on an unprivileged port.
test_server=(-DVMC_UPDATE_HOST=127.0.0.1 -DVMC_UPDATE_PORT=18080)
VMC_BUILDS=test-asan bash scripts/build.sh "${test_server[@]}"
# The Windows tests drive the native simulator and tools of the build above.
VMC_BUILDS=test-win32 bash scripts/build.sh "${test_server[@]}" -DVMC_NATIVE_BIN_DIR="$PWD/build/test-asan/bin"
status=0
for b in test-asan test-win32; do
  echo "== tests: $b"
  (cd "build/$b" && ctest --output-on-failure -j 2 --timeout 900) || status=1
done
exit $status
