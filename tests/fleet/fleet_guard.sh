#!/usr/bin/env bash
# vmc-fleet advance left to a timer, against the real nginx: each board
# counts once, for the step it belongs to (reports made in the second a step
# began, and the same boards reporting again, widen one step only); a record
# published again after a halt counts nothing of its rollout before; a lab
# board's ID.txt with the rollout record's bytes is the same record; a state
# write that fails after the reload is completed, never undone, and so is a
# change whose reload took but could not be written down; identities
# chosen to collide under a known hash seed cost about what random ones cost,
# and the real seed is another; a withdraw while advance reads a slow log is
# not kept waiting, nor undone; a named pipe or a device as a log, and a log
# that is missing, fail; silent boards halt a rollout; a lock wait is told;
# nginx limits how fast one client sends reports.
#   fleet_guard.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"

. "$(dirname "$0")/fleet_lib.sh"
report() { curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$port/report?$1"; }
reports() { # OUTCOME MD5 FILE: a report from each board in FILE
  while read -r id; do report "id=$id&md5=$2&outcome=$1" >/dev/null; done <"$3"
}
got() { # VERSION: the boards of model-ids that nginx now gives VERSION
  ask <"$work/model-ids" >"$work/answers"
  paste "$work/model-ids" "$work/answers" | awk -v v="$1" '$2 == v { print $1 }'
}
last_second() { # the time of the fleet log's last line, in seconds since 1970
  tail -n 1 "$log" | python3 -c 'import json, sys, datetime
print(int(datetime.datetime.fromisoformat(json.loads(sys.stdin.read())["time"]).timestamp()))'
}
advance() { fleet advance --access "$log" "$@"; }
reset() { # each part starts with no rollout under way, whatever the one before left
  fleet status
  if grep -q "(rollout" "$work/fleet.out"; then fleet withdraw --for 0512AB; fi
}
next_second() { # waits until the clock is past the log's last second
  local last
  last=$(last_second)
  while [ "$(date +%s)" -le "$last" ]; do sleep 0.2; done
}

fleet init
fleet_conf=$work/fleet.conf
start_server
log=$server_prefix/logs/fleet.log
fleet init --nginx-prefix "$server_prefix"
for v in 1.0 1.5 2.0 3.0 4.0 5.0 6.0; do record "$v"; done
fleet publish "$work/r-1.0.txt" --for 0512AB
ids 0512AB 200 36 >"$work/model-ids"
now=$(date +%s)

# --- One step a set of reports -------------------------------------------------
v15=$(sum_of "$work/r-1.5.txt")
VMC_FLEET_NOW=$((now - 7200)) fleet publish "$work/r-1.5.txt" --for 0512AB --share 10 \
  --steps 10,50,100 --min-updated 5 --max-failed 3 --min-hours 1
got 1.5 | head -n 5 >"$work/five"
reports success "$v15" "$work/five"
# The widening made in the very second of those reports.
VMC_FLEET_NOW=$(last_second) advance
check "5 successes widen 10 -> 50 %" grep -q "^0512AB 1.5: widen 10% -> 50%" "$work/fleet.out"
next_second
reports success "$v15" "$work/five"
VMC_FLEET_NOW=$((now + 7200)) advance
check "the same 5 boards, in the second of the widening and again after it: hold at 50 %" \
  grep -q "^0512AB 1.5: hold at 50%: 0 updated at this step (5 needed)" "$work/fleet.out"
VMC_FLEET_NOW=$((now + 7200)) advance --json
check "advance --json: one object, holding, fleet.conf unchanged" \
  grep -qx '{"prefix":"0512AB",.*"decision":"hold","share":50,"new_share":50,.*"fleet_conf_changed":false,.*}' \
  "$work/fleet.out"

# --- Published again after a halt ---------------------------------------------------
reset
v2=$(sum_of "$work/r-2.0.txt")
VMC_FLEET_NOW=$((now - 7200)) fleet publish "$work/r-2.0.txt" --for 0512AB --share 50 \
  --steps 50,100 --min-updated 5 --max-failed 3 --min-hours 1
got 2.0 | sed -n 6,8p >"$work/three"
reports not_acknowledged "$v2" "$work/three"
VMC_FLEET_NOW=$((now + 7200)) advance
check "3 failures halt 2.0" grep -q "^0512AB 2.0: halt: 3 failed" "$work/fleet.out"
next_second
fleet publish "$work/r-2.0.txt" --for 0512AB --share 10 --steps 10,50,100 --min-updated 5 \
  --max-failed 3 --min-hours 1
check "publish again says how the rollout before ended" \
  grep -q "^0512AB 2.0: rolled out before, and halted .*: 3 failed of .* (max-failed 3); this rollout counts only" \
  "$work/fleet.out"
advance
check "published again, the failures before count for nothing: hold" \
  grep -q "^0512AB 2.0: hold at 10%: 0 updated .*; 0 failed of 0 reported" "$work/fleet.out"
fleet withdraw --for 0512AB

# --- One record, whatever file serves it ---------------------------------------------
reset
v3=$(sum_of "$work/r-3.0.txt")
VMC_FLEET_NOW=$((now - 7200)) fleet publish "$work/r-3.0.txt" --for 0512AB --share 50 \
  --steps 50,100 --min-updated 50 --max-failed 3
got 3.0 >"$work/field"
lab=0512AB$(printf '%0112d' 7)
cp "$work/r-3.0.txt" "$work/records/$lab.txt"
echo "$lab" | ask >/dev/null # the lab board's fetch comes after the field boards'
head -n 3 "$work/field" >"$work/three"
reports verify_failed "$v3" "$work/three"
VMC_FLEET_NOW=$((now + 60)) advance
check "a lab board's ID.txt with the record's bytes: 3 field failures still halt" \
  grep -q "^0512AB 3.0: halt: 3 failed of 3 reported, $(($(wc -l <"$work/field") + 1)) fetched" \
  "$work/fleet.out"
"$bin/vmc-fleet" report --site "$work" --access "$log" >"$work/report.txt"
check "the report shows the record once, by its fleet/ name" \
  [ "$(grep -c "^fleet/$v3.txt " "$work/report.txt")" = 1 ]
check "and no row of the lab board's file" bash -c "! grep -q '^$lab.txt' '$work/report.txt'"
rm "$work/records/$lab.txt"

# --- A state write that fails after the reload -------------------------------------------
reset
v4=$(sum_of "$work/r-4.0.txt")
fleet publish "$work/r-4.0.txt" --for 0512AB --share 50
got 4.0 >"$work/had-4"
check "4.0 is served to about half" [ -s "$work/had-4" ]
# An immutable state file, as a full disk would refuse it; where that cannot
# be had, the test seam.
immutable=
if chattr +i "$work/fleet-state.txt" 2>/dev/null; then
  immutable=1
  at_exit "chattr -i '$work/fleet-state.txt'"
  fleet withdraw --for 0512AB
  chattr -i "$work/fleet-state.txt"
else
  VMC_FLEET_FAIL_STATE_WRITE=1 fleet withdraw --for 0512AB
fi
echo "state write refused by: $([ -n "$immutable" ] && echo chattr +i || echo the test seam)"
check "the failed state write fails the withdraw" [ -s "$work/fleet.err" ]
check "and says nginx serves the change and the next command completes it" \
  grep -q "nginx already serves this change.*the next vmc-fleet command puts it in place" \
  "$work/fleet.err"
check_eq "nginx serves the withdraw: no board gets 4.0" 0 "$(got 4.0 | wc -l)"
advance
check "the next advance: exit 0" [ $? = 0 ]
check_eq "the next advance keeps the withdraw: no board gets 4.0" 0 "$(got 4.0 | wc -l)"
check "the state has the withdraw" bash -c "! grep -q '$v4' '$work/fleet-state.txt'"
check "and no pending state is left" [ ! -e "$work/fleet-state.pending" ]

# --- What nginx took, unwritten after its reload -------------------------------------------
reset
fleet publish "$work/r-4.0.txt" --for 0512AB --share 50
check "4.0 is served again to about half" [ "$(got 4.0 | wc -l)" -gt 0 ]
VMC_FLEET_FAIL_SERVED_WRITE=1 fleet withdraw --for 0512AB
check "a write that fails after the reload fails the withdraw, which stands" \
  grep -q "nginx may serve this change.*the next vmc-fleet command puts it in place" \
  "$work/fleet.err"
check_eq "nginx serves the withdraw: no board gets 4.0" 0 "$(got 4.0 | wc -l)"
fleet status
check "status shows the withdraw" bash -c "! grep -q '(rollout' '$work/fleet.out'"
advance
check "the next advance: exit 0" [ $? = 0 ]
check_eq "the next advance keeps the withdraw: no board gets 4.0" 0 "$(got 4.0 | wc -l)"
check "the state has the withdraw, and no pending state is left" \
  bash -c "! grep -q '^next $v4' '$work/fleet-state.txt' && [ ! -e '$work/fleet-state.pending' ]"

# --- Identities chosen to collide -------------------------------------------------------
# 50,000 identities whose hashes share their low 10 bits under seed 12345:
# the same place in each table the map grows through.
seed=12345
"$bin/fleet_collide" $seed 10 50000 0512AB >"$work/colliding"
ids 0512AB 50000 5 >"$work/random"
fetches() { # IDS: a fetch line for each
  awk -v m="$v3" '{ printf "{\"time\":\"2030-01-01T00:00:00+00:00\",\"id\":\"%s\",\"record\":\"/fleet/%s.txt\",\"status\":200,\"bytes\":30}\n", $1, m }' "$1"
}
fetches "$work/colliding" >"$work/colliding.log"
fetches "$work/random" >"$work/random.log"
probes() { # LOG [SEED]: the places probed in reading it
  env ${2:+VMC_FLEET_HASH_SEED=$2} VMC_FLEET_HASH_STATS=1 \
    "$bin/vmc-fleet-testseam" report --access "$1" 2>&1 >/dev/null |
    sed -n 's/.*, \([0-9]*\) probes, \([0-9]*\) seeds drawn again$/\1 \2/p'
}
read -r colliding_probes colliding_reseeds <<<"$(probes "$work/colliding.log" $seed)"
read -r random_probes _ <<<"$(probes "$work/random.log" $seed)"
echo "probes: colliding $colliding_probes (new seeds $colliding_reseeds), random $random_probes"
check "identities colliding under the known seed make it draw a new one" \
  between 1 "${colliding_reseeds:-0}" 1000
check "and cost at most 3 times the probes of random ones" \
  [ "${colliding_probes:-0}" -gt 0 ] && [ "${colliding_probes:-0}" -le $((3 * ${random_probes:-0})) ]
seed_of() { VMC_FLEET_HASH_STATS=1 "$bin/vmc-fleet-testseam" report --access "$work/random.log" 2>&1 >/dev/null |
  sed -n 's/.*hash seed \([0-9a-f]*\) .*/\1/p'; }
first=$(seed_of)
second=$(seed_of)
echo "seeds of two runs: $first, $second"
check "the real seed is not the known one" [ -n "$first" ] && [ "$first" != "$(printf '%x' $seed)" ]
check "and is another in each run" [ "$first" != "$second" ]

# --- A withdraw while advance reads ---------------------------------------------------------
reset
v5=$(sum_of "$work/r-5.0.txt")
VMC_FLEET_NOW=$((now - 7200)) fleet publish "$work/r-5.0.txt" --for 0512AB --share 10 \
  --steps 10,50,100 --min-updated 1 --max-failed 50 --min-hours 1
got 5.0 | head -n 2 >"$work/two"
reports success "$v5" "$work/two"
# A log that comes slowly through a pipe: enough to widen the rollout, if
# advance decided on what it saw before the withdraw.
"$bin/vmc-fleet-testseam" advance --site "$work" --access <(cat "$log"; sleep 8) \
  >"$work/slow.out" 2>"$work/slow.err" &
slow=$!
sleep 1
started=$(date +%s%N)
fleet withdraw --for 0512AB
took=$((($(date +%s%N) - started) / 1000000))
echo "withdraw took $took ms while advance read"
check "the withdraw does not wait for the advance reading its logs" between 0 "$took" 4000
wait $slow
check "advance: exit 0" [ $? = 0 ]
check "advance says the rollout changed meanwhile" \
  grep -q "^0512AB 5.0: changed while the logs were read" "$work/slow.out"
check_eq "and does not bring it back: no board gets 5.0" 0 "$(got 5.0 | wc -l)"

# --- Logs that never end, and a missing log -------------------------------------------------
reset
mkfifo "$work/fifo"
timeout 20 "$bin/vmc-fleet" advance --site "$work" --access "$work/fifo" >"$work/fifo.out" 2>&1
check_eq "a named pipe as a log: refused at once" 1 "$?"
check "saying why" grep -q "is a named pipe" "$work/fifo.out"
timeout 20 "$bin/vmc-fleet" report --access /dev/zero >"$work/zero.out" 2>&1
check_eq "a device as a log: refused" 1 "$?"
fleet status
check "nothing is being rolled out now" bash -c "! grep -q '(rollout' '$work/fleet.out'"
advance --access "$work/no/such.log"
check_eq "a missing log fails advance with nothing rolling out" 1 "$?"
check "saying which" grep -q "cannot open $work/no/such.log" "$work/fleet.err"

# --- Silence counts ------------------------------------------------------------------------
reset
VMC_FLEET_NOW=$now fleet publish "$work/r-6.0.txt" --for 0512AB --share 10 --steps 10,100 \
  --min-updated 5 --max-failed 3 --silent-after 2
check "without --min-hours a step lasts an hour" grep -q "each after 5 updated and 1 h;" "$work/fleet.out"
check "publish shows silent-after in the policy" \
  grep -q "a board silent 2 h after its fetch has failed" "$work/fleet.out"
silent=$(got 6.0 | wc -l)
echo "$silent boards fetched 6.0 and said nothing"
VMC_FLEET_NOW=$((now + 3600)) advance
check "an hour on, silent boards are only silent: hold" \
  grep -q "^0512AB 6.0: hold at 10%: .*; 0 failed of 0 reported, $silent fetched, $silent silent" \
  "$work/fleet.out"
VMC_FLEET_NOW=$((now + 3 * 3600)) fleet status --access "$log"
check "status over the log says how many are silent, and past --silent-after" \
  grep -q "since its publish: $silent fetched, 0 updated (0 at this step), 0 failed, $silent silent ($silent of them past 2 h)" \
  "$work/fleet.out"
VMC_FLEET_NOW=$((now + 3 * 3600)) advance
check "past --silent-after they count as failed: halt" \
  grep -q "^0512AB 6.0: halt: $silent failed ($silent of them silent 2 h) of $silent reported" \
  "$work/fleet.out"
fleet status
check "status says how many of the failed were silent" \
  grep -q "halted .*: 6.0 .* withdrawn, $silent failed ($silent of them silent)" "$work/fleet.out"

# --- --min-hours 0 -------------------------------------------------------------------------
reset
fleet publish "$work/r-6.0.txt" --for 0512AB --share 10 --steps 10,100 --min-updated 5 \
  --max-failed 3 --min-hours 0
check "--min-hours 0 is taken, with a warning" grep -q "^vmc-fleet: warning: --min-hours 0: a step widens as soon as" \
  "$work/fleet.err"
fleet status
check "and status warns of it" grep -q "warning: --min-hours 0" "$work/fleet.out"
got 6.0 | head -n 5 >"$work/five"
next_second
reports success "$(sum_of "$work/r-6.0.txt")" "$work/five"
VMC_FLEET_NOW=$(($(last_second) + 1)) advance --json
check "advance --json: a widening, and fleet.conf changed" \
  grep -qx '{"prefix":"0512AB",.*"decision":"widen","share":10,"new_share":100,.*"updated_at_step":5,.*"fleet_conf_changed":true,.*}' \
  "$work/fleet.out"

# --- A lock wait is told --------------------------------------------------------------------
# It says so at its first try, as it starts: the check waits 2 s, wide of
# a busy machine, and well within the 6 s the lock is held.
flock "$work/.lock" sleep 6 &
holder=$!
sleep 0.5
"$bin/vmc-fleet" withdraw --for 0512AB --site "$work" >/dev/null 2>"$work/wait.err" &
waiter=$!
sleep 2
check "a command waiting for the lock says so at once" \
  grep -q "another vmc-fleet is changing $work: waiting for it" "$work/wait.err"
wait $holder
wait $waiter

# --- The report location's limit ---------------------------------------------------------------
board=$(head -n 1 "$work/model-ids")
: >"$work/codes"
seq 600 | xargs -P 16 -I{} curl -s -o /dev/null -w '%{http_code}\n' \
  "http://127.0.0.1:$port/report?id=$board&md5=$v15&outcome=success" >>"$work/codes"
taken=$(grep -c '^204$' "$work/codes")
refused=$(grep -c '^429$' "$work/codes")
echo "600 reports at once from one client: $taken taken, $refused refused (429)"
check "nginx refuses a flood of reports from one client" between 1 "$refused" 600
check "and takes about its burst" between 250 "$taken" 400


finish
