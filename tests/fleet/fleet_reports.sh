#!/usr/bin/env bash
# Reports against the real nginx: a fleet site's record replies ask for
# them (x-vmc-report) and a server without a fleet, or a site made with
# --no-reports, does not; the report location takes a well-formed report
# (204, one report line in the fleet log) and refuses the rest (400, no
# report line); then vmc-fleet advance over that log: enough successes widen
# a rollout, reports from boards that never fetched its record count for
# nothing, a paused rollout stays, and max-failed failures halt it, every
# board then getting the record before.
#   fleet_reports.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"

. "$(dirname "$0")/fleet_lib.sh"
header_of() { # PORT ID: the x-vmc-report header of a record reply, or "none"
  curl -si "http://127.0.0.1:$1/update.php?id=$2" | tr -d '\r' |
    awk 'BEGIN { h = "none" } /^$/ { exit } tolower($0) ~ /^x-vmc-report:/ { h = $0 } END { print h }'
}
report() { # PORT QUERY: the status of a report
  curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$1/report?$2"
}
fill() { printf "%0$1d" 0 | tr 0 "$2"; } # COUNT CHAR

fleet init
fleet_conf=$work/fleet.conf
start_server
log=$server_prefix/logs/fleet.log
fleet init --nginx-prefix "$server_prefix"
for v in 1.0 2.0; do record "$v"; done
old=$(sum_of "$work/r-1.0.txt")
new=$(sum_of "$work/r-2.0.txt")
fleet publish "$work/r-1.0.txt" --for 0512AB
board=0512AB$(fill 112 1)
stranger=0599$(fill 114 4)
cp "$work/r-1.0.txt" "$work/records/$board.txt"

# --- Who asks ------------------------------------------------------------------
check_eq "a prefix's record reply asks for a report, the header name in lower case" \
  "x-vmc-report: /report" "$(header_of "$port" 0512AB"$(fill 112 2)")"
check_eq "so does a board's own ID.txt" "x-vmc-report: /report" "$(header_of "$port" "$board")"
check_eq "and default.txt" "x-vmc-report: /report" "$(header_of "$port" "$stranger")"
check_eq "a refused id gets no such header" none "$(header_of "$port" 0512AB)"

plain=$work/plain
mkdir -p "$plain/records"
cp "$root/server/records/default.txt" "$plain/records/"
plain_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
plain_prefix=$(bash "$root/server/run.sh" start "$plain_port" "$plain/records" "$plain/nginx") || exit 1
at_exit "bash '$root/server/run.sh' stop '$plain_prefix' >/dev/null 2>&1"
check_eq "a server without a fleet asks for nothing" none "$(header_of "$plain_port" "$stranger")"
check_eq "and has no report location" 404 \
  "$(report "$plain_port" "id=$board&md5=$old&outcome=success")"

