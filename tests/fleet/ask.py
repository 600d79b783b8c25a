#!/usr/bin/env python3
"""Identities and the update server's answers for them, for the fleet tests.

  ask.py ids PREFIX COUNT SEED   COUNT identities starting with PREFIX, the same for the same SEED
  ask.py versions PORT           for each identity on stdin, the VER of the record served (or the status)
"""
import http.client
import random
import sys


def ids(prefix, count, seed):
    rng = random.Random(seed)
    for _ in range(count):
        print(prefix + "".join(rng.choice("0123456789ABCDEF") for _ in range(118 - len(prefix))))


def versions(port):
    for line in sys.stdin:
        identity = line.strip()
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
        connection.request("GET", "/update.php?id=" + identity)
        reply = connection.getresponse()
        body = reply.read()
        connection.close()
        found = [field[4:] for field in body.split(b"\r\n") if field.startswith(b"VER:")]
        if reply.status != 200 or not found:
            print("status-%d" % reply.status)
        else:
            print(found[0].decode("ascii", "replace"))


if sys.argv[1] == "ids":
    ids(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]))
else:
    versions(int(sys.argv[2]))
