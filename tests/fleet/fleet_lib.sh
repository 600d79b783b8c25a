# shellcheck shell=bash
# Sourced by the fleet tests that drive a site, after testlib.sh: vmc-fleet
# on the test's site, records made of their versions, and identities and the
# answers nginx gives them. Needs $bin, $work and, for ask, $port.

fleet() { "$bin/vmc-fleet-testseam" "$@" --site "$work" >"$work/fleet.out" 2>"$work/fleet.err"; }
record() { # VERSION: a record whose image is made of its version
  printf 'image of %s' "$1" >"$work/fw-$1.bin"
  "$bin/vmc-mkrecord" --ver "$1" --format bin -o "$work/r-$1.txt" "$work/fw-$1.bin"
}
ask() { python3 "$root/tests/fleet/ask.py" versions "$port"; } # ids on stdin
ids() { python3 "$root/tests/fleet/ask.py" ids "$@"; }         # PREFIX COUNT SEED
sum_of() { md5sum <"$1" | cut -d' ' -f1; }
