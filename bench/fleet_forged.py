#!/usr/bin/env python3
"""vmc-fleet advance over forged identities: time and peak memory.

  fleet_forged.py --bin DIR [--old-bin DIR] [--lines N] [--ids N] [--runs N]
                  [--memory-ids N]

Generates access logs of --lines lines (default 1,000,000) in the vmc_fleet
formats (server/update-http.conf) from --ids identities of one model
(default 100,000): each fetches the record being rolled out, then sends
reports on it (success), round after round, as anyone who can reach the
server can. The identities are either random, or chosen so that they collide
in the report's identity map:

  - for this build, under the known seed that vmc-fleet-testseam takes from
    VMC_FLEET_HASH_SEED (fleet_collide makes them: their hashes share their
    low 12 bits), what an attacker who knew the seed could send; the program
    shipped draws its seed at random each run;
  - for --old-bin, a build before the seed (its map's hash had none), under
    that hash, which can be inverted: every identity with one hash value.

Then runs `vmc-fleet-testseam advance` over each log --runs times, for a site
whose record is being rolled out to the model by a policy that holds, and
prints the median wall time and peak resident memory (GNU time's), and the
places the map probed and the seeds drawn again (VMC_FLEET_HASH_STATS).
Lastly, the memory one forged identity costs: the report over --memory-ids
reports from as many identities, less the report over 1,000 of them, divided
by the difference.

DIR holds vmc-fleet-testseam, vmc-mkrecord and fleet_collide (a build with
VMC_TESTS, Release for figures); --old-bin holds the old build's
vmc-fleet-testseam and vmc-mkrecord.
"""
import argparse
import hashlib
import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

MASK = (1 << 64) - 1
C1, C2 = 0xBF58476D1CE4E5B9, 0x94D049BB133111EB
SEED = 12345


def mix(x):
    x = ((x ^ (x >> 30)) * C1) & MASK
    x = ((x ^ (x >> 27)) * C2) & MASK
    return x ^ (x >> 31)


