#!/usr/bin/env bash
# vmc-update with several boards at once, against simulated boards and the
# nginx update server: the exit code of the most serious failure, each
# board's flash, one request per identity, the rows on a terminal and the
# port-headed lines elsewhere, the closing table, the --json event stream,
# the --log audit lines (after a run, after Ctrl-C, from two processes at
# once, and a log that cannot be written); output that never holds a board
# back (a pipe left unread, Ctrl-C while it is full); audit lines that stay
# whole and true (a file-size limit, a full file system, a retry with a
# shorter reply); records that can never fit; port labels with control bytes.
#   bench_run.sh BIN_DIR [wine PREFIX WIN_BIN_DIR]
# With "wine", the Windows console build runs under Wine with two boards of
# two identities mapped as COM12 and COM13.
set -uo pipefail
bin=$1
mode=${2:-native}
. "$(dirname "$0")/../support/testlib.sh"

board_pids=()
stop_boards() {
  for pid in "${board_pids[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  board_pids=()
}
at_exit stop_boards

# Boards on $work/tty1..N: flashes in $work/flash1..N.bin, command logs in
# $work/commands1..N.txt; each argument is one board's options ("-" for none).
start_boards() { # OPTIONS-OF-BOARD-1 OPTIONS-OF-BOARD-2 ...
  stop_boards
  local n=0 options
  for options in "$@"; do
    n=$((n + 1))
    [ "$options" = - ] && options=
    rm -f "$work/tty$n" "$work/flash$n.bin" "$work/commands$n.txt"
    # shellcheck disable=SC2086 # the options are words
    "$bin/vmc-boardsim" --link "$work/tty$n" --flash-out "$work/flash$n.bin" \
      --command-log "$work/commands$n.txt" $options 2>"$work/board$n.log" &
    board_pids+=($!)
  done
  for i in $(seq "$n"); do
    for _ in $(seq 200); do [ -e "$work/tty$i" ] && break; sleep 0.05; done
    [ -e "$work/tty$i" ] || { echo "board $i did not start" >&2; exit 1; }
  done
}

nothing_sent_to() { # N: board N's command log is there and empty
  [ -e "$work/commands$1.txt" ] && [ ! -s "$work/commands$1.txt" ]
}

flash_holds() { # N FIRMWARE
  [ -f "$work/flash$1.bin" ] && cmp -s -n "$(stat -c %s "$2")" "$2" "$work/flash$1.bin"
}

# What the server was asked for each identity, from nginx's access log.
requests_for() { # ID
  grep -c "GET /update.php?id=$1 " "$server_prefix/logs/access.log"
}

# Checks a --json stream and prints the fields asked for of its result
# objects, one line per board in the order of the ports: PORT FIELD... .
# Fails when a line is not one JSON object of schema 1 with a known event.
json_results() { # FILE FIELD...
  python3 - "$@" <<'EOF_PY'
import json, sys
path, fields = sys.argv[1], sys.argv[2:]
events = {"start", "stage", "line", "firmware", "progress", "diagnostic", "waiting", "result",
          "end"}
result_keys = {"schema", "event", "port", "identity", "version", "size", "record_md5", "signed_by",
               "outcome", "exit_code", "stage", "seconds", "source", "latency_ms"}
results, ports = {}, []
with open(path, "rb") as f:
    for n, raw in enumerate(f, 1):
        line = raw.decode("ascii")
        obj = json.loads(line)
        if not isinstance(obj, dict) or obj.get("schema") != 1 or obj.get("event") not in events:
            sys.exit("line %d: not an event of schema 1: %s" % (n, line))
        if obj["event"] == "start":
            ports = obj["ports"]
        if obj["event"] == "result":
            if set(obj) != result_keys:
                sys.exit("line %d: result keys %s" % (n, sorted(obj)))
            results[obj["port"]] = obj
        if obj["event"] not in ("start", "end") and "port" not in obj:
            sys.exit("line %d: no port" % n)
if set(results) != set(ports):
    sys.exit("results for %s, ports %s" % (sorted(results), ports))
for port in ports:
    print(" ".join([port] + [str(results[port][f]) for f in fields]))
EOF_PY
}

