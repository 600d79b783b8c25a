#!/usr/bin/env bash
# A whole vmc-update run of a simulated board served through its model's
# prefix record (vmc-fleet publish, the real nginx), which reports how it
# ended to the report location nginx keeps; then the fleet report over
# nginx's access log and the run's audit log, and over the log alone.
#   fleet_update.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"

identity=0512AB$(printf '%0112d' 7)
fleet() { "$bin/vmc-fleet" "$@" --site "$work" >"$work/fleet.out" 2>"$work/fleet.err"; }

fleet init
fleet_conf=$work/fleet.conf
start_server
fleet init --nginx-prefix "$server_prefix"
head -c 20000 /dev/urandom >"$work/fw.bin"
"$bin/vmc-mkrecord" --ver 3.1 --desc "model 0512AB" -o "$work/model.txt" "$work/fw.bin"
printf "other family" >"$work/other.bin"
"$bin/vmc-mkrecord" --ver 1.0 --format bin -o "$work/family.txt" "$work/other.bin"
fleet publish "$work/family.txt" --for 0512
fleet publish "$work/model.txt" --for 0512AB
check "published for the model" [ $? = 0 ]
check "no record of the board's own" [ ! -e "$work/records/$identity.txt" ]

# The updater sends 05, then the first 58 of the 59 identity bytes.
start_board --identity "${identity:2}00"
"$bin/vmc-update-testseam" --port "$work/tty" --server "127.0.0.1:$port" --log "$work/audit.log" \
  >"$work/out.txt" 2>"$work/err.txt"
status=$?
cat "$work/out.txt" "$work/err.txt"
check "the update through the model's record: exit 0" [ "$status" = 0 ]
check "the board's flash holds the model's firmware" flash_matches "$work/fw.bin"
check "the model's version shown" grep -qx "FW version: 3.1" "$work/out.txt"

"$bin/vmc-fleet" report --site "$work" --access "$server_prefix/logs/fleet.log" \
  --audit "$work/audit.log" >"$work/report.txt"
cat "$work/report.txt"
model=$(md5sum <"$work/model.txt" | cut -d' ' -f1)
check "the report: the model's record fetched by the board, updated, none silent" \
  grep -Eq "^fleet/$model.txt +3.1 +1 +1 +0 +0 +-$" "$work/report.txt"
check "the report: every line read" grep -q " 0 unreadable$" "$work/report.txt"

python3 - "$server_prefix/logs/fleet.log" <<'EOF_PY' >"$work/reports.txt"
import json, sys
for line in open(sys.argv[1]):
    line = json.loads(line)
    if line.get("kind") == "report":
        print(line["id"], line["md5"], line["outcome"], line["stage"], line["ver"])
EOF_PY
check_eq "nginx logged one report: the board's id, the record's md5, success" \
  "$identity $model success done 3.1" "$(cat "$work/reports.txt")"
check "the audit line says it was reported" grep -q '"reported":true' "$work/audit.log"
"$bin/vmc-fleet" report --site "$work" --access "$server_prefix/logs/fleet.log" >"$work/report.txt"
check "the report over nginx's log alone: the board updated, by its report" \
  grep -Eq "^fleet/$model.txt +3.1 +1 +1 +0 +0 +-$" "$work/report.txt"

finish
