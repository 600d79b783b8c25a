#!/usr/bin/env bash
# Each change killed at each of its steps (vmc-fleet-testseam's
# VMC_FLEET_KILL_AT: SIGKILL right after the N-th rename, write or reload),
# against the real nginx: after the kill, what status says is what nginx
# serves, or status says that it may not be; killed once its fleet.conf was
# in place, the change stands (status shows it: the next command completes
# it); killed before, run again, the command makes its change exactly once,
# and nginx serves what was asked. The changes:
# publish with a policy, share, pause, resume, advance, withdraw, publish to
# every board, and a withdraw after it that must go back one record, not two.
#   fleet_killed.sh BIN_DIR
set -uo pipefail
bin=$1
. "$(dirname "$0")/../support/testlib.sh"

# One clock for every run, so that the states of two runs compare byte for byte.
export VMC_FLEET_NOW=1797206400
fleet() { "$bin/vmc-fleet-testseam" "$@" --site "$work" >"$work/fleet.out" 2>"$work/fleet.err"; }
record() { # VERSION
  printf 'image of %s' "$1" >"$work/fw-$1.bin"
  "$bin/vmc-mkrecord" --ver "$1" --format bin -o "$work/r-$1.txt" "$work/fw-$1.bin"
}
ids() { python3 "$root/tests/fleet/ask.py" ids "$@"; }
# What nginx serves: the version each of 60 boards of the model gets.
served() { python3 "$root/tests/fleet/ask.py" versions "$port" <"$work/model-ids" | md5sum | cut -c1-32; }
site_files=(fleet-state.txt fleet.conf fleet-served.txt)
# The status without the line that says nginx may serve something else.
status_of() { fleet status; grep -v "^(.*the next change" "$work/fleet.out"; }
status_warns() { fleet status; grep -q "^(.*the next change" "$work/fleet.out"; }

fleet init
fleet_conf=$work/fleet.conf
start_server
fleet init --nginx-prefix "$server_prefix"
for v in 1.0 2.0 3.0; do record "$v"; done
ids 0512AB 60 41 >"$work/model-ids"
new=$(md5sum <"$work/r-2.0.txt" | cut -d' ' -f1)
fleet publish "$work/r-1.0.txt" --for 0512AB
# A log in which one board fetched the new record and updated: advance widens.
printf '%s\n' \
  "{\"time\":\"2030-01-01T00:00:00+00:00\",\"id\":\"$(head -n 1 "$work/model-ids")\",\"record\":\"/fleet/$new.txt\",\"status\":200,\"bytes\":30}" \
  "{\"time\":\"2030-01-01T00:01:00+00:00\",\"kind\":\"report\",\"id\":\"$(head -n 1 "$work/model-ids")\",\"md5\":\"$new\",\"outcome\":\"success\"}" \
  >"$work/advance.log"

changes=(
  "publish $work/r-2.0.txt --for 0512AB --share 10 --steps 10,50,100 --min-updated 1 --max-failed 5"
  "share 20 --for 0512AB"
  "pause --for 0512AB"
  "resume --for 0512AB"
  "advance --access $work/advance.log"
  "withdraw --for 0512AB"
  "publish $work/r-3.0.txt --for 0512AB"
  "withdraw --for 0512AB"
)

# The changes run once, whole: after each, the site's files, the status and
# what nginx serves.
mkdir -p "$work/after-0"
save() { # N
  mkdir -p "$work/after-$1"
  for f in "${site_files[@]}"; do cp "$work/$f" "$work/after-$1/"; done
  status_of >"$work/after-$1/status"
  served >"$work/after-$1/served"
}
save 0
for i in "${!changes[@]}"; do
  read -ra args <<<"${changes[i]}"
  fleet "${args[@]}" || { cat "$work/fleet.err"; exit 1; }
  save $((i + 1))
done
check "the last withdraw goes back one record: every board on 1.0" \
  grep -q "^0512AB .*100% *1.0 " "$work/after-${#changes[@]}/status"
for i in "${!changes[@]}"; do
  [ "$(cat "$work/after-$i/served")" != "$(cat "$work/after-$((i + 1))/served")" ] ||
    [ "$i" = 2 ] || [ "$i" = 3 ] || echo "note: change $((i + 1)) served the same answers"
done

# Puts the site and nginx back as they were before change N.
restore() { # N
  for f in "${site_files[@]}"; do cp "$work/after-$1/$f" "$work/$f"; done
  rm -f "$work/fleet-state.pending"
  nginx_program=$(command -v nginx || echo /usr/sbin/nginx)
  "$nginx_program" -p "$server_prefix/" -c "$server_prefix/nginx.conf" \
    -e "$server_prefix/logs/error.log" -s reload
  local i
  for ((i = 0; i < 100; i++)); do
    [ "$(served)" = "$(cat "$work/after-$1/served")" ] && return 0
    sleep 0.1
  done
  echo "nginx did not take the configuration of after-$1 back" >&2
  exit 1
}

for i in "${!changes[@]}"; do
  read -ra args <<<"${changes[i]}"
  for ((step = 1; ; step++)); do
    restore "$i"
    VMC_FLEET_KILL_AT=$step "$bin/vmc-fleet-testseam" "${args[@]}" --site "$work" \
      >"$work/killed.out" 2>"$work/killed.err"
    status=$?
    name="${args[0]} (change $((i + 1))) killed after step $step"
    if [ $status != 137 ]; then
      check "${args[0]} (change $((i + 1))) has $((step - 1)) steps, then runs whole" [ $status = 0 ]
      break
    fi
    grep -o "after step .*" "$work/killed.err"
    # Whichever state it left, status says it, and nginx serves it or status
    # says it may not. Once the change's fleet.conf is in place, nginx may
    # serve it: the change is made (status shows it, the next command puts
    # its pending state in place), never undone.
    if cmp -s "$work/fleet-state.txt" "$work/after-$((i + 1))/fleet-state.txt" ||
      { [ -e "$work/fleet-state.pending" ] &&
        cmp -s "$work/fleet.conf" "$work/after-$((i + 1))/fleet.conf"; }; then
      shown=$((i + 1))
    else
      shown=$i
      check "$name: the state is the one before" \
        cmp -s "$work/fleet-state.txt" "$work/after-$i/fleet-state.txt"
    fi
    if ! status_warns; then
      check_eq "$name: nginx serves what status says" \
        "$(cat "$work/after-$shown/served")" "$(served)"
    fi
    check_eq "$name: status shows the state" "$(cat "$work/after-$shown/status")" "$(status_of)"
    if [ $shown = $((i + 1)) ]; then
      # Killed after its commit point: the change is made, whole (run
      # again, it would be a second change).
      check "$name: the change stands" cmp -s "$work/fleet.conf" "$work/after-$shown/fleet.conf"
      continue
    fi
    fleet "${args[@]}"
    check "$name: run again, exit 0" [ $? = 0 ]
    check "$name: run again, the change is made once" \
      cmp -s "$work/fleet-state.txt" "$work/after-$((i + 1))/fleet-state.txt"
    check_eq "$name: run again, nginx serves it" "$(cat "$work/after-$((i + 1))/served")" "$(served)"
    status_warns
    check "$name: run again, status has no doubt" [ $? != 0 ]
  done
done

finish