# Checks an audit log: every line one whole JSON object with the fields of
# a board run; prints PORT OUTCOME STAGE per line, sorted.
log_lines() { # FILE
  python3 - "$1" <<'EOF_PY'
import json, sys
keys = {"schema", "time", "host", "program", "port", "adapter_serial", "identity", "version", "size",
        "record_md5", "signed_by", "outcome", "exit_code", "stage", "seconds", "source", "latency_ms",
        "reported"}
rows = []
with open(sys.argv[1], "rb") as f:
    data = f.read()
if not data.endswith(b"\n"):
    sys.exit("the log does not end with a line end")
for n, raw in enumerate(data.split(b"\n")[:-1], 1):
    obj = json.loads(raw.decode("ascii"))
    # No server here asks for reports: none was sent.
    if (set(obj) != keys or obj["schema"] != 1 or not obj["time"].endswith("Z")
            or obj["reported"] is not None):
        sys.exit("line %d: %s" % (n, raw))
    rows.append("%s %s %s" % (obj["port"], obj["outcome"], obj["stage"]))
print("\n".join(sorted(rows)))
EOF_PY
}

start_server
head -c 20000 /dev/urandom >"$work/fw.bin"
head -c 24000 /dev/urandom >"$work/fw-b.bin"
"$bin/vmc-mkrecord" --ver 3.1 -o "$work/records/default.txt" "$work/fw.bin"
# Board B has an identity of its own, and a record of its own on the server.
identity_b=$(printf 'B%.0s' $(seq 118))
id_a=05$(printf '%02X' $(seq 0 57))
id_b=05${identity_b:0:116}
"$bin/vmc-mkrecord" --ver 4.2 -o "$work/records/$id_b.txt" "$work/fw-b.bin"

if [ "$mode" = wine ]; then
  prefix=$3
  winbin=$4
  wine_run() { # OPTIONS...: output to out.txt (LF line ends), status to $status
    WINEPREFIX=$prefix WINEDEBUG=-all "${VMC_WINE:-wine}" "$winbin/vmc-update.exe" \
      --server "127.0.0.1:$port" "$@" >"$work/out.raw" 2>"$work/err.raw"
    status=$?
    tr -d '\r' <"$work/out.raw" >"$work/out.txt"
    tr -d '\r' <"$work/err.raw" >"$work/err.txt"
  }
  start_boards "--identity $identity_b" -
  bash "$root/tests/support/wine-prefix.sh" "$prefix" "COM12=$work/tty1" "COM13=$work/tty2" || exit 1
  # The first program after the map changes may open a port before Wine has
  # made it: start one, and wait until both ports lead to their boards.
  WINEPREFIX=$prefix WINEDEBUG=-all "${VMC_WINE:-wine}" "$winbin/vmc-update.exe" --version >/dev/null
  for _ in $(seq 100); do
    [ "$(readlink "$prefix/dosdevices/com12")" = "$work/tty1" ] &&
      [ "$(readlink "$prefix/dosdevices/com13")" = "$work/tty2" ] && break
    sleep 0.1
  done
  wine_run --port COM12 --port COM13 --json --log 'C:\vmc-audit.log'
  cat "$work/err.txt"
  check "COM12 and COM13 under Wine: exit 0" [ "$status" = 0 ]
  check "COM12 under Wine: flash equals board B's firmware" flash_holds 1 "$work/fw-b.bin"
  check "COM13 under Wine: flash equals the default firmware" flash_holds 2 "$work/fw.bin"
  check_eq "COM12 and COM13 under Wine: one result each" "COM12 success 4.2
COM13 success 3.1" \
  "$(json_results "$work/out.txt" outcome version 2>&1)"
  check_eq "COM12 and COM13 under Wine: the log has a line for each" "COM12 success done
COM13 success done" \
  "$(log_lines "$prefix/drive_c/vmc-audit.log" 2>&1)"
  rm -f "$prefix/drive_c/vmc-audit.log"
  check "under Wine: each identity asked for once" \
    [ "$(requests_for "$id_a") $(requests_for "$id_b")" = "1 1" ]
  finish
fi

run() { # OPTIONS...: stdout in out.txt, stderr in err.txt, status in $status
  # A run that would never end (one that asks for a record for ever) ends
  # after 300 s (exit 124), a failure of its own.
  timeout 300 "$bin/vmc-update-testseam" --server "127.0.0.1:$port" "$@" >"$work/out.txt" \
    2>"$work/err.txt"
  status=$?
}
ports() { for i in $(seq "$1"); do printf -- '--port %s ' "$work/tty$i"; done; }

