#!/usr/bin/env bash
# vmc-fleet against the real nginx: a board's own record, then the longest
# published prefix, then default.txt; a share chosen by the identity's hash
# that holds its boards as it grows; pause and withdraw; a signed record laid
# out for the prefixes it is signed for; refused input (a path with a line
# break among it) that changes nothing; and the report over the access log
# nginx wrote.
#   fleet_server.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"
keys=$root/tests/signing/keys

fleet() { "$bin/vmc-fleet" "$@" --site "$work" >"$work/fleet.out" 2>"$work/fleet.err"; }
record() { # VERSION [MKRECORD OPTIONS...]: a record whose image is made of its version
  local version=$1
  shift
  printf 'image of %s' "$version" >"$work/fw-$version.bin"
  "$bin/vmc-mkrecord" --ver "$version" --format bin "$@" -o "$work/r-$version.txt" "$work/fw-$version.bin"
}
ask() { python3 "$root/tests/fleet/ask.py" versions "$port"; }     # ids on stdin
ids() { python3 "$root/tests/fleet/ask.py" ids "$@"; }             # PREFIX COUNT SEED
ver_of() { echo "$1" | ask; }
site_files() { cat "$work/fleet.conf" "$work/fleet-state.txt" | md5sum; }

fill() { printf "%0$1d" 0 | tr 0 "$2"; } # COUNT CHAR
board=0512AB$(fill 112 1)     # has an ID.txt of its own
sibling=0512AB$(fill 112 2)   # same model
cousin=0512CD$(fill 112 3)    # same family, another model
stranger=0599$(fill 114 4)    # nothing published for it

fleet init || cat "$work/fleet.err"
fleet_conf=$work/fleet.conf
start_server
fleet init --nginx-prefix "$server_prefix"
check "init names the server" [ -s "$work/fleet-state.txt" ]

for v in 2.0 3.0 4.0 9.0; do record "$v"; done
cp "$work/r-9.0.txt" "$work/records/$board.txt"
fleet publish "$work/r-2.0.txt" --for 0512
check "publish for a family: exit 0" [ $? = 0 ]
fleet publish "$work/r-3.0.txt" --for 0512ab
check "publish for a model (a prefix in any case): exit 0" [ $? = 0 ]

# --- Exact, then the longest prefix, then default.txt ---------------------------
check_eq "a board's own ID.txt first" 9.0 "$(ver_of "$board")"
check_eq "then the longest prefix: the model's record" 3.0 "$(ver_of "$sibling")"
check_eq "a shorter prefix for another model" 2.0 "$(ver_of "$cousin")"
check_eq "default.txt for the rest" - "$(ver_of "$stranger")"
curl -si "http://127.0.0.1:$port/update.php?id=$sibling" | tr -d '\r' >"$work/reply.txt"
check "a prefix's record comes with its Content-Length and the connection closed" \
  bash -c "grep -qx 'Content-Length: $(stat -c %s "$work/r-3.0.txt")' '$work/reply.txt' &&
           grep -qx 'Connection: close' '$work/reply.txt'"
check "a prefix's record comes byte for byte" \
  cmp -s <(curl -s "http://127.0.0.1:$port/update.php?id=$sibling") "$work/r-3.0.txt"
check_eq "an id that is no identity still gets 400" status-400 "$(ver_of "0512AB")"

# --- A share that grows -------------------------------------------------------
ids 0512AB 1000 27 >"$work/model-ids"
fleet publish "$work/r-4.0.txt" --for 0512AB --share 10
check "publish to 10 %: exit 0" [ $? = 0 ]
ask <"$work/model-ids" >"$work/at10"
ask <"$work/model-ids" >"$work/at10-again"
got=$(grep -cx 4.0 "$work/at10")
echo "10 %: $got of 1000 boards"
check "10 % of 1000 boards get the new record (10 +- 3 %)" between 70 "$got" 130
check "the others keep the model's record" [ "$(grep -cx 3.0 "$work/at10")" = $((1000 - got)) ]
check "each board gets the same answer twice" cmp -s "$work/at10" "$work/at10-again"

fleet share 50 --for 0512AB
check "raise to 50 %: exit 0" [ $? = 0 ]
ask <"$work/model-ids" >"$work/at50"
got50=$(grep -cx 4.0 "$work/at50")
echo "50 %: $got50 of 1000 boards"
check "50 % of the boards (50 +- 5 %)" between 450 "$got50" 550
check "every board of the 10 % keeps the new record at 50 %" \
  bash -c "! paste -d' ' '$work/at10' '$work/at50' | grep -qx '4.0 3.0'"

before=$(site_files)
fleet share 20 --for 0512AB
check "a smaller share is refused" grep -q "can only grow" "$work/fleet.err"
fleet pause --for 0512AB
fleet share 60 --for 0512AB
check "a paused rollout keeps its share" grep -q "paused at 50%" "$work/fleet.err"
fleet status
check "status shows the paused share" grep -q "^0512AB .*50%.*4.0.*(rollout paused)" "$work/fleet.out"
fleet resume --for 0512AB
check "the share and mapping are as they were" [ "$before" = "$(site_files)" ]
ask <"$work/model-ids" >"$work/resumed"
check "the boards get what they got before the pause" cmp -s "$work/at50" "$work/resumed"

# --- Withdraw ------------------------------------------------------------------
fleet withdraw --for 0512AB
check "withdraw a rollout: exit 0" [ $? = 0 ]
ask <"$work/model-ids" >"$work/withdrawn"
check "every board of the model is back on the record before" \
  [ "$(sort -u "$work/withdrawn")" = 3.0 ]
