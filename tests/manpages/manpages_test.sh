#!/usr/bin/env bash
# Each program's --help, as the built program prints it, stands whole and
# unchanged in its manual page as man shows it; vmc-update's page names every
# exit code its --help lists, and no other.
#   manpages_test.sh BIN_DIR MAN_DIR
set -uo pipefail
bin=$1
pages=$2
. "$(dirname "$0")/../support/testlib.sh"
command -v man >/dev/null || skip "man is not installed (scripts/install-deps.sh installs man-db)"

# The page as man shows it, plain ASCII, wide enough that no line is broken.
render() { LC_ALL=C MANWIDTH=250 MANPAGER=cat man -l "$pages/$1.1" 2>"$work/$1.man-errors"; }

# The lines of one section: from its heading to the next, without the
# heading and the blank lines at either end.
section() { # HEADING
  awk -v heading="$1" '
    /^[A-Z]/ { inside = ($0 == heading); next }
    inside { lines[++n] = $0 }
    END {
      first = 1; while (first <= n && lines[first] == "") first++
      while (n >= first && lines[n] == "") n--
      for (i = first; i <= n; i++) print lines[i]
    }'
}

for program in vmc-update vmc-mkrecord vmc-boardsim vmc-fleet; do
  "$bin/$program" --help >"$work/$program.help"
  render "$program" >"$work/$program.page"
  check "$program: man shows the page without a warning" [ ! -s "$work/$program.man-errors" ]
  # The help text under OPTIONS, after the line that introduces it, indented
  # by two columns.
  section OPTIONS <"$work/$program.page" | tail -n +3 | sed 's/^  //' >"$work/$program.page-help"
  check "$program: --help stands unchanged in the OPTIONS of its manual page" \
    diff -u "$work/$program.help" "$work/$program.page-help"
done

sed -n '/^Kody wyjscia:/,$s/^  \([0-9][0-9]*\) .*/\1/p' "$work/vmc-update.help" >"$work/help-codes"
section "EXIT STATUS" <"$work/vmc-update.page" | sed -n 's/^       \([0-9][0-9]*\) .*/\1/p' >"$work/page-codes"
check "vmc-update: the help lists exit codes" [ -s "$work/help-codes" ]
check "vmc-update: EXIT STATUS names the codes --help lists" diff "$work/help-codes" "$work/page-codes"

finish