# Four boards of one identity, the third refusing a block: exit 7, the other
# three programmed, one request for the four; the events and the log say
# which board failed, and stdout holds the events alone.
start_boards - - "--fault nak=3" -
: >"$server_prefix/logs/access.log"
# shellcheck disable=SC2046
run $(ports 4) --json --log "$work/audit.log"
cat "$work/err.txt"
check "four boards, one refusing a block: exit 7" [ "$status" = 7 ]
for i in 1 2 4; do
  check "four boards: board $i's flash equals the firmware" flash_holds $i "$work/fw.bin"
done
check "four boards: one request for one identity" [ "$(requests_for "$id_a")" = 1 ]
check_eq "four boards: stdout is JSON lines, one result per board" "$work/tty1 success 0 3.1 20000
$work/tty2 success 0 3.1 20000
$work/tty3 not_acknowledged 7 3.1 20000
$work/tty4 success 0 3.1 20000" \
  "$(json_results "$work/out.txt" outcome exit_code version size 2>&1)"
check "four boards: the record's MD5 is the published file's" \
  [ "$(json_results "$work/out.txt" record_md5 | cut -d' ' -f2 | sort -u)" = "$(md5sum <"$work/records/default.txt" | cut -d' ' -f1)" ]
check "four boards: the end event has the exit code" \
  grep -q '^{"schema":1,"event":"end","exit_code":7,"boards":4,"succeeded":3,"failed":1,' "$work/out.txt"
check "four boards: the table names the failed board" grep -q "^$work/tty3 .*BLAD 7" "$work/err.txt"
check "four boards: the closing line names its port" \
  grep -qx "vmc-update: $work/tty3: VMC nie potwierdzil ktoregos polecenia; moze miec niepelny obraz, uruchom ponownie" "$work/err.txt"
check_eq "four boards: the log has one line per board" "$work/tty1 success done
$work/tty2 success done
$work/tty3 not_acknowledged done
$work/tty4 success done" \
  "$(log_lines "$work/audit.log" 2>&1)"

# A keyed build names the key that verified each board's record, as
# openssl fingerprints it; md5sum of the record file gives record_md5.
keys=$root/tests/signing/keys
"$bin/vmc-mkrecord" --sign "$keys/a.key.pem" --for-any-board --ver 7.0 -o "$work/signed.rec" "$work/fw.bin"
start_boards -
"$bin/vmc-update-keyed" --port "$work/tty1" --file "$work/signed.rec" --json >"$work/out.txt" 2>/dev/null
check "keyed build: the result names the signing key and the record" \
  [ "$(json_results "$work/out.txt" outcome signed_by record_md5 2>&1)" = "$work/tty1 success $(openssl pkey -in "$keys/a.key.pem" -pubout -outform DER | md5sum | cut -d' ' -f1) $(md5sum <"$work/signed.rec" | cut -d' ' -f1)" ]

# Two identities, two records; plain lines headed by their port.
start_boards - "--identity $identity_b"
: >"$server_prefix/logs/access.log"
# shellcheck disable=SC2046
run $(ports 2)
check "two identities: exit 0" [ "$status" = 0 ]
check "two identities: board 1 has the default firmware" flash_holds 1 "$work/fw.bin"
check "two identities: board 2 has its own firmware" flash_holds 2 "$work/fw-b.bin"
check "two identities: the server was asked once for each" \
  [ "$(requests_for "$id_a") $(requests_for "$id_b")" = "1 1" ]
check "two identities: each board's status lines, headed by its port" \
  bash -c "grep -qx '$work/tty1: FW version: 3.1' '$work/out.txt' && grep -qx '$work/tty2: FW version: 4.2' '$work/out.txt'"
check "two identities: before the table every line has its port" \
  bash -c "! sed '/^\$/,\$d' '$work/out.txt' | grep -v -e '^$work/tty1: ' -e '^$work/tty2: '"
check "two identities: no control characters" bash -c "! LC_ALL=C grep -q '[[:cntrl:]]' <(tr -d '\n' <'$work/out.txt')"
check "two identities: the table" bash -c "grep -q '^PORT  *IDENTYFIKATOR  *WERSJA  *WYNIK  *CZAS$' '$work/out.txt' &&
  grep -q '^$work/tty2  *\.\.BBBBBBBB  *4\.2  *OK  ' '$work/out.txt'"

