#!/usr/bin/env python3
"""Two pseudo-terminals wired back to back, like a null-modem cable.

Usage: ptypair.py LINK_A LINK_B
Puts symbolic links to the two slave sides at LINK_A and LINK_B and relays
bytes between them unchanged until SIGTERM or SIGINT, then removes the links.
Both slaves stay open here, so a side that its user closes never hangs up.
"""
import os
import select
import signal
import sys
import tty


def main():
    links = sys.argv[1:3]
    if len(links) != 2:
        sys.exit(__doc__)
    ends = []
    for link in links:
        master, slave = os.openpty()
        tty.setraw(slave)
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.ttyname(slave), link)
        ends.append((master, slave))
    running = True

    def stop(*_):
        nonlocal running
        running = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    a, b = ends[0][0], ends[1][0]
    peer = {a: b, b: a}
    try:
        while running:
            try:
                ready, _, _ = select.select([a, b], [], [], 0.2)
            except InterruptedError:
                continue
            for fd in ready:
                data = os.read(fd, 4096)
                while data:
                    data = data[os.write(peer[fd], data):]
    finally:
        for link in links:
            if os.path.lexists(link):
                os.unlink(link)


if __name__ == "__main__":
    main()
