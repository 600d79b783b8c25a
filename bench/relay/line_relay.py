#!/usr/bin/env python3
"""A recording relay on a serial line, for comparing two builds byte for byte.

Usage: line_relay.py BOARD_LINK HOST_LINK OUT_PREFIX
Opens the board's pseudo-terminal at BOARD_LINK (vmc-boardsim --link), makes a
new pseudo-terminal whose slave side is linked at HOST_LINK (for vmc-update
--port), and copies bytes both ways unchanged until SIGTERM or SIGINT. Every
byte the host sends goes to OUT_PREFIX.host, every byte the board sends to
OUT_PREFIX.board. The host may open and close its side again and again.
"""
import os
import select
import signal
import sys
import termios
import tty


def raw(fd):
    tty.setraw(fd)
    attrs = termios.tcgetattr(fd)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(fd, termios.TCSANOW, attrs)


def open_ends(board_link, host_link):
    """The board's pseudo-terminal, raw, and the master side of a new one whose
    slave side is linked at host_link. The slave stays open here, so that
    the host may open and close its side again and again."""
    board = os.open(board_link, os.O_RDWR | os.O_NOCTTY)
    raw(board)
    master, slave = os.openpty()
    raw(slave)
    if os.path.lexists(host_link):
        os.unlink(host_link)
    os.symlink(os.ttyname(slave), host_link)
    return board, master


def stop_flag():
    """A list whose one item turns False at SIGTERM or SIGINT."""
    running = [True]

    def stop(*_):
        running[0] = False

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    return running


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    board_link, host_link, prefix = sys.argv[1:4]
    board, master = open_ends(board_link, host_link)
    running = stop_flag()
    logs = {master: open(prefix + ".host", "wb"), board: open(prefix + ".board", "wb")}
    other = {master: board, board: master}
    while running[0]:
        try:
            ready, _, _ = select.select([master, board], [], [], 0.1)
        except InterruptedError:
            continue
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # the host closed its side: it may open it again
            if data:
                logs[fd].write(data)
                logs[fd].flush()
                os.write(other[fd], data)
    os.unlink(host_link)


if __name__ == "__main__":
    main()