# The most serious failure sets the exit code: a board that refuses a block
# (7) over one that never answers (4).
start_boards "--fault silent" "--fault nak=2"
# shellcheck disable=SC2046
VMC_TEST_DETECTION_TRIES=3 run $(ports 2) --file "$work/fw.bin" --quiet
check "no board and a refused block: exit 7" [ "$status" = 7 ]
check "--quiet: nothing on stdout" [ ! -s "$work/out.txt" ]
check "--quiet: the two closing lines on stderr" [ "$(wc -l <"$work/err.txt")" = 2 ]

# --all-ports (here on ports named by the test build): a port on which
# nothing answers is left out once the boards that did answer have ended;
# with no board on any port, the run is a failure to find one.
start_boards - "--fault silent" -
rm -f "$work/audit.log"
VMC_TEST_ALL_PORTS="$work/tty1 $work/tty2 $work/tty3" run --all-ports --file "$work/fw.bin" \
  --log "$work/audit.log"
check "--all-ports: exit 0" [ "$status" = 0 ]
check "--all-ports: the boards programmed" bash -c "cmp -s -n 20000 '$work/fw.bin' '$work/flash1.bin' &&
  cmp -s -n 20000 '$work/fw.bin' '$work/flash3.bin'"
check "--all-ports: the silent port left out" grep -q "^$work/tty2 .*brak VMC, pominiety" "$work/out.txt"
check_eq "--all-ports: a log line for each board, none for the port" "$work/tty1 success done
$work/tty3 success done" \
  "$(log_lines "$work/audit.log" 2>&1)"
start_boards "--fault silent" "--fault silent"
VMC_TEST_ALL_PORTS="$work/tty1 $work/tty2" VMC_TEST_DETECTION_TRIES=3 run --all-ports
check "--all-ports, no board anywhere: exit 4" [ "$status" = 4 ]

# On a terminal: one row per board, redrawn in place, then the table.
start_boards - - -
# shellcheck disable=SC2046
script -qec "$bin/vmc-update-testseam $(ports 3) --file $work/fw.bin" /dev/null >"$work/typescript" 2>&1
python3 "$root/tests/cli/screen.py" "$work/typescript" >"$work/screen.txt"
cat "$work/screen.txt"
for i in 1 2 3; do
  check "terminal: board $i has one row and one table line" [ "$(grep -c "^$work/tty$i " "$work/screen.txt")" = 2 ]
  check "terminal: board $i's row ends well" grep -q "^$work/tty$i .* koniec  *OK  " "$work/screen.txt"
done
check "terminal: the rows were drawn more than once" [ "$(grep -c $'\e\\[' "$work/typescript")" -gt 3 ]

# A terminal of 48 columns made 40 wide while the boards are programming:
# the rows are drawn again to the new width, dropping whole columns (the
# identity and the stage) rather than cutting the outcome.
start_boards "--baud 115200" "--baud 115200"
script -qec "stty cols 48; $bin/vmc-update-testseam $(ports 2) --file $work/fw.bin & \
  until grep -q '^B' $work/commands1.txt 2>/dev/null; do sleep 0.01; done; stty cols 40; wait" \
  /dev/null >"$work/typescript" 2>&1
python3 "$root/tests/cli/screen.py" "$work/typescript" >"$work/screen.txt"
cat "$work/screen.txt"
for i in 1 2; do
  row=$(grep -m1 "^$work/tty$i " "$work/screen.txt")
  check "narrowed terminal: board $i's row fits in 39 columns" [ "${#row}" -le 39 ]
  check "narrowed terminal: board $i's row ends with its whole outcome" \
    grep -q "^$work/tty$i  OK  [0-9.]* s$" <<<"$row"
done

# Ctrl-C while both boards are programming: both stop, exit 130, and the
# log says where each stopped.
head -c 120000 /dev/urandom >"$work/big.bin"
start_boards "--baud 115200" "--baud 115200"
rm -f "$work/audit.log"
# shellcheck disable=SC2046
"$bin/vmc-update-testseam" $(ports 2) --file "$work/big.bin" --json --log "$work/audit.log" \
  >"$work/out.txt" 2>"$work/err.txt" &
