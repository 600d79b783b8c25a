#!/usr/bin/env bash
# Every program answers --help and --version alike. Each program's --help, as
# the built program prints it, stands whole and unchanged in its manual page
# as man shows it; vmc-update's page names every
# exit code its --help lists, and no other; each page's SYNOPSIS names every
# option the program reads, as its own table has them (OPTION_TABLES prints
# the tables), and vmc-fleet's each command with the options it takes.
#   manpages_test.sh BIN_DIR MAN_DIR OPTION_TABLES
set -uo pipefail
bin=$1
pages=$2
option_tables=$3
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
  # Every program answers --help (-h) and --version alike: on standard
  # output, nothing on standard error, exit status 0.
  for asked in --help -h --version; do
    "$bin/$program" "$asked" >"$work/$program$asked" 2>"$work/$program$asked.err"
    check "$program $asked: exit 0, nothing on stderr" bash -c "[ $? = 0 ] && [ ! -s '$work/$program$asked.err' ]"
  done
  check "$program -h: as --help" cmp "$work/$program--help" "$work/$program-h"
  check "$program --version: its name, version and commit" \
    grep -Eqx "$program [0-9]+\.[0-9]+\.[0-9]+ \(commit [0-9a-z-]+\)" "$work/$program--version"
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

# The options a text names: its words that begin with "-", one a line, sorted.
options_named() { tr -c 'A-Za-z0-9\n-' ' ' | tr ' ' '\n' | grep -e '^-' | sort -u; }

"$option_tables" >"$work/tables"
check "the option tables are printed" grep -q '^option vmc-fleet --site$' "$work/tables"
for program in vmc-update vmc-mkrecord vmc-boardsim vmc-fleet; do
  section SYNOPSIS <"$work/$program.page" | options_named >"$work/$program.synopsis"
  # Each option by its name in full; the letter of one that has a name may stand too.
  awk -v p="$program" '$1 == "option" && $2 == p { print $3 }' "$work/tables" | sort -u >"$work/$program.options"
  awk -v p="$program" '$1 == "option" && $2 == p { print $3; if ($4) print $4 }' "$work/tables" |
    sort -u >"$work/$program.spellings"
  check "$program: SYNOPSIS names every option it reads" \
    diff <(comm -23 "$work/$program.options" "$work/$program.synopsis") /dev/null
  check "$program: SYNOPSIS names no option it does not read" \
    diff <(comm -13 "$work/$program.spellings" "$work/$program.synopsis") /dev/null
done
# vmc-fleet: the SYNOPSIS lines of each command ("pause|resume|withdraw"
# names three) name exactly the options it takes.
while read -r _ _ command options; do
  section SYNOPSIS <"$work/vmc-fleet.page" | grep -E "^ *vmc-fleet ([a-z]+\|)*$command(\||  *|$)" |
    options_named >"$work/synopsis-$command"
  check "vmc-fleet $command: a SYNOPSIS line" [ -s "$work/synopsis-$command" ]
  check_eq "vmc-fleet $command: its SYNOPSIS names the options it takes" \
    "$(tr ' ' '\n' <<<"$options" | sort -u | tr '\n' ' ')" "$(tr '\n' ' ' <"$work/synopsis-$command")"
done < <(grep '^command vmc-fleet ' "$work/tables")

finish
