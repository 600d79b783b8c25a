#!/usr/bin/env bash
# The include check itself: on a copy of the sources it passes, and each
# include against the order, put into one file, makes it fail and name the
# file and the rule.
#   check-includes-test.sh ROOT
set -uo pipefail
root=$1
. "$root/tests/support/testlib.sh"
check_includes=$root/tests/style/check-includes.sh

# A copy of what the check reads; each row changes one file and puts it back.
mkdir -p "$work/tree"
cp -r "$root/src" "$root/tools" "$root/man" "$work/tree/"
check "the sources as they are keep the order" bash "$check_includes" "$work/tree"

while IFS='|' read -r name file include says; do
  cp "$work/tree/$file" "$work/kept"
  sed -i "0,/^#include/s||$include\n#include|" "$work/tree/$file"
  bash "$check_includes" "$work/tree" >"$work/out.txt" 2>&1
  check "$name: refused" [ $? = 1 ]
  check "$name: named" grep -qF "$file: $include: $says" "$work/out.txt"
  cp "$work/kept" "$work/tree/$file"
done <<'EOF_TABLE'
core includes cli|src/core/update.cpp|#include "cli/display.h"|core may include core, record, os, not cli
os includes record|src/os/comport.cpp|#include "record/hex.h"|os may include os, not record
cli includes win32|src/cli/main.cpp|#include "win32/app.h"|cli may include cli, core, record, os, not win32
win32 includes cli|src/win32/worker.cpp|#include "cli/display.h"|win32 may include win32, core, record, os, not cli
record includes core|src/record/check.cpp|#include "core/session.h"|record may include record, os, not core
an OS header in record|src/record/hex.cpp|#include <unistd.h>|not a C++ standard header
an OS header in core|src/core/session.cpp|#include <windows.h>|not a C++ standard header
a tool includes the os layer|tools/mkrecord/mkrecord.cpp|#include "os/comport.h"|tools may include record, not os
a tool includes another os header|tools/fleet/fleet.cpp|#include "os/filekind.h"|tools may include record, not os (of os only os/options.h
a program reads getopt itself|tools/boardsim/main.cpp|#include <getopt.h>|getopt_long is read by the one option grammar
src includes a tool|src/cli/main.cpp|#include "mkrecord.h"|no file of that name beside it
a tool includes another tool|tools/boardsim/board.cpp|#include "mkrecord.h"|no file of that name beside it
a path out of a folder|src/cli/main.cpp|#include "../../tools/boardsim/board.h"|a path out of its folder
a help text in core|src/core/update.cpp|#include "help/vmc_update_help.h"|a header the build makes, outside the programs
EOF_TABLE

finish