run_pid=$!
wait_for "$work/commands1.txt" "^B" && wait_for "$work/commands2.txt" "^B"
kill -INT "$run_pid"
wait "$run_pid"
check "Ctrl-C: exit 130" [ $? = 130 ]
check_eq "Ctrl-C: the log has both boards, stopped while programming" "$work/tty1 stopped programming
$work/tty2 stopped programming" \
  "$(log_lines "$work/audit.log" 2>&1)"
check_eq "Ctrl-C: the results say so too" "$work/tty1 stopped programming
$work/tty2 stopped programming" \
  "$(json_results "$work/out.txt" outcome stage 2>&1)"
check "Ctrl-C: no exit command went out" bash -c "! grep -q '^E' '$work/commands1.txt' '$work/commands2.txt'"

# Two processes appending to one log at once: whole lines, one per board.
start_boards - - - - - - - -
rm -f "$work/audit.log"
"$bin/vmc-update-testseam" --identify --port "$work/tty1" --port "$work/tty2" --port "$work/tty3" \
  --port "$work/tty4" --log "$work/audit.log" >/dev/null 2>&1 &
first=$!
"$bin/vmc-update-testseam" --identify --port "$work/tty5" --port "$work/tty6" --port "$work/tty7" \
  --port "$work/tty8" --log "$work/audit.log" >/dev/null 2>&1
second=$?
wait "$first"
check "two processes: both identified" [ "$?:$second" = 0:0 ]
check "two processes: eight whole lines" \
  [ "$(log_lines "$work/audit.log" 2>&1 | cut -d' ' -f2 | uniq -c | tr -s ' ')" = " 8 identified" ]

# One port with --log: the run as before, and one line.
start_boards -
rm -f "$work/audit.log"
run --port "$work/tty1" --log "$work/audit.log"
check "one port with --log: exit 0" [ "$status" = 0 ]
check "one port with --log: the plain status lines as without it" grep -qx "Aktualizacja oprogramowania zakonczona sukcesem!" "$work/out.txt"
check_eq "one port with --log: one line" "$work/tty1 success done" \
  "$(log_lines "$work/audit.log" 2>&1)"

# A log that cannot be written stops the run before any board is touched.
start_boards -
while IFS='|' read -r name log; do
  run --port "$work/tty1" --log "$log"
  check "$name: exit 2" [ "$status" = 2 ]
  check "$name: says so" grep -q "^vmc-update: nie mozna pisac do dziennika " "$work/err.txt"
done <<EOF_TABLE
log is a directory|$work
log in a missing folder|$work/no-such-folder/audit.log
EOF_TABLE
check "unwritable log: the board got nothing" nothing_sent_to 1

# Under --all-ports a port without a board gets no audit line, Ctrl-C or not.
start_boards "--baud 115200" "--fault silent"
rm -f "$work/audit.log"
VMC_TEST_ALL_PORTS="$work/tty1 $work/tty2" "$bin/vmc-update-testseam" --all-ports \
  --file "$work/big.bin" --log "$work/audit.log" >/dev/null 2>&1 &
run_pid=$!
wait_for "$work/commands1.txt" "^B"
kill -INT "$run_pid"
wait "$run_pid"
check "--all-ports, Ctrl-C: exit 130" [ $? = 130 ]
check_eq "--all-ports, Ctrl-C: a log line for the board alone" "$work/tty1 stopped programming" \
  "$(log_lines "$work/audit.log" 2>&1)"

# --- Output never holds a board back --------------------------------------------
# Eight boards write more events than a pipe holds (64 KiB). A reader that
# reads nothing until every board is programmed (for up to 60 s) finds them
# all programmed when it wakes, and then gets the whole stream.
head -c 40000 /dev/urandom >"$work/fw40.bin"
start_boards - - - - - - - -
programmed() { for i in $(seq 8); do flash_holds "$i" "$work/fw40.bin" && echo "$i"; done; }
# shellcheck disable=SC2046
"$bin/vmc-update-testseam" $(ports 8) --file "$work/fw40.bin" --json 2>/dev/null | {
  for _ in $(seq 600); do [ "$(programmed | wc -l)" = 8 ] && break; sleep 0.1; done
  programmed >"$work/at-wake.txt"
  cat >"$work/out.txt"
}
check "a --json pipe left unread: every board programmed before the reader woke" \
  [ "$(wc -l <"$work/at-wake.txt")" = 8 ]
check_eq "a --json pipe left unread: the reader then gets every result" " 8 success" \
  "$(json_results "$work/out.txt" outcome 2>&1 | cut -d' ' -f2 | uniq -c | tr -s ' ')"
