#!/usr/bin/env python3
"""Runs every benchmark once and prints one table (scripts/bench.sh builds first).

  bench.py --bin DIR [--win-bin DIR --wine-prefix DIR [--wine LOADER --windows-build win32|win64]]
           [--runs N] [--download-runs N] [--boards 1,2,4,8]

Whole updates run against vmc-boardsim paced at 115200 baud and the local
nginx update server (server/run.sh); each figure is the median of --runs runs,
timed from the start of the program to its exit. The report row runs the
same update from a fleet site that asks for reports, with its report and
with --no-report, alternately. The several-boards rows run
one vmc-update on 1, 2, 4 and 8 boards at once (--boards), each board on its
own simulator with an identity of its own, and give the program's CPU time
per board beside the wall time. The slow-reader rows run 8 boards with
--json into a pipe whose reader sleeps 10 s before it reads, beside the same
run read at once: the longest board's run and the program's exit. The cable
rows run the same 128 KiB update, and avrdude's, behind a relay that holds
the board's bytes as an FTDI USB adapter does (bench/relay/ftdi_relay.py),
each cable and tool in turn in every round; --shim plays the driver that
takes the low-latency flag. The detection rows run --identify through the
relay at 24 to 255 ms, ten tries each at a random phase of the timer, a
fresh board and relay each try.
"""
import argparse
import json
import os
import random
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BYTES_PER_S = 115200 / 10  # 8N1: ten bits a byte
PAUSES_S = 0.600           # the 500 ms after erase and 100 ms before exit
BLOCK = 512
SMALL = 16 * 1024
LARGE = 128 * 1024
LARGEST = 149999  # the largest image a record may carry
BOARD_ID = "05" + "".join("%02X" % i for i in range(58))


def floor_seconds(image_bytes):
    """Every byte on the line, both ways, at 11520 bytes/s, plus the pauses."""
    line = (1 + 60)            # detection: 'd', then 02 and the 59-byte identity
    line += 1 + 1              # erase, acknowledgement
    line += 3 + 1              # address 0
    full, tail = divmod(image_bytes, BLOCK)
    line += full * (4 + BLOCK + 1)
    if tail:
        line += 4 + tail + 1   # block load: B, length, F, data; acknowledgement
    line += 1 + 1              # exit
    return line / BYTES_PER_S + PAUSES_S


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def image(size, seed):
    rng = random.Random(seed)
    return bytes(rng.getrandbits(8) for _ in range(size))


def timed(cmd, env=None):
    """Runs cmd to its exit: its time, exit code and output. The output goes
    through a file, not a pipe: helpers that outlive the program (Wine's
    services) would hold a pipe open after it has ended."""
    with tempfile.TemporaryFile() as out:
        t0 = time.perf_counter()
        p = subprocess.run(cmd, env=env, stdout=out, stderr=subprocess.STDOUT)
        took = time.perf_counter() - t0
        out.seek(0)
        p.stdout = out.read().decode(errors="replace")
    return took, p


def checked(run):
    took, p = run
    if p.returncode != 0:
        raise RuntimeError("%s failed (exit %d):\n%s" % (p.args[0], p.returncode, p.stdout[-2000:]))
    return took