def unshift(x, s):
    y = x
    for _ in range(64 // s + 1):
        y = x ^ (y >> s)
    return y


def unmix(x):
    x = unshift(x, 31)
    x = (x * pow(C2, -1, 1 << 64)) & MASK
    x = unshift(x, 27)
    x = (x * pow(C1, -1, 1 << 64)) & MASK
    return unshift(x, 30)


def old_colliding(count, target=0x5EED):
    """Identities of the model 0512AB with one value of the old, unseeded
    hash: eight bytes at a time, hash = mix(hash ^ word). The first six
    words are free; the seventh is solved for so that, with the last three
    bytes zero, every identity ends at target."""
    out = []
    before_last = unmix(target)  # the state before the last (zero) word
    for n in range(count):
        key = bytearray(59)
        key[0:3] = b"\x05\x12\xab"
        key[8:16] = (n + 1).to_bytes(8, "little")
        state = 0
        for at in range(0, 48, 8):
            state = mix(state ^ int.from_bytes(key[at:at + 8], "little"))
        key[48:56] = (unmix(before_last) ^ state).to_bytes(8, "little")
        out.append(key.hex().upper())
    return out


def random_ids(count, rng):
    return ["0512AB" + "%0112X" % rng.getrandbits(448) for _ in range(count)]


def write_log(path, ids, lines, md5):
    stamp = "2030-01-01T00:%02d:%02d+00:00"
    with open(path, "w") as log:
        written = 0
        round_ = 0
        while written < lines:
            for identity in ids:
                if written >= lines:
                    break
                at = stamp % (round_ // 60 % 60, round_ % 60)
                if round_ == 0:
                    log.write('{"time":"%s","id":"%s","record":"/fleet/%s.txt","status":200,'
                              '"bytes":120}\n' % (at, identity, md5))
                else:
                    log.write('{"time":"%s","kind":"report","id":"%s","md5":"%s",'
                              '"outcome":"success","stage":"done","ver":"2.0","seconds":"9.5"}\n'
                              % (at, identity, md5))
                written += 1
            round_ += 1


def timed(command, env):
    """Wall time, peak memory (MiB) and the map's figures of one run. The peak
    is GNU time's: a child's ru_maxrss counts the memory of the process it
    was forked from, so one forked from this script would count the script's
    lists of identities too; time is small."""
    started = time.monotonic()
    result = subprocess.run(["/usr/bin/time", "-f", "peak %M"] + command, env=env,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    wall = time.monotonic() - started
    if result.returncode != 0:
        sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr))
    lines = result.stderr.splitlines()
    peak = int([line for line in lines if line.startswith("peak ")][-1].split()[1]) / 1024
    stats = [line for line in lines if "probes" in line]
    return wall, peak, stats[0].split(", ", 1)[1] if stats else "-"


def site_for(folder, bin_dir, name):
    site = os.path.join(folder, "site-" + name)
    fw = os.path.join(folder, "fw.bin")
    record = os.path.join(folder, "r.txt")
    with open(fw, "wb") as f:
        f.write(b"image of 2.0")
    subprocess.run([os.path.join(bin_dir, "vmc-mkrecord"), "--ver", "2.0", "--format", "bin",
                    "-o", record, fw], check=True, stdout=subprocess.DEVNULL)
    seam = os.path.join(bin_dir, "vmc-fleet-testseam")
    env = dict(os.environ, VMC_FLEET_NOW="1893455000")  # before the log's lines
    subprocess.run([seam, "init", "--site", site], check=True, env=env, stdout=subprocess.DEVNULL)
    subprocess.run([seam, "publish", record, "--site", site, "--for", "0512AB", "--share", "10",
                    "--steps", "10,100", "--min-updated", "100000000", "--max-failed", "100000000"],
                   check=True, env=env, stdout=subprocess.DEVNULL)
    return site, hashlib.md5(open(record, "rb").read()).hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--bin", required=True)
    parser.add_argument("--old-bin")
    parser.add_argument("--lines", type=int, default=1000000)
    parser.add_argument("--ids", type=int, default=100000)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--memory-ids", type=int, default=1000000)
    args = parser.parse_args()
    rng = random.Random(36)
    with tempfile.TemporaryDirectory(prefix="vmc-fleet-forged.") as folder:
        builds = [("this build", args.bin)] + ([("before", args.old_bin)] if args.old_bin else [])
        rows = []
        for label, bin_dir in builds:
            site, md5 = site_for(folder, bin_dir, label.replace(" ", "-"))
            logs = [("random", random_ids(args.ids, rng), {})]
            if label == "this build":
                colliding = subprocess.run(
                    [os.path.join(bin_dir, "fleet_collide"), str(SEED), "12", str(args.ids),
                     "0512AB"], check=True, capture_output=True, text=True).stdout.split()
                logs.append(("colliding, known seed", colliding,
                             {"VMC_FLEET_HASH_SEED": str(SEED)}))
            else:
                logs.append(("colliding, unseeded hash", old_colliding(args.ids), {}))
            for kind, ids, extra in logs:
                path = os.path.join(folder, "fleet.log")
                write_log(path, ids, args.lines, md5)
                env = dict(os.environ, VMC_FLEET_NOW="1893460000", VMC_FLEET_HASH_STATS="1", **extra)
                command = [os.path.join(bin_dir, "vmc-fleet-testseam"), "advance", "--site", site,
                           "--access", path]
                # The unseeded build over colliding identities takes minutes: once.
                runs = 1 if kind.endswith("unseeded hash") else args.runs
                results = [timed(command, env) for _ in range(runs)]
                walls = [r[0] for r in results]
                rows.append((label, kind, statistics.median(walls), min(walls), max(walls),
                             statistics.median(r[1] for r in results), results[0][2]))
        load = os.getloadavg()[0]
        print("advance over %d lines from %d identities (a fetch each, then reports); "
              "%d CPUs, load %.2f" % (args.lines, args.ids, os.cpu_count(), load))
        print("| build      | identities               | wall time, median (min..max) | peak memory | map |")
        print("|------------|--------------------------|------------------------------|-------------|-----|")
        for label, kind, median, low, high, memory, stats in rows:
            print("| %-10s | %-24s | %7.2f s (%.2f..%.2f)        | %7.1f MiB | %s |"
                  % (label, kind, median, low, high, memory, stats))

        # What one forged identity costs: a report each, no fetch.
        seam = os.path.join(args.bin, "vmc-fleet-testseam")
        peaks = []
        for count in (1000, args.memory_ids):
            path = os.path.join(folder, "forged.log")
            with open(path, "w") as log:
                for identity in random_ids(count, rng):
                    log.write('{"time":"2030-01-01T00:00:00+00:00","kind":"report","id":"%s",'
                              '"md5":"%s","outcome":"success"}\n' % (identity, "ab" * 16))
            peaks.append(timed([seam, "report", "--access", path], dict(os.environ))[1])
        per = (peaks[1] - peaks[0]) * 1024 * 1024 / (args.memory_ids - 1000)
        print("memory: %d forged identities %.1f MiB, 1000 %.1f MiB: %.0f bytes an identity"
              % (args.memory_ids, peaks[1], peaks[0], per))


if __name__ == "__main__":
    main()
