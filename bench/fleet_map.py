#!/usr/bin/env python3
"""What the prefix map costs nginx: CPU time per request by published prefixes.

  fleet_map.py --bin DIR [--prefixes 1,100,1000] [--requests N]

For each count, a site with that many published prefixes (vmc-fleet) is
served by nginx (server/run.sh), and --requests requests (default 3000) ask
for identities that match none of them, so that every regular expression of
the map is tried before default.txt. The figure is the nginx worker's own CPU
time (user + system, from /proc) divided by the requests: what the server
spends, whatever the client and the machine's load.
"""
import argparse
import http.client
import os
import random
import subprocess
import tempfile

from bench import ROOT, free_port

TICKS = os.sysconf("SC_CLK_TCK")


def workers_cpu(prefix):
    master = int(open(os.path.join(prefix, "nginx.pid")).read())
    total = 0
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            fields = open("/proc/%s/stat" % entry).read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[1]) == master:  # ppid
            total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / TICKS


def measure(fleet, mkrecord, count, requests, folder):
    site = os.path.join(folder, "site-%d" % count)
    subprocess.run([fleet, "init", "--site", site], check=True, stdout=subprocess.DEVNULL)
    image = os.path.join(folder, "fw.bin")
    with open(image, "wb") as out:
        out.write(b"benchmark image")
    record = os.path.join(folder, "record.txt")
    subprocess.run([mkrecord, "--ver", "1.0", "--format", "bin", "-o", record, image], check=True)
    rng = random.Random(count)
    prefixes = sorted({"0512%04X" % rng.randrange(1 << 16) for _ in range(count * 2)})[:count]
    args = [fleet, "publish", "--site", site, record]
    for prefix in prefixes:
        args += ["--for", prefix]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    port = free_port()
    prefix_dir = os.path.join(folder, "nginx-%d" % count)
    subprocess.run(["bash", os.path.join(ROOT, "server/run.sh"), "start", str(port),
                    os.path.join(site, "records"), prefix_dir, os.path.join(site, "fleet.conf")],
                   check=True, stdout=subprocess.DEVNULL)
    try:
        ids = ["0599" + "%0114X" % rng.getrandbits(456) for _ in range(requests)]
        before = workers_cpu(prefix_dir)
        for identity in ids:
            connection = http.client.HTTPConnection("127.0.0.1", port)
            connection.request("GET", "/update.php?id=" + identity)
            reply = connection.getresponse()
            reply.read()
            assert reply.status == 200
            connection.close()
        return (workers_cpu(prefix_dir) - before) / requests
    finally:
        subprocess.run(["bash", os.path.join(ROOT, "server/run.sh"), "stop", prefix_dir])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", required=True)
    parser.add_argument("--prefixes", default="1,100,1000")
    parser.add_argument("--requests", type=int, default=3000)
    args = parser.parse_args()
    fleet = os.path.join(args.bin, "vmc-fleet")
    mkrecord = os.path.join(args.bin, "vmc-mkrecord")
    print("| published prefixes | nginx CPU time per request (no prefix matches) |")
    print("|--------------------|-----------------------------------------------|")
    with tempfile.TemporaryDirectory(prefix="vmc-fleet-map.") as folder:
        for count in (int(c) for c in args.prefixes.split(",")):
            seconds = measure(fleet, mkrecord, count, args.requests, folder)
            print("| %18d | %40.1f us |" % (count, seconds * 1e6))


if __name__ == "__main__":
    main()
