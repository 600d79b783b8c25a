#!/usr/bin/env python3
"""The fleet report and vmc-fleet advance over a large fleet's logs: time and
peak memory.

  fleet_report.py --bin DIR [--access-lines N] [--audit-lines N] [--boards N]
                  [--reports FRACTION] [--runs N]

Generates an nginx access log in the vmc_fleet formats (server/update-http.conf):
--boards boards (default 100000) fetching four successive records and
default.txt over 30 days, and among those lines, --reports of them (default
0.2) the reports the boards send after their runs, with a mix of outcomes;
and an audit log as vmc-update --log writes it, runs of those records. Then
runs `vmc-fleet report` over them --runs times (the table, --json, and --svg
with the picture), and `vmc-fleet advance` over the access log alone for a
site whose last record is being rolled out to the boards' model (a policy
that holds, so that each run reads and decides the same), and prints the
wall time, the CPU time (from wait4) and the peak resident memory (GNU
time's) of each (the median of the runs), beside the size of the logs.
"""
import argparse
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

RECORDS = [("%032x" % (0x1000 + n), "2.%02d" % n) for n in range(4)]
OUTCOMES = ["success"] * 85 + ["not_acknowledged"] * 5 + ["stopped"] * 4 + \
           ["verify_failed"] * 3 + ["bad_signature"] * 2 + ["no_board"]
START = 1797206400  # 2026-12-14 00:00 UTC
DAYS = 30


def stamp(seconds, zone):
    t = time.gmtime(seconds)
    return time.strftime("%Y-%m-%dT%H:%M:%S", t) + zone


def identity(n):
    return "0512AB" + "%0112X" % (n * 2654435761 % (1 << 64))


def generate(folder, boards, access_lines, audit_lines, reports):
    rng = random.Random(27)
    access_path = os.path.join(folder, "fleet.log")
    audit_path = os.path.join(folder, "audit.log")
    ids = [identity(n) for n in range(boards)]
    with open(access_path, "w") as log:
        for i in range(access_lines):
            at = START + i * DAYS * 86400 // access_lines
            which = max(0, min(3, i * 4 // access_lines + rng.choice((-1, 0, 0, 0))))
            md5, version = RECORDS[which]
            if rng.random() < reports:
                outcome = rng.choice(OUTCOMES[:-1])  # a report follows a run that read a record
                line = {"time": stamp(at, "+00:00"), "kind": "report", "id": rng.choice(ids),
                        "md5": md5, "outcome": outcome, "stage": "done", "ver": version,
                        "seconds": "12.345"}
            else:
                record = "/default.txt" if rng.random() < 0.05 else "/fleet/%s.txt" % md5
                line = {"time": stamp(at, "+00:00"), "id": rng.choice(ids), "record": record,
                        "status": 200, "bytes": 300123}
            log.write(json.dumps(line, separators=(",", ":")) + "\n")
    with open(audit_path, "w") as log:
        for i in range(audit_lines):
            at = START + i * DAYS * 86400 // audit_lines
            md5, version = RECORDS[min(3, i * 4 // audit_lines)]
            outcome = rng.choice(OUTCOMES)
            no_record = outcome == "no_board"
            log.write(json.dumps({
                "schema": 1, "time": stamp(at, "Z"), "host": "bench-%d" % rng.randrange(20),
                "program": "vmc-update 1.1.0 (commit dfc001f0c0de)", "port": "/dev/ttyUSB0",
                "adapter_serial": "A50285BI", "identity": None if no_record else rng.choice(ids),
                "version": None if no_record else version, "size": 131072,
                "record_md5": None if no_record else md5, "signed_by": None, "outcome": outcome,
                "exit_code": 0 if outcome == "success" else 7, "stage": "done",
                "seconds": 12.345, "source": "server update.tamrok.pl:80"},
                separators=(",", ":")) + "\n")
    return access_path, audit_path


def make_site(program, folder):
    """A site without nginx whose model 0512AB gets the third record and has
    the last one rolled out to 10 % of its boards; its state, to put back
    before each run."""
    site = os.path.join(folder, "site")
    subprocess.run([program, "init", "--site", site], check=True, stdout=subprocess.DEVNULL)
    state = "\n".join([
        "vmc-fleet-state 2", "reports on", "slot 0512AB", "base " + RECORDS[2][0],
        "next %s 10" % RECORDS[3][0], "since %d %d" % (START, START),
        # More successes and hours than the logs hold, fewer failures than
        # they hold would halt it at once: this policy holds.
        "policy steps=10,50,100 min-updated=100000000 max-failed=100000000 min-hours=8000",
        ""])
    return site, state


def measure(command, before=None):
    """Wall time, CPU time (wait4's) and peak memory (MiB). The peak is GNU
    time's: a child's ru_maxrss counts the memory of the process it was
    forked from, this script with its generated identities; time is small."""
    if before:
        before()
    with tempfile.NamedTemporaryFile("r") as peak:
        started = time.monotonic()
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", peak.name] + command,
                                   stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        elapsed = time.monotonic() - started
        if status != 0:
            sys.exit("failed: %s" % " ".join(command))
        return elapsed, usage.ru_utime + usage.ru_stime, int(peak.read().split()[-1]) / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--access-lines", type=int, default=1000000)
    parser.add_argument("--audit-lines", type=int, default=100000)
    parser.add_argument("--boards", type=int, default=100000)
    parser.add_argument("--reports", type=float, default=0.2)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    program = os.path.join(args.bin, "vmc-fleet")
    with tempfile.TemporaryDirectory(prefix="vmc-fleet-bench.") as folder:
        access, audit = generate(folder, args.boards, args.access_lines, args.audit_lines,
                                 args.reports)
        sizes = (os.path.getsize(access) / 2**20, os.path.getsize(audit) / 2**20)
        print("logs: %d access lines (%.0f MiB, %.0f %% of them reports), %d audit lines (%.0f MiB), "
              "%d boards; %d CPUs, load %.2f"
              % (args.access_lines, sizes[0], 100 * args.reports, args.audit_lines, sizes[1],
                 args.boards, os.cpu_count(), os.getloadavg()[0]))
        base = [program, "report", "--access", access, "--audit", audit]
        site, state = make_site(program, folder)

        def put_state_back():
            with open(os.path.join(site, "fleet-state.txt"), "w") as out:
                out.write(state)
        rows = [("table", base, None), ("--json", base + ["--json"], None),
                ("table and --svg", base + ["--svg", os.path.join(folder, "fleet.svg")], None),
                ("advance", [program, "advance", "--site", site, "--access", access], put_state_back)]
        print("| command          | wall time, median (min..max) | CPU time | peak memory |")
        print("|------------------|------------------------------|----------|-------------|")
        for name, command, before in rows:
            figures = [measure(command, before) for _ in range(args.runs)]
            seconds = [f[0] for f in figures]
            print("| %-16s | %-28s | %6.2f s | %7.1f MiB |"
                  % (name, "%.2f s (%.2f..%.2f)" % (statistics.median(seconds), min(seconds), max(seconds)),
                     statistics.median(f[1] for f in figures), max(f[2] for f in figures)))


if __name__ == "__main__":
    main()