class Bench:
    def __init__(self, args):
        self.a = args
        self.work = tempfile.mkdtemp(prefix="vmc-bench.")
        self.records = os.path.join(self.work, "records")
        os.mkdir(self.records)
        self.tty = os.path.join(self.work, "tty")
        self.flash = os.path.join(self.work, "flash.bin")
        self.board = None
        self.server = None
        self.rows = []
        self.notes = []

    # -- helpers -------------------------------------------------------------
    def tool(self, name):
        return os.path.join(self.a.bin, name)

    def start_server(self):
        self.port = free_port()
        out = subprocess.run(["bash", os.path.join(ROOT, "server/run.sh"), "start", str(self.port),
                              self.records], check=True, capture_output=True, text=True)
        self.server = out.stdout.strip()
        self.url = "http://127.0.0.1:%d/update.php?id=%s" % (self.port, BOARD_ID)

    def start_board(self, *options):
        self.stop_board()
        for path in (self.tty, self.flash):
            if os.path.lexists(path):
                os.unlink(path)
        self.board = subprocess.Popen([self.tool("vmc-boardsim"), "--link", self.tty, "--baud", "115200",
                                       "--flash-size", "262144", "--flash-out", self.flash, *options],
                                      stderr=subprocess.DEVNULL)
        for _ in range(200):
            if os.path.lexists(self.tty):
                return
            time.sleep(0.02)
        raise RuntimeError("the simulated board did not start")

    def stop_board(self):
        if self.board is not None:
            if self.board.poll() is None:
                self.board.terminate()
            self.board.wait()
            self.board = None

    def publish(self, data, name):
        fw = os.path.join(self.work, name)
        with open(fw, "wb") as f:
            f.write(data)
        subprocess.run([self.tool("vmc-mkrecord"), "--ver", "9.99", "--desc", "benchmark", "-o",
                        os.path.join(self.records, "default.txt"), fw], check=True)

    def publish_unchecked(self, data):
        """A record in the published format, made here because vmc-mkrecord
        refuses records the updater cannot receive whole."""
        import hashlib
        text = data.hex().upper().encode()
        record = (b"TYPE:FW\r\nDESC:benchmark\r\nVER:9.99\r\nSUM:" + hashlib.md5(text).hexdigest().encode() +
                  b"\r\nSIZE:" + str(len(text)).encode() + b"\r\nFILE:" + text)
        with open(os.path.join(self.records, "default.txt"), "wb") as f:
            f.write(record)
        return len(record)

    def flash_holds(self, data):
        try:
            with open(self.flash, "rb") as f:
                return f.read(len(data)) == data
        except OSError:
            return False

    def row(self, what, figure, reference="", ratio="", target="", met=""):
        self.rows.append((what, figure, reference, ratio, target, met))

    # -- 1. whole update, terminal front end ---------------------------------
    def program_once(self, cmd, data, env=None):
        """One programming run on a fresh board: its time, after checking the flash."""
        self.start_board("--once")
        took, p = timed(cmd, env)
        self.board.wait(timeout=60)
        self.board = None
        if p.returncode != 0 or not self.flash_holds(data):
            raise RuntimeError("%s failed (exit %d):\n%s" % (cmd[0], p.returncode, p.stdout[-2000:]))
        return took

    def bare_once(self, size):
        self.start_board("--once")
        out = subprocess.run([self.tool("vmc-bench-linehost"), self.tty, str(size)], capture_output=True,
                             text=True, check=True)
        self.board.wait(timeout=30)
        self.board = None
        return float(out.stdout.split("=", 1)[1])

    def native_update(self, size, seed):
        data = image(size, seed)
        self.publish(data, "fw-%d.bin" % size)
        cmd = [self.tool("vmc-update"), "--port", self.tty, "--server", "127.0.0.1:%d" % self.port]
        times, bare = [], []
        for _ in range(self.a.runs):  # interleaved: a burst of load elsewhere hits both alike
            times.append(self.program_once(cmd, data))
            bare.append(self.bare_once(size))
        med = statistics.median(times)
        bare_med = statistics.median(bare)
        fl = floor_seconds(size)
        self.row("whole update, vmc-update, %d B (%s)" % (size, kib(size)), secs(med, times), secs(fl) + " floor",
                 "%.3f x floor" % (med / fl), "<= 1.02", yes(med / fl <= 1.02))
        self.row("  bare host, same bytes and pauses, no updater", secs(bare_med, bare), secs(fl) + " floor",
                 "%.3f x floor" % (bare_med / fl), "", "")
        self.row("  vmc-update / bare host", "", "", "%.3f" % (med / bare_med), "", "")
        return data, med

    # -- 1a. what a report adds ----------------------------------------------
    def report_cost(self, size=SMALL, seed=4):
        """A whole update from a fleet site that asks for reports (vmc-fleet
        init, the record published for every board, nginx serving the site's
        fleet.conf), with its report and with --no-report, run alternately."""
        site = os.path.join(self.work, "site")
        fleet = self.tool("vmc-fleet")
        subprocess.run([fleet, "init", "--site", site], check=True, capture_output=True)
        port = free_port()
        prefix = subprocess.run(["bash", os.path.join(ROOT, "server/run.sh"), "start", str(port),
                                 os.path.join(site, "records"), os.path.join(self.work, "fleet-nginx"),
                                 os.path.join(site, "fleet.conf")],
                                check=True, capture_output=True, text=True).stdout.strip()
        try:
            subprocess.run([fleet, "init", "--site", site, "--nginx-prefix", prefix], check=True,
                           capture_output=True)
            data = image(size, seed)
            fw = os.path.join(self.work, "fw-report.bin")
            with open(fw, "wb") as f:
                f.write(data)
            record = os.path.join(self.work, "report-record.txt")
            subprocess.run([self.tool("vmc-mkrecord"), "--ver", "9.98", "-o", record, fw], check=True)
            subprocess.run([fleet, "publish", "--site", site, "--for-any-board", record], check=True,
                           capture_output=True)
            cmd = [self.tool("vmc-update"), "--port", self.tty, "--server", "127.0.0.1:%d" % port]
            reported, silent = [], []
            for _ in range(self.a.runs):
                reported.append(self.program_once(cmd, data))
                silent.append(self.program_once(cmd + ["--no-report"], data))
            with open(os.path.join(prefix, "logs", "fleet.log")) as f:
                reports = sum('"kind":"report"' in line for line in f)
        finally:
            subprocess.run(["bash", os.path.join(ROOT, "server/run.sh"), "stop", prefix],
                           capture_output=True)
        if reports != self.a.runs:
            raise RuntimeError("nginx logged %d reports for %d runs" % (reports, self.a.runs))
        with_report, without = statistics.median(reported), statistics.median(silent)
        self.row("whole update with its report, %d B (%s)" % (size, kib(size)), secs(with_report, reported),
                 secs(without) + " --no-report", "%+.0f ms" % ((with_report - without) * 1000), "", "")

    # -- 1b. several boards at once ------------------------------------------
    def boards_once(self, n, data, reader_sleep=None):
        """One run of vmc-update on n fresh boards, each with an identity of its
        own (the server answers each with the same record): wall time and the
        program's CPU time (user + system), after checking every flash. With
        reader_sleep, the run writes --json into a pipe that its reader leaves
        unread for that long; the third figure is then the longest board's run,
        from the result events (None otherwise)."""
        boards, ttys, flashes = [], [], []
        try:
            for i in range(n):
                tty = os.path.join(self.work, "tty-b%d" % i)
                flash = os.path.join(self.work, "flash-b%d.bin" % i)
                for path in (tty, flash):
                    if os.path.lexists(path):
                        os.unlink(path)
                identity = "%02X" % (0x40 + i) * 59
                boards.append(subprocess.Popen(
                    [self.tool("vmc-boardsim"), "--link", tty, "--baud", "115200", "--flash-size", "262144",
                     "--flash-out", flash, "--identity", identity, "--once"], stderr=subprocess.DEVNULL))
                ttys.append(tty)
                flashes.append(flash)
            for tty in ttys:
                for _ in range(200):
                    if os.path.lexists(tty):
                        break
                    time.sleep(0.02)
            cmd = [self.tool("vmc-update"), "--server", "127.0.0.1:%d" % self.port]
            for tty in ttys:
                cmd += ["--port", tty]
            longest = None
            if reader_sleep is not None:
                cmd.append("--json")
                t0 = time.perf_counter()
                p = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
                got = []
                reader = threading.Thread(target=lambda: (time.sleep(reader_sleep), got.append(p.stdout.read())))
                reader.start()
                _, status, usage = os.wait4(p.pid, 0)
                took = time.perf_counter() - t0
                reader.join()
                p.returncode = os.waitstatus_to_exitcode(status)
                text = got[0].decode(errors="replace")
                seconds = [json.loads(line)["seconds"] for line in text.splitlines() if '"event":"result"' in line]
                longest = max(seconds) if len(seconds) == n else None
            else:
                with tempfile.TemporaryFile() as out:
                    t0 = time.perf_counter()
                    p = subprocess.Popen(cmd, stdout=out, stderr=subprocess.STDOUT)
                    _, status, usage = os.wait4(p.pid, 0)
                    took = time.perf_counter() - t0
                    p.returncode = os.waitstatus_to_exitcode(status)
                    out.seek(0)
                    text = out.read().decode(errors="replace")
            for b in boards:
                b.wait(timeout=60)
            for flash in flashes:
                with open(flash, "rb") as f:
                    if f.read(len(data)) != data:
                        raise RuntimeError("a flash differs after %d boards:\n%s" % (n, text[-2000:]))
            if p.returncode != 0:
                raise RuntimeError("vmc-update failed (exit %d) on %d boards:\n%s" % (p.returncode, n, text[-2000:]))
            return took, usage.ru_utime + usage.ru_stime, longest
        finally:
            for b in boards:
                if b.poll() is None:
                    b.terminate()
                    b.wait()

    def several_boards(self):
        data = image(LARGE, 5)
        self.publish(data, "fw-boards.bin")
        counts = [int(c) for c in self.a.boards.split(",")]
        walls, cpus = {}, {}
        for _ in range(self.a.runs):  # interleaved: a burst of load elsewhere hits every count alike
            for n in counts:
                took, cpu, _ = self.boards_once(n, data)
                walls.setdefault(n, []).append(took)
                cpus.setdefault(n, []).append(cpu / n)
        one = statistics.median(walls[counts[0]])
        for n in counts:
            med = statistics.median(walls[n])
            cpu = statistics.median(cpus[n])
            what = "%d board%s at once, vmc-update, %d B each" % (n, "" if n == 1 else "s", LARGE)
            if n == counts[0]:
                self.row(what, secs(med, walls[n]), secs(floor_seconds(LARGE)) + " floor",
                         "%.3f x floor" % (med / floor_seconds(LARGE)), "", "")
            else:
                self.row(what, secs(med, walls[n]), secs(one) + " %d board" % counts[0],
                         "%.3f x %d board" % (med / one, counts[0]), "<= 1.05", yes(med / one <= 1.05))
            self.row("  CPU time per board (user + system)", "%.0f ms" % (cpu * 1000), "", "", "", "")

    # -- 1c. a reader that stops reading --------------------------------------
    def slow_reader(self):
        """8 boards with --json into a pipe whose reader sleeps 10 s before it
        reads: the longest board's run, beside the same run read at once."""
        data = image(LARGE, 5)
        self.publish(data, "fw-boards.bin")
        rows = {0: [], 10: []}
        for _ in range(self.a.runs):
            for sleep in (0, 10):
                took, _, longest = self.boards_once(8, data, reader_sleep=sleep)
                if longest is None:
                    raise RuntimeError("the --json stream lacks a result for some board")
                rows[sleep].append((longest, took))
        read = statistics.median(r[0] for r in rows[0])
        for sleep in (0, 10):
            longest = [r[0] for r in rows[sleep]]
            exits = [r[1] for r in rows[sleep]]
            what = "8 boards, --json read at once" if sleep == 0 else "8 boards, --json unread for 10 s"
            self.row(what + ": the longest board's run", secs(statistics.median(longest), longest),
                     secs(read) + " read at once" if sleep else "", "%.3f" % (statistics.median(longest) / read)
                     if sleep else "", "<= 1.05" if sleep else "",
                     yes(statistics.median(longest) / read <= 1.05) if sleep else "")
            self.row("  the program's exit", secs(statistics.median(exits), exits), "", "", "", "")

    # -- 2. the Windows console build under Wine -----------------------------
    def wine_ports_mapped(self, path):
        try:
            with open(os.path.join(self.a.wine_prefix, "system.reg"), encoding="utf-8", errors="replace") as f:
                return ('"COM12"="%s"' % path) in f.read()
        except OSError:
            return False

    def wine_update(self, data):
        exe = os.path.join(self.a.win_bin, "vmc-update.exe")
        # VMC_WINE: the loader that makes the prefix (wine64 makes a 64-bit one).
        env = dict(os.environ, WINEPREFIX=self.a.wine_prefix, WINEDEBUG="-all", VMC_WINE=self.a.wine)
        env.pop("DISPLAY", None)
        self.publish(data, "fw-wine.bin")
        # The board's link keeps one path beside the prefix, so that the port
        # map is written once.
        own_tty = self.tty
        self.tty = self.a.wine_prefix.rstrip("/") + "-com12"
        try:
            if not self.wine_ports_mapped(self.tty):
                self.start_board()  # the link must exist for the port map
                subprocess.run(["bash", os.path.join(ROOT, "tests/support/wine-prefix.sh"), self.a.wine_prefix,
                                "COM12=" + self.tty], check=True, env=env, stdout=subprocess.DEVNULL)
                self.stop_board()
            self.wine_runs(exe, env, data)
        finally:
            self.stop_board()
            self.tty = own_tty

    def wine_runs(self, exe, env, data):
        version = [self.a.wine, exe, "--version"]
        # A wineserver that stays up between runs, as Windows itself does; the
        # first program also starts Wine's own services, timed on its own.
        # It fails harmlessly when one is up already. The server keeps the
        # output it was started with, and may dump its objects there at its end.
        subprocess.run(["wineserver", "-p"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            cold = checked(timed(version, env))
            versions = [timed(version, env)[0] for _ in range(self.a.runs)]
            cmd = [self.a.wine, exe, "--port", "COM12", "--server", "127.0.0.1:%d" % self.port]
            times = [self.program_once(cmd, data, env) for _ in range(self.a.runs)]
        finally:
            if not self.a.keep_wine:
                subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        med = statistics.median(times)
        start = statistics.median(versions)
        fl = floor_seconds(len(data))
        which = "64-bit twin, wine64" if self.a.windows_build == "win64" else "32-bit, wine"
        self.row("whole update, vmc-update.exe under Wine (%s), %d B" % (which, len(data)), secs(med, times),
                 secs(fl) + " floor", "%.3f x floor" % (med / fl), "<= 1.05", yes(med / fl <= 1.05))
        self.row("  Wine start-up: %s vmc-update.exe --version" % os.path.basename(self.a.wine), secs(start, versions),
                 "", "", "", "")
        self.row("  update without that start-up", secs(med - start), secs(fl) + " floor",
                 "%.3f x floor" % ((med - start) / fl), "", "")
        self.row("  (first Wine program of the session, not in the above)", secs(cold), "", "", "", "")

    # -- 3. avrdude on the same line -----------------------------------------
    def avrdude(self, data, ours):
        fw = os.path.join(self.work, "fw-avrdude.bin")
        with open(fw, "wb") as f:
            f.write(data)
        exe = shutil.which("avrdude")
        if not exe:
            self.row("avrdude", "not installed")
            return
        cmd = [exe, "-c", "avr109", "-p", "x128a1", "-P", self.tty, "-b", "115200", "-e", "-V",
               "-U", "flash:w:%s:r" % fw]
        times = [self.program_once(cmd, data) for _ in range(self.a.runs)]
        med = statistics.median(times)
        self.row("avrdude -c avr109 -e -V, same %d B image" % len(data), secs(med, times), "", "", "", "")
        self.row("  vmc-update / avrdude", "", "", "%.3f" % (ours / med), "", "")
        net = (ours - PAUSES_S) / med
        self.row("  (vmc-update - 600 ms pauses) / avrdude", "", "", "%.3f" % net, "<= 1.00", yes(net <= 1.0))

    # -- 3a. behind a USB adapter's buffering -----------------------------------
    # name, latency timer (ms), timer mode, the driver takes the low-latency flag
    CABLES = [
        ("no relay", None, None, False),
        ("relay, 0 ms (the relay's own cost)", 0, "last-packet", False),
        ("16 ms, timer from the last packet", 16, "last-packet", False),
        ("16 ms, timer from the first byte held", 16, "first-byte", False),
        ("16 ms, last packet, driver takes the low-latency flag", 16, "last-packet", True),
        ("1 ms, timer from the last packet", 1, "last-packet", False),
    ]

    def relayed(self, latency, mode, latency_file=None):
        """The FTDI relay between the board's link and its own, started; the
        host's side is the returned path once the relay has made it."""
        host = os.path.join(self.work, "cable")
        timer = ["--latency-file", latency_file] if latency_file else ["--latency", str(latency)]
        relay = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench/relay/ftdi_relay.py"), self.tty,
                                  host, "--timer", mode] + timer)
        for _ in range(200):
            if os.path.lexists(host):
                break
            time.sleep(0.02)
        return relay, host

    def detection_sweep(self, tries=10):
        """--identify through the relay's timer at a random phase, a fresh
        board and relay each try: how many tries found the board."""
        cmd = [self.tool("vmc-update"), "--identify", "--port"]
        rng = random.Random(7)
        for latency in (24, 32, 40, 64, 128, 255):
            found = 0
            for _ in range(tries):
                self.start_board()
                relay, host = self.relayed(latency, "last-packet")
                try:
                    time.sleep(rng.uniform(0, latency / 1000.0))
                    _, p = timed(cmd + [host])
                    found += p.returncode == 0 and p.stdout.strip().endswith(BOARD_ID)
                finally:
                    relay.terminate()
                    relay.wait()
                    self.stop_board()
            self.row("detection through a %d ms timer (last packet), random phase" % latency,
                     "%d of %d found" % (found, tries), "", "", "every try", yes(found == tries))

    def cable_once(self, cmd, data, cable):
        """One programming run on a fresh board behind the FTDI relay with
        this cable's timer; with the flag taken, the shim plays the driver
        that lowers the relay's timer to 1 ms while the port is open."""
        _, latency, mode, flag = cable
        if latency is None:
            return self.program_once(cmd, data)
        timer = os.path.join(self.work, "latency_timer")
        with open(timer, "w") as f:
            f.write("%d\n" % latency)
        env = None
        if flag:
            env = dict(os.environ, LD_PRELOAD=self.a.shim, VMC_SERIAL_LATENCY_FILE=timer)
        self.start_board("--once")
        relay, host = self.relayed(latency, mode, timer)
        try:
            took, p = timed([host if c == "{port}" else c for c in cmd], env)
            self.board.wait(timeout=60)
            self.board = None
        finally:
            relay.terminate()
            relay.wait()
        if p.returncode != 0 or not self.flash_holds(data):
            raise RuntimeError("%s failed (exit %d) on %s:\n%s" % (cmd[0], p.returncode, cable[0],
                                                                     p.stdout[-2000:]))
        return took

    def cables(self, size=LARGE, seed=2):
        """A whole update and avrdude's on the same image behind each cable,
        every cable and both tools in turn in each round."""
        data = image(size, seed)
        self.publish(data, "fw-cable.bin")
        fw = os.path.join(self.work, "fw-cable.bin")
        tools = {"vmc-update": [self.tool("vmc-update"), "--port", "{port}", "--server",
                                "127.0.0.1:%d" % self.port]}
        avrdude = shutil.which("avrdude")
        if avrdude:
            tools["avrdude"] = [avrdude, "-c", "avr109", "-p", "x128a1", "-P", "{port}", "-b", "115200",
                                "-e", "-V", "-U", "flash:w:%s:r" % fw]
        else:
            self.notes.append("avrdude is not installed: the cable rows have no avrdude figures "
                              "(Debian: apt-get install avrdude).")
        times = {}
        for _ in range(self.a.runs):
            for cable in self.CABLES:
                if cable[3] and not self.a.shim:
                    continue
                for name, cmd in tools.items():
                    port_cmd = [self.tty if c == "{port}" and cable[1] is None else c for c in cmd]
                    times.setdefault((cable[0], name), []).append(self.cable_once(port_cmd, data, cable))
        fl = floor_seconds(size)
        zero = statistics.median(times[(self.CABLES[1][0], "vmc-update")])
        for cable in self.CABLES:
            ours = times.get((cable[0], "vmc-update"))
            if not ours:
                continue
            med = statistics.median(ours)
            theirs = times.get((cable[0], "avrdude"))
            target, met = "", ""
            if cable[3]:
                target, met = "<= 1.04 x 0 ms", yes(med / zero <= 1.04)
            self.row("cable: %s, vmc-update, %s" % (cable[0], kib(size)), secs(med, ours), secs(fl) + " floor",
                     "%.3f x floor, %.3f x 0 ms" % (med / fl, med / zero), target, met)
            if theirs:
                their = statistics.median(theirs)
                self.row("  avrdude, same cable", secs(their, theirs), "", "%.3f x floor" % (their / fl),
                         "", "")
                self.row("  vmc-update / avrdude", "", "", "%.3f" % (med / their), "<= 1.00",
                         yes(med / their <= 1.0))

    # -- 4. md5 ----------------------------------------------------------------
    def md5(self):
        out = subprocess.run([self.tool("vmc-bench-md5"), "64", str(self.a.md5_rounds)], capture_output=True,
                             text=True, check=True)
        got = dict(line.split("=", 1) for line in out.stdout.split())
        ratio = float(got["ratio"])
        cpb = lambda k: (", %s cycles/B" % got[k]) if k in got else ""
        self.row("md5, 64 MiB, best of %s" % got["rounds"], "%s GB/s%s" % (got["vmc_gbps"], cpb("vmc_cpb")),
                 "OpenSSL %s GB/s%s" % (got["openssl_gbps"], cpb("openssl_cpb")), "%.3f x OpenSSL" % ratio,
                 ">= 0.90", yes(ratio >= 0.9))
        if "vmc_cpb" not in got:
            self.notes.append("No cycle counts: this machine does not let a process count CPU cycles "
                              "(perf_event_open refused), so the digest is given in GB/s only.")

    # -- 5. download -----------------------------------------------------------
    def download(self):
        data = image(LARGEST, 3)
        self.publish(data, "fw-download.bin")
        n = self.a.download_runs
        out = subprocess.run([self.tool("vmc-bench-download"), "127.0.0.1:%d" % self.port, str(n)],
                             capture_output=True, text=True, check=True)
        got = dict(line.split("=", 1) for line in out.stdout.split())
        per_process = []
        for _ in range(n):
            per_process.append(checked(timed([self.tool("vmc-bench-download"), "127.0.0.1:%d" % self.port, "1"])))
        curl = []
        for _ in range(n):
            curl.append(checked(timed(["curl", "-sf", "-o", os.devnull, self.url])))
        ours = statistics.median(per_process)
        theirs = statistics.median(curl)
        self.row("download+sum+decode, record of a %d B image, in process" % LARGEST,
                 "%.2f ms" % float(got["median_ms"]), "", "", "", "")
        self.row("  the same, one process per fetch", "%.2f ms" % (ours * 1000),
                 "curl %.2f ms" % (theirs * 1000), "%.2f x curl" % (ours / theirs), "", "")

    def close(self):
        self.stop_board()
        if self.server:
            subprocess.run(["bash", os.path.join(ROOT, "server/run.sh"), "stop", self.server],
                           capture_output=True)
        shutil.rmtree(self.work, ignore_errors=True)


