#!/usr/bin/env python3
"""A relay on a serial line that holds the board's bytes as an FTDI USB adapter does.

Usage: ftdi_relay.py BOARD_LINK HOST_LINK [--latency MS] [--latency-file PATH]
                     [--timer last-packet|first-byte] [--log PATH]

Opens the board's pseudo-terminal at BOARD_LINK (vmc-boardsim --link), makes a
new pseudo-terminal whose slave side is linked at HOST_LINK (for vmc-update
--port), and relays until SIGTERM or SIGINT. What the host sends goes on to
the board at once. What the board sends is held as the chip holds it: it goes
on to the host as a USB packet of 62 bytes as soon as that many are held, or
with what is held when the latency timer runs out, and never sooner.

  --latency MS     the latency timer, 0 to 255 ms (default 16); 0: no holding,
                   the relay's own cost alone
  --latency-file   the latency timer is the number in this file, read again
                   whenever the file changes (a driver may change it while the
                   port is in use: serial_flags_shim.cpp writes it)
  --timer          last-packet (the datasheet's): the timer restarts whenever
                   a packet goes out, and runs on whether or not bytes are
                   held, so a byte waits from 0 to MS; first-byte (the worst
                   case): the timer starts with the first byte held, which
                   always waits MS
  --log PATH       each latency the relay takes up, one "latency MS" line

The host may open and close its side again and again.
"""
import argparse
import os
import select
import sys
import time

from line_relay import open_ends, stop_flag

PACKET = 62  # a full-speed bulk packet of 64 bytes, less the chip's two status bytes


class Latency:
    """The latency timer, in seconds, from the command line or from a file."""

    def __init__(self, ms, path, log):
        self.path, self.log, self.stamp = path, log, None
        self.seconds = None
        self.take(ms)
        self.look()

    def take(self, ms):
        ms = max(0, min(255, ms))
        if self.seconds is None or ms != round(self.seconds * 1000):
            self.seconds = ms / 1000.0
            if self.log:
                with open(self.log, "a") as f:
                    f.write("latency %d\n" % ms)

    def look(self):
        if not self.path:
            return
        try:
            st = os.stat(self.path)
        except OSError:
            return
        stamp = (st.st_mtime_ns, st.st_ino, st.st_size)
        if stamp == self.stamp:
            return
        self.stamp = stamp
        try:
            with open(self.path) as f:
                self.take(int(f.read().split()[0]))
        except (OSError, ValueError, IndexError):
            pass


class Chip:
    """The chip's receive buffer and latency timer; every time is monotonic seconds."""

    def __init__(self, latency, first_byte):
        self.latency = latency
        self.first_byte = first_byte
        self.held = bytearray()
        self.held_since = 0.0  # when the first byte held came
        self.timer_start = time.monotonic()  # last-packet: when the timer last restarted

    def due(self):
        """When what is held goes out; None when nothing is."""
        if not self.held:
            return None
        period = self.latency.seconds
        if period <= 0:
            return self.held_since
        if self.first_byte:
            return self.held_since + period
        # The timer runs on in periods from its last restart: the first
        # period that ends after the first byte held came.
        periods = int((self.held_since - self.timer_start) / period) + 1
        return self.timer_start + periods * period

    def take(self, data, now, send):
        """Bytes from the board: full packets go out at once."""
        for byte in data:
            if not self.held:
                self.held_since = now
            self.held.append(byte)
            if len(self.held) == PACKET:
                send(bytes(self.held))
                self.held.clear()
                self.timer_start = now

    def expire(self, now, send):
        due = self.due()
        if due is not None and now >= due:
            send(bytes(self.held))
            self.held.clear()
            self.timer_start = due if self.latency.seconds > 0 else now


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("board_link")
    parser.add_argument("host_link")
    parser.add_argument("--latency", type=int, default=16)
    parser.add_argument("--latency-file")
    parser.add_argument("--timer", choices=["last-packet", "first-byte"], default="last-packet")
    parser.add_argument("--log")
    args = parser.parse_args()

    board, master = open_ends(args.board_link, args.host_link)
    running = stop_flag()
    latency = Latency(args.latency, args.latency_file, args.log)
    chip = Chip(latency, args.timer == "first-byte")

    def to_host(data):
        view = memoryview(data)
        while view:
            try:
                view = view[os.write(master, view):]
            except BlockingIOError:
                select.select([], [master], [], 0.1)

    while running[0]:
        latency.look()
        now = time.monotonic()
        chip.expire(now, to_host)
        due = chip.due()
        wait = 0.1 if due is None else max(0.0, min(0.1, due - now))
        try:
            ready, _, _ = select.select([master, board], [], [], wait)
        except InterruptedError:
            continue
        now = time.monotonic()
        for fd in ready:
            try:
                data = os.read(fd, 4096)
            except OSError:
                continue  # the host closed its side: it may open it again
            if not data:
                continue
            if fd == master:
                os.write(board, data)
            else:
                chip.take(data, now, to_host)
    os.unlink(args.host_link)


if __name__ == "__main__":
    sys.exit(main())