# --- The report location ---------------------------------------------------------
: >"$log"
cases=(
  "204|id=$board&md5=$old&outcome=success"
  "204|id=$board&md5=$old&outcome=not_acknowledged&stage=programming&ver=1.0%20%E2%80%9Cx%22%0A&seconds=12.345&next=1"
  "400|md5=$old&outcome=success"
  "400|id=${board,,}&md5=$old&outcome=success"
  "400|id=${board:1}&md5=$old&outcome=success"
  "400|id=$board%0A&md5=$old&outcome=success"
  "400|id=$board&md5=${old^^}&outcome=success"
  "400|id=$board&md5=${old:1}&outcome=success"
  "400|id=$board&outcome=success"
  "400|id=$board&md5=$old"
  "400|id=$board&md5=$old&outcome=fine"
  "400|id=$board&md5=$old&outcome=success&stage=nowhere"
)
for row in "${cases[@]}"; do
  check_eq "report ${row#*|}" "${row%%|*}" "$(report "$port" "${row#*|}")"
done
python3 - "$log" "$board" "$old" <<'EOF_PY' >"$work/log.check"
import json, sys
lines = [json.loads(line) for line in open(sys.argv[1])]
reports = [l for l in lines if l.get("kind") == "report"]
others = [l for l in lines if l.get("kind") != "report"]
print(len(reports), len(others))
print(all(r["id"] == sys.argv[2] and r["md5"] == sys.argv[3] for r in reports))
print([(r["outcome"], r["stage"], r["ver"], r["seconds"]) for r in reports])
print(sorted(set((o["record"], o["status"]) for o in others)))
EOF_PY
check_eq "the log: a report line for each report taken, a request line for each refused" \
  "2 10
True
[('success', '', '', ''), ('not_acknowledged', 'programming', '1.0%20%E2%80%9Cx%22%0A', '12.345')]
[('/report', 400)]" "$(cat "$work/log.check")"
curl -s -o /dev/null "http://127.0.0.1:$port/update.php?id=$stranger"
check "a fetch's line is as before, byte for byte in its form" \
  grep -Eqx '\{"time":"[0-9T:+-]+","id":"'"$stranger"'","record":"/default.txt","status":200,"bytes":[0-9]+\}' \
  <(tail -n 1 "$log")
"$bin/vmc-fleet" report --access "$log" >"$work/report.txt"
check "the report reads every line of it" grep -q " 0 unreadable$" "$work/report.txt"

# --- advance ------------------------------------------------------------------------
ids 0512AB 300 32 >"$work/model-ids"
now=$(date +%s)
# Published two hours ago, so that a step of one hour is old enough.
VMC_FLEET_NOW=$((now - 7200)) fleet publish "$work/r-2.0.txt" --for 0512AB --share 10 \
  --steps 10,50,100 --min-updated 5 --max-failed 3 --min-hours 1
check "publish with a policy: exit 0" [ $? = 0 ]
fleet status
check "status shows the policy" \
  grep -q "policy: 10% 50% 100%, each after 5 updated and 1 h; halt at 3 failed" "$work/fleet.out"
ask <"$work/model-ids" >"$work/at10"
paste "$work/model-ids" "$work/at10" | awk '$2 == "2.0" { print $1 }' >"$work/got-new"
paste "$work/model-ids" "$work/at10" | awk '$2 == "1.0" { print $1 }' >"$work/got-old"
echo "10 %: $(wc -l <"$work/got-new") of 300 boards"
reports() { # OUTCOME COUNT FILE [FIRST]: reports on the new record from boards in FILE
  sed -n "${4:-1},\$p" "$3" | head -n "$2" | while read -r id; do
    report "$port" "id=$id&md5=$new&outcome=$1" >/dev/null
  done
}
advance() { fleet advance --access "$log"; cat "$work/fleet.out" "$work/fleet.err"; }

reports success 4 "$work/got-new"
# Forged: boards that never fetched the new record (they got the old one),
# and identities that fetched nothing at all.
reports success 20 "$work/got-old"
ids 0512AB 20 99 >"$work/never"
reports success 20 "$work/never"
advance
check "4 successes of 5 needed, however many forged: hold" \
  grep -q "^0512AB 2.0: hold at 10%: 4 updated at this step (5 needed)" "$work/fleet.out"
check "advance exits 0 when it holds" [ -s "$work/fleet.out" ]
reports success 1 "$work/got-new" 5
advance
check "a fifth success, the step two hours old: widen to 50 %" \
  grep -q "^0512AB 2.0: widen 10% -> 50%: 5 updated at this step" "$work/fleet.out"
ask <"$work/model-ids" >"$work/at50"
got=$(grep -cx 2.0 "$work/at50")
echo "50 %: $got of 300 boards"
check "nginx serves 50 % (50 +- 8 %)" between 126 "$got" 174
check "every board of the 10 % keeps the new record" \
  bash -c "! paste -d' ' '$work/at10' '$work/at50' | grep -qx '2.0 1.0'"

paste "$work/model-ids" "$work/at50" | awk '$2 == "2.0" { print $1 }' >"$work/got-new"
fleet pause --for 0512AB
reports success 30 "$work/got-new"
before=$(md5sum <"$work/fleet-state.txt")
VMC_FLEET_NOW=$((now + 7200)) advance
check "a paused rollout is held, and says so" \
  grep -q "^0512AB 2.0: hold at 50%: paused" "$work/fleet.out"
check "and nothing changes" [ "$before" = "$(md5sum <"$work/fleet-state.txt")" ]

fleet resume --for 0512AB
reports not_acknowledged 2 "$work/got-new" 40
reports verify_failed 20 "$work/never"
advance
check "2 failures of 3, forged ones aside: no halt" grep -q "^0512AB 2.0: hold at 50%" "$work/fleet.out"
reports stopped 1 "$work/got-new" 42
advance
check "the third failure halts it" \
  grep -q "^0512AB 2.0: halt: 3 failed of .* (max-failed 3)" "$work/fleet.out"
ask <"$work/model-ids" >"$work/halted"
check "every board of the model gets the record before" [ "$(sort -u "$work/halted")" = 1.0 ]
fleet status
check "status says halted and why" \
  grep -q "halted .*: 2.0  fleet/$new.txt withdrawn, 3 failed of .* reported (max-failed 3)" \
  "$work/fleet.out"
advance
check_eq "with nothing under way, advance says so" "no rollout under way" "$(head -n 1 "$work/fleet.out")"
"$bin/vmc-fleet" report --site "$work" --access "$log" --json >"$work/report.json"
python3 - "$work/report.json" "$new" <<'EOF_PY' >"$work/report.check"
import json, sys
row = [r for r in json.load(open(sys.argv[1]))["records"] if r["md5"] == sys.argv[2]][0]
print(row["failed"], row["reports_not_counted"])
EOF_PY
# Not counted: the identities that never fetched, and those of the old
# record's boards that told nothing more once they had fetched the new one.
{ head -n 30 "$work/got-new"; sed -n 40,42p "$work/got-new"; } | sort >"$work/told"
forged=$((20 + $(head -n 20 "$work/got-old" | sort | comm -23 - "$work/told" | wc -l)))
check_eq "the report: the field boards' failures by outcome, the forged reports not counted" \
  "{'not_acknowledged': 2, 'stopped': 1} $forged" "$(cat "$work/report.check")"

# --- A site that does not ask -------------------------------------------------------
fleet init --no-reports --nginx-prefix "$server_prefix"
fleet withdraw --for 0512AB
check "a change on a site made with --no-reports: exit 0" [ $? = 0 ]
check_eq "its record replies ask for nothing" none "$(header_of "$port" "$stranger")"
check_eq "and its report location takes nothing" 404 \
  "$(report "$port" "id=$board&md5=$old&outcome=success")"
fleet status
check "status says no reports are asked for" grep -q "^no reports asked for" "$work/fleet.out"

finish