check "a --json pipe left unread: and the end event" \
  grep -q '^{"schema":1,"event":"end","exit_code":0,"boards":8,' "$work/out.txt"

# A reader that goes away: the boards finish all the same.
start_boards - -
# shellcheck disable=SC2046
"$bin/vmc-update-testseam" $(ports 2) --file "$work/fw40.bin" --json 2>/dev/null | head -n 1 >/dev/null
status=${PIPESTATUS[0]}
check "a closed --json pipe: exit 0" [ "$status" = 0 ]
check "a closed --json pipe: both boards programmed" \
  bash -c "cmp -s -n 40000 '$work/fw40.bin' '$work/flash1.bin' && cmp -s -n 40000 '$work/fw40.bin' '$work/flash2.bin'"

# Ctrl-C while stdout is a pipe that is full and never read: the run ends
# within 2 s, with the boards' audit lines written. The pipe holds 4 KiB
# only, so that it is full as soon as the blocks go out.
head -c 100000 /dev/urandom >"$work/fw100.bin"
start_boards "--baud 115200" "--baud 115200" "--baud 115200" "--baud 115200"
rm -f "$work/audit.log" "$work/unread"
mkfifo "$work/unread"
exec 7<>"$work/unread" # the one reader, which never reads
python3 -c 'import fcntl; fcntl.fcntl(7, 1031, 4096)' # F_SETPIPE_SZ
# timeout passes the SIGINT on, and ends a run that would never end.
# shellcheck disable=SC2046
timeout -s KILL 60 "$bin/vmc-update-testseam" $(ports 4) --file "$work/fw100.bin" --json \
  --log "$work/audit.log" >"$work/unread" 2>/dev/null &