def kib(n):
    return "%g KiB" % (n / 1024)


def secs(s, runs=None):
    text = "%.3f s" % s
    if runs is not None and len(runs) > 1:
        text += " (%.2f..%.2f)" % (min(runs), max(runs))
    return text


def yes(ok):
    return "yes" if ok else "NO"


def machine():
    model = "?"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    return "%d CPUs, %s, Linux %s; load average %s" % (os.cpu_count(), model, os.uname().release, load)


def print_table(rows):
    head = ("measurement", "figure (median; min..max)", "reference", "ratio", "target", "met?")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in rows:
        print(line(r))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--win-bin")
    ap.add_argument("--wine-prefix")
    ap.add_argument("--wine", default="wine", help="the Wine loader of the --win-bin build")
    ap.add_argument("--windows-build", default="win32", choices=["win32", "win64"])
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--download-runs", type=int, default=50)
    ap.add_argument("--md5-rounds", type=int, default=5)
    ap.add_argument("--keep-wine", action="store_true", help="leave the wineserver up for a later run")
    ap.add_argument("--boards", default="1,2,4,8", help="board counts of the several-boards rows")
    ap.add_argument("--shim", help="the serial-flags shim (bench/relay) for the cable row whose driver takes the flag")
    ap.add_argument("--only", default="native,report,boards,slowreader,wine,avrdude,detect,cable,md5,download")
    a = ap.parse_args()
    only = set(a.only.split(","))
    b = Bench(a)
    print("Benchmarks, %s UTC" % time.strftime("%Y-%m-%d %H:%M", time.gmtime()))
    print("Machine: " + machine(), flush=True)
    try:
        b.start_server()
        if "native" in only or "avrdude" in only:
            if "native" in only:
                b.native_update(SMALL, 1)
            large, ours = b.native_update(LARGE, 2)
            if "native" in only:
                b.native_update(LARGEST, 3)
            if "avrdude" in only:
                b.avrdude(large, ours)
        if "detect" in only:
            b.detection_sweep()
        if "cable" in only:
            b.cables()
        if "report" in only:
            b.report_cost()
        if "boards" in only:
            b.several_boards()
        if "slowreader" in only:
            b.slow_reader()
        if "wine" in only and a.win_bin:
            b.wine_update(image(LARGE, 2))
        if "md5" in only:
            b.md5()
        if "download" in only:
            b.download()
    finally:
        b.close()
    print("At the end: " + machine().split("; ")[1] + "\n")
    print_table(b.rows)
    for n in b.notes:
        print("\n" + n)


if __name__ == "__main__":
    main()
