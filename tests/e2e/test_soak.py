"""The client under load: joined to the project's game server with 31 bots for a bounded time
(about two minutes; VR_SOAK_SECONDS overrides it, scripts/soak.sh runs half an hour), with its
resident memory, frame rate and log watched. The client logs its frame rate every 5 s while
show_fps is set."""
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import unittest

from harness import BUILD, ClientTestCase, wait_until
from test_network import read_text

GAMESERVER = os.path.join(BUILD, "run", "gameserver")
BOTS = 31
SECONDS = float(os.environ.get("VR_SOAK_SECONDS", "120"))
# Memory and frame rate after the first minute are the reference; each frame-rate figure is
# the median over a window of this length, at the reference and at the end.
REFERENCE_AT = 60.0
WINDOW = 30.0
SAMPLE_EVERY = 5.0
TOLERANCE = 0.10
# Six frame-rate samples a window are too few to hold a 10 % line on a shared machine; the
# frame rate is judged in runs at least this long (scripts/soak.sh), the rest in every run.
FRAME_RATE_JUDGED_FROM = 600.0

FRAME_RATE = re.compile(r"Frame rate: ([0-9.]+) fps")
ERROR_LINE = re.compile(r"^\S+ \S+ (?:ERROR|FATAL) .*$", re.MULTILINE)


class GameServer:
    """One game server process on a free loopback port; its output goes to a file."""

    def __init__(self, *args, duration, port=0):
        self.dir = tempfile.mkdtemp(prefix="vr-gameserver-")
        self.output_path = os.path.join(self.dir, "server.txt")
        port_file = os.path.join(self.dir, "port")
        self.output = open(self.output_path, "wb")
        env = dict(os.environ)
        env.setdefault("ASAN_OPTIONS", "detect_leaks=0")
        self.process = subprocess.Popen([GAMESERVER, "--port", str(port), "--port-file", port_file,
                                         "--duration", str(duration), *args],
                                        stdout=self.output, stderr=subprocess.STDOUT, env=env)
        self.port = int(wait_until(lambda: read_text(port_file).strip() or self._check(), 30,
                                   what="the game server's port"))
        self.address = f"vxr://127.0.0.1:{self.port}"

    def _check(self):
        if self.process.poll() is not None:
            raise RuntimeError("the game server ended early:\n" + self.log()[-3000:])
        return None

    def running(self):
        return self.process.poll() is None

    def log(self):
        self.output.flush()
        return read_text(self.output_path)

    def lines(self, pattern):
        """Every match of a regular expression in the server's log, in order."""
        return list(re.finditer(pattern, self.log(), re.MULTILINE))

    def wait_line(self, pattern, count=1, timeout=15):
        """Waits until the log holds count matches of pattern; returns the last of them."""
        def found():
            self._check()
            matches = self.lines(pattern)
            return matches[count - 1] if len(matches) >= count else None
        return wait_until(found, timeout, 0.1, f"server log line {pattern!r}")

    def close(self):
        if self.running():
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait(5)
        self.output.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def resident_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise AssertionError("no VmRSS line")


def window_median(samples, start, end):
    values = [value for at, value in samples if start <= at <= end]
    if not values:
        raise AssertionError(f"no frame rate logged between {start:.0f} s and {end:.0f} s")
    return statistics.median(values)


class Soak(ClientTestCase, unittest.TestCase):
    def test_client_with_31_bots_keeps_memory_frame_rate_and_log_clean(self):
        if SECONDS < REFERENCE_AT + WINDOW:
            self.skipTest(f"VR_SOAK_SECONDS must be at least {REFERENCE_AT + WINDOW:.0f}")
        server = GameServer("--bots", str(BOTS), "--map-seed", "3", duration=SECONDS + 180)
        try:
            client = self.start_client(args=["-" + server.address],
                                       config={"name": "Soaker", "show_fps": "1", "xres": "800", "yres": "600"})
            client.wait_log("map data was", timeout=60)
            client.find_window()
            client.sync()  # the state data has opened the team menu
            client.key("1")  # the first team
            client.sync()
            client.key("2")  # the SMG
            wait_until(lambda: client.log().count(" joined the ") >= BOTS, 30, what="every bot in the client's list")

            started = time.monotonic()
            rss, fps = [], []
            seen = 0
            while True:
                at = time.monotonic() - started
                self.assertTrue(client.running(), "the client crashed:\n" + client.output()[-3000:])
                self.assertTrue(server.running(), "the server ended:\n" + server.log()[-3000:])
                rss.append((at, resident_kib(client.process.pid)))
                rates = FRAME_RATE.findall(client.log())
                fps += [(at, float(rate)) for rate in rates[seen:]]
                seen = len(rates)
                if at >= SECONDS:
                    break
                time.sleep(min(SAMPLE_EVERY, SECONDS - at))  # the sampling period: a rate, not a state

            reference_rss = next(kib for at, kib in rss if at >= REFERENCE_AT)
            end_rss = rss[-1][1]
            reference_fps = window_median(fps, REFERENCE_AT, REFERENCE_AT + WINDOW)
            end_fps = window_median(fps, SECONDS - WINDOW, SECONDS)
            print(f"\nsoak {SECONDS:.0f} s, {BOTS} bots: resident {reference_rss} KiB after the first minute, "
                  f"{end_rss} KiB at the end; median frame rate {reference_fps:.1f} fps after the first minute, "
                  f"{end_fps:.1f} fps at the end", file=sys.stderr)

            # What a long game must not do is grow or slow down; ending smaller or faster is fine.
            self.assertLessEqual(end_rss - reference_rss, TOLERANCE * reference_rss,
                                 f"resident memory {reference_rss} KiB -> {end_rss} KiB")
            if SECONDS >= FRAME_RATE_JUDGED_FROM:
                self.assertLessEqual(reference_fps - end_fps, TOLERANCE * reference_fps,
                                     f"median frame rate {reference_fps:.1f} -> {end_fps:.1f} fps; all: {fps}")
            self.assertEqual(ERROR_LINE.findall(client.log()), [], "no error in the client's log")
            self.assertEqual(client.close(timeout=30), 0)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()