fleet publish "$work/r-4.0.txt" --for 0512AB
check_eq "at 100 % every board gets it" 4.0 "$(ver_of "$sibling")"
fleet withdraw --for 0512AB
check_eq "withdraw after 100 %: the record before" 3.0 "$(ver_of "$sibling")"
fleet withdraw --for 0512AB
check_eq "withdraw the last record: the shorter prefix answers" 2.0 "$(ver_of "$sibling")"
check "every record published stays in the tree" \
  [ "$(ls "$work/records/fleet" | wc -l)" = 3 ]

# --- A signed record goes where it is signed for -------------------------------
"$bin/vmc-mkrecord" --sign "$keys/a.key.pem" --for 0513 --for 0514AA --ver 5.0 --format bin \
  -o "$work/signed.txt" "$work/fw-4.0.bin"
fleet publish "$work/signed.txt"
check "a signed record, no --for: exit 0" [ $? = 0 ]
for prefix in 0513 0514AA; do
  id=$prefix$(fill $((118 - ${#prefix})) 5)
  check_eq "signed for $prefix: served there" 5.0 "$(ver_of "$id")"
  curl -s "http://127.0.0.1:$port/update.php?id=$id" >"$work/served.txt"
  "$bin/vmc-mkrecord" --check "$work/served.txt" --pubkey "$keys/trusted.pem" --id "$id" >/dev/null
  check "signed for $prefix: a keyed updater would take it there" [ $? = 0 ]
done
check_eq "signed for 0514AA: not for 0514AB" - "$(ver_of 0514AB"$(fill 112 5)")"
before=$(site_files)
fleet publish "$work/signed.txt" --for 0515
check "--for outside what it is signed for is refused" grep -q "does not hold 0515" "$work/fleet.err"

# --- Refused input changes nothing ---------------------------------------------
printf 'TYPE:FW\r\nVER:x\r\nSUM:00000000000000000000000000000000\r\nSIZE:2\r\nFILE:00' >"$work/bad-sum.txt"
refused=(
  "publish $work/r-2.0.txt --for 05|names every board"
  "publish $work/r-2.0.txt --for 0|names every board"
  "publish $work/r-2.0.txt --for 0612|names no board"
  "publish $work/r-2.0.txt --for 05G1|hexadecimal digits"
  "publish $work/r-2.0.txt --for 0512;default|hexadecimal digits"
  "publish $work/r-2.0.txt --for 0512 --share 10%|whole percent"
  "publish $work/r-2.0.txt --for 0512 --share 0|whole percent"
  "publish $work/r-2.0.txt --for 0512 --share 101|whole percent"
  "publish $work/r-2.0.txt|names no boards"
  "publish $work/bad-sum.txt --for 0512|vmc-mkrecord --check"
  "publish $work/r-2.0.txt --for 0512|gets this record already"
  "withdraw --for 0577|nothing is published"
  "share 50 --for 0512|no record is being rolled out"
  "pause --for 0512 --share 10|does not go with pause"
)
for row in "${refused[@]}"; do
  read -ra args <<<"${row%|*}"
  fleet "${args[@]}"
  status=$?
  check "refused: ${row%|*}" bash -c "[ $status != 0 ] && grep -q -- '${row#*|}' '$work/fleet.err'"
done
# A path that is there but holds a control character, a line break first
# (each could add an item to the site's state): refused, naming the option.
for option in --nginx-prefix --nginx-conf; do
  for char in $'\n' $'\r' $'\t' $'\e' $'\x7f'; do
    odd="$work/odd${char}nginx-conf $work/other.conf"
    if [ "$option" = --nginx-prefix ]; then mkdir -p "$odd"; else : >"$odd"; fi
    fleet init "$option" "$odd"
    status=$?
    check "refused: init $option, a path with byte $(printf %02x "'$char")" \
      bash -c '[ "$0" = 2 ] && grep -q -- "^vmc-fleet: $1 .*control character" "$2"' "$status" "$option" "$work/fleet.err"
    rm -rf "$odd"
  done
done
fleet status
check "after the refused paths the site still works" bash -c "[ $? = 0 ] && grep -q '^0513 .* 5.0 ' '$work/fleet.out'"
check "nothing refused changed the mapping" [ "$before" = "$(site_files)" ]
check "nothing refused reached the tree" [ "$(ls "$work/records/fleet" | wc -l)" = 4 ]

# --- The report over the log nginx wrote ---------------------------------------
"$bin/vmc-fleet" report --site "$work" --access "$server_prefix/logs/fleet.log" --json >"$work/report.json"
check "the report reads nginx's access log" [ -s "$work/report.json" ]
python3 - "$work/report.json" "$(md5sum <"$work/signed.txt" | cut -d' ' -f1)" <<'EOF_PY' >"$work/report.check"
import json, sys
report = json.load(open(sys.argv[1]))
signed = [r for r in report["records"] if r["md5"] == sys.argv[2]][0]
print(signed["record"], signed["version"], signed["fetched"], signed["silent"], report["lines"]["unreadable"])
EOF_PY
check_eq "the signed record: fetched by its two boards, no run reported, every line read" \
  "fleet/$(md5sum <"$work/signed.txt" | cut -d' ' -f1).txt 5.0 2 2 0" "$(cat "$work/report.check")"

finish
