#!/usr/bin/env python3
"""Writes md5_vectors.inc: digests by Python's hashlib of pseudo-random
messages that the test rebuilds with the same generator."""
import hashlib
import sys

def message(seed, length):
    # xorshift32, the same as randomMessage() in md5_test.cpp
    x = seed
    out = bytearray()
    for _ in range(length):
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        out.append(x & 0xFF)
    return bytes(out)

lengths = list(range(0, 200)) + [511, 512, 513, 4095, 4096, 4097, 65536 + 7, 299999, 1 << 20]
with open(sys.argv[1], "w") as f:
    for i, n in enumerate(lengths):
        seed = 0x9E3779B9 ^ (i * 2654435761 & 0xFFFFFFFF) or 1
        f.write('{%du, 0x%08Xu, "%s"},\n' % (n, seed, hashlib.md5(message(seed, n)).hexdigest()))