run_pid=$!
for i in $(seq 4); do wait_for "$work/commands$i.txt" "^B"; done
# A thread of the program waits in a write to the full pipe (its wchan).
writing() { cat /proc/"$(pgrep -P "$run_pid")"/task/*/wchan 2>/dev/null | grep -q pipe_write; }
for _ in $(seq 100); do writing && break; sleep 0.05; done
check "Ctrl-C, unread pipe: the output waits on the full pipe" writing
started=$(date +%s%N)
kill -INT "$run_pid"
wait "$run_pid"
status=$?
took=$((($(date +%s%N) - started) / 1000000))
exec 7<&-
check "Ctrl-C, unread pipe: ended within 2 s (${took} ms)" [ "$took" -lt 2000 ]
check "Ctrl-C, unread pipe: exit 130" [ "$status" = 130 ]
check_eq "Ctrl-C, unread pipe: each board's audit line" " 4 stopped programming" \
  "$(log_lines "$work/audit.log" 2>&1 | cut -d' ' -f2- | uniq -c | tr -s ' ')"

# --- Audit lines that stay whole and true ---------------------------------------
# The log's lines: each one JSON object but the fragments named (their line
# numbers, from 1); prints PORT OUTCOME of each object.
log_objects() { # FILE [FRAGMENT-LINE...]
  python3 - "$@" <<'EOF_PY'
import json, sys
lines = open(sys.argv[1], "rb").read().split(b"\n")
fragments = {int(n) for n in sys.argv[2:]}
if lines[-1] != b"":
    sys.exit("no line end at the end")
for n, raw in enumerate(lines[:-1], 1):
    if n in fragments:
        try:
            json.loads(raw)
        except ValueError:
            continue
        sys.exit("line %d is whole: %s" % (n, raw))
    obj = json.loads(raw)
    print(obj.get("port", "-"), obj.get("outcome", "-"))
EOF_PY
}
filler() { # BYTES: one JSON line of that length, its line end included
  python3 -c 'import sys; print("{\"filler\":\"%s\"}" % ("x" * (int(sys.argv[1]) - 14)))' "$1"
}
fw_once() { # the flash of every board 1..3 holds the firmware
  for i in 1 2 3; do flash_holds "$i" "$work/fw.bin" || return 1; done
}

# A file-size limit mid-line: SIGXFSZ ends nothing, every board finishes,
# each failed line is told on stderr and as a diagnostic event, and the
# next line (another run's) starts on its own line.
limited() { # KIB COMMAND...: stdout and stderr through pipes, the limit holds for files
  rm -f "$work/o.fifo" "$work/e.fifo"
  mkfifo "$work/o.fifo" "$work/e.fifo"
  cat <"$work/o.fifo" >"$work/out.txt" &
  local o=$!
  cat <"$work/e.fifo" >"$work/err.txt" &
  local e=$!
  (
    ulimit -f "$1"
    shift
    exec "$@"
  ) >"$work/o.fifo" 2>"$work/e.fifo"
  status=$?
  wait "$o" "$e"
}
start_boards - - -
filler 900 >"$work/limited.log"
# shellcheck disable=SC2046
limited 1 "$bin/vmc-update-testseam" --server "127.0.0.1:$port" $(ports 3) --file "$work/fw.bin" \
  --json --log "$work/limited.log"
check "file-size limit: exit 0, as the boards" [ "$status" = 0 ]
check "file-size limit: every board programmed" fw_once
check "file-size limit: each line not written said on stderr" \
  [ "$(grep -c "^$work/tty[123]: nie zapisano wiersza dziennika $work/limited.log: " "$work/err.txt")" = 3 ]
check "file-size limit: and as diagnostic events" \
  [ "$(grep -c '"event":"diagnostic".*nie zapisano wiersza dziennika' "$work/out.txt")" = 3 ]
run --port "$work/tty1" --file "$work/fw.bin" --log "$work/limited.log"
check_eq "file-size limit: the next line stands on its own" "- -
$work/tty1 success" "$(log_objects "$work/limited.log" 2 2>&1)"

# A full file system mid-line, in a file system of three pages: a filler
# file holds one, the log the other two but for 110 bytes. Once the filler
# is gone, another run's line stands on its own line.
if unshare -m true 2>/dev/null; then namespace=-m; else namespace=-rm; fi
if unshare $namespace true 2>/dev/null; then
  start_boards - - -
  mkdir -p "$work/small"
  filler $((8192 - 110)) >"$work/prefill.log"
  # shellcheck disable=SC2016,SC2046
  unshare $namespace bash -c '
    small=$1 work=$2
    shift 2
    mount -t tmpfs -o size=12k tmpfs "$small" || exit 99
    head -c 4096 /dev/zero >"$small/filler"
    cp "$work/prefill.log" "$small/audit.log"
    "$@" --json --log "$small/audit.log" >"$work/out.txt" 2>"$work/err.txt"
    echo $? >"$work/status"
    rm "$small/filler"
    "$1" --server "$3" --port "$5" --file "$7" --log "$small/audit.log" >/dev/null 2>&1
    cp "$small/audit.log" "$work/full.log"
  ' _ "$work/small" "$work" "$bin/vmc-update-testseam" --server "127.0.0.1:$port" \
    --port "$work/tty1" --file "$work/fw.bin" --port "$work/tty2" --port "$work/tty3"
  check "full file system: exit 0, as the boards" [ "$(cat "$work/status")" = 0 ]
  check "full file system: every board programmed" fw_once
  check "full file system: each line not written said on stderr" \
    [ "$(grep -c "nie zapisano wiersza dziennika $work/small/audit.log: " "$work/err.txt")" = 3 ]
  check_eq "full file system: the next line stands on its own" "- -
$work/tty1 success" "$(log_objects "$work/full.log" 2 2>&1)"
else
  echo "skipped: full file system (no mount namespace here)"
fi

# A retry with a shorter reply: the first reply is a longer record whose
# sum does not match; the log's record_md5 is the served record's.
id_c=05$(printf 'C%.0s' $(seq 116))
head -c 30000 /dev/urandom >"$work/long.bin"
"$bin/vmc-mkrecord" --ver 9.9 -o "$work/long.rec" "$work/long.bin"
sed 's/^SUM:.*/SUM:00000000000000000000000000000000\r/' "$work/long.rec" >"$work/records/$id_c.txt"
"$bin/vmc-mkrecord" --ver 3.3 -o "$work/short.rec" "$work/fw.bin"
start_boards "--identity $(printf 'C%.0s' $(seq 118))"
: >"$server_prefix/logs/access.log"
rm -f "$work/audit.log"
"$bin/vmc-update-testseam" --server "127.0.0.1:$port" --port "$work/tty1" --log "$work/audit.log" \
  >/dev/null 2>&1 &
run_pid=$!
wait_for "$server_prefix/logs/access.log" "$id_c"
mv "$work/short.rec" "$work/records/$id_c.txt"
wait "$run_pid"
check "a retry with a shorter reply: exit 0, after more than one request" \
  [ "$?:$(requests_for "$id_c" | sed 's/^[2-9]$/more/')" = 0:more ]
check "a retry with a shorter reply: record_md5 is the served record's" \
  grep -q "\"record_md5\":\"$(md5sum <"$work/records/$id_c.txt" | cut -d' ' -f1)\"" "$work/audit.log"

# --- Records that can never be programmed ---------------------------------------
# Each row: a record that comes whole (nginx gives its Content-Length, and
# its image text matches its SUM) but does not fit: exit 6 after one
# request, for one board, and for each of two boards of its identity beside
# a board of another identity, which is programmed.
record() { # SIZE-FIELD TEXT-LENGTH: a record whose SUM matches its image text
  python3 - "$1" "$2" <<'EOF_PY'
import hashlib, random, sys
text = "".join(random.choice("0123456789ABCDEF") for _ in range(int(sys.argv[2])))
body = "TYPE:FW\r\nVER:6.6\r\nSUM:%s\r\nSIZE:%s\r\nFILE:%s\r\n" % (
    hashlib.md5(text.encode()).hexdigest(), sys.argv[1], text)
sys.stdout.write(body)
EOF_PY
}
while IFS='|' read -r name size length; do
  record "$size" "$length" >"$work/records/$id_c.txt"
  start_boards "--identity $(printf 'C%.0s' $(seq 118))"
  : >"$server_prefix/logs/access.log"
  run --port "$work/tty1"
  check "$name, one board: exit 6 after one request" [ "$status:$(requests_for "$id_c")" = 6:1 ]
  check "$name, one board: Bledny obraz oprogramowania" grep -qx "Bledny obraz oprogramowania" "$work/out.txt"
  check "$name, one board: nothing programmed" bash -c "! grep -q '^[eBE]' '$work/commands1.txt'"
  start_boards "--identity $(printf 'C%.0s' $(seq 118))" "--identity $(printf 'C%.0s' $(seq 118))" -
  : >"$server_prefix/logs/access.log"
  # shellcheck disable=SC2046
  run $(ports 3) --json
  check "$name, among three: exit 6, one request a board" [ "$status:$(requests_for "$id_c")" = 6:2 ]
  check_eq "$name, among three: the results" "$work/tty1 bad_image 6
$work/tty2 bad_image 6
$work/tty3 success 0" "$(json_results "$work/out.txt" outcome exit_code 2>&1)"
  check "$name, among three: the other identity's board programmed" flash_holds 3 "$work/fw.bin"
done <<EOF_TABLE
SIZE -2|-2|4
SIZE far beyond the buffers|99999999|4
an image of 150000 bytes|300000|300000
a Content-Length beyond the reply buffer|340000|340000
EOF_TABLE
rm -f "$work/records/$id_c.txt"

# Port labels reach the terminal only as printable text: in the plain
# lines, the table and the closing lines.
start_boards -
label=$'port\e]0;x\a'
ln -s "$work/tty1" "$work/${label}1"
run --port "$work/${label}1" --port "$work/${label}2" --identify
check "control bytes in port labels: exit 3, the second port missing" [ "$status" = 3 ]
check "control bytes in port labels: none reaches the output" \
  bash -c "! LC_ALL=C grep -q \$'[\\e\\a]' '$work/out.txt' '$work/err.txt'"
check "control bytes in port labels: the closing line names the port" \
  grep -qF "vmc-update: $work/port?]0;x?2: nie mozna otworzyc portu $work/port?]0;x?2: " "$work/err.txt"

# Command lines that are refused.
while IFS='|' read -r name args; do
  # shellcheck disable=SC2086
  "$bin/vmc-update" $args >/dev/null 2>"$work/err.txt"
  check "$name: exit 2" [ $? = 2 ]
done <<EOF_TABLE
a port given twice|--port $work/tty1 --port $work/tty1
--all-ports with --port|--all-ports --port $work/tty1
--log without a file|--log
EOF_TABLE

check "--help lists the options" bash -c "'$bin/vmc-update' --help | grep -q -e '--all-ports' &&
  '$bin/vmc-update' --help | grep -q -e '--json' && '$bin/vmc-update' --help | grep -q -e '--log PLIK'"
finish
