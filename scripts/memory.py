"""The client's memory in a full game: joined to the project's game server with 31 bots on a
512 x 512 x 64 map, under a private Xvfb with the software renderer. After the game has run
for a while it prints the peak (VmHWM) and current (VmRSS) resident size and splits the
resident pages by what holds them (/proc/PID/smaps):

  driver code   the software GL driver's libraries (Mesa, its Gallium back end, LLVM)
  other code    our binary and every other library
  brk heap      malloc's main arena ([heap])
  thread heaps  malloc's per-thread arenas (64 MiB aligned anonymous reservations)
  other anon    every other anonymous mapping: large malloc blocks, the driver's buffers
  stacks        thread stacks and the rest

It also prints VmRSS once a second from the start, which shows when the peak was reached.

usage: memory.py [--seconds S] [--map-seed N]   (VR_BUILD names the build folder)
"""
import argparse
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))

from harness import Client, Display, wait_until  # noqa: E402
from test_soak import GameServer  # noqa: E402

BOTS = 31
DRIVER = re.compile(r"(gallium|LLVM|/dri/|mesa|glapi|swrast|libdrm|libz3|libelf|libedit|libxml2|libsensors)",
                    re.IGNORECASE)
ARENA_ALIGN = 64 << 20
HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S{4}) \S+ \S+ \d+\s*(.*)$")


def status_kib(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise RuntimeError(f"no {key} in /proc/{pid}/status")


def mappings(pid):
    """(start, permissions, path, resident KiB) of every mapping."""
    found = []
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            header = HEADER.match(line)
            if header:
                found.append([int(header.group(1), 16), header.group(3), header.group(4).strip(), 0])
            elif line.startswith("Rss:"):
                found[-1][3] = int(line.split()[1])
    return found


def kind_of(start, permissions, path):
    if path == "[heap]":
        return "brk heap"
    if path.startswith("[stack") or path in ("[vdso]", "[vvar]", "[vsyscall]"):
        return "stacks"
    if path.startswith("/"):
        return "driver code" if DRIVER.search(path) else "other code"
    if start % ARENA_ALIGN == 0 and permissions.startswith("rw"):
        return "thread heaps"
    return "other anon"


def split(pid):
    totals = {}
    for start, permissions, path, rss in mappings(pid):
        kind = kind_of(start, permissions, path)
        totals[kind] = totals.get(kind, 0) + rss
    return totals


class ResidentTrace:
    """VmRSS of a process once a second, sampled on a thread of its own until stopped."""

    def __init__(self, pid):
        self.samples = []
        self.stopped = threading.Event()
        self.thread = threading.Thread(target=self._run, args=(pid,), daemon=True)
        self.thread.start()

    def _run(self, pid):
        while not self.stopped.is_set():
            try:
                self.samples.append(status_kib(pid, "VmRSS"))
            except (OSError, RuntimeError):
                return
            self.stopped.wait(1.0)

    def stop(self):
        self.stopped.set()
        self.thread.join()
        return self.samples


def join_game(client):
    client.wait_log("map data was", timeout=60)
    client.find_window()
    client.sync()  # the state data has opened the team menu
    client.key("1")
    client.sync()
    client.key("2")
    wait_until(lambda: client.log().count(" joined the ") >= BOTS, 60, what="every bot in the client's list")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=20.0, help="play this long before measuring")
    parser.add_argument("--map-seed", default="1")
    options = parser.parse_args()

    display = Display()
    server = GameServer("--bots", str(BOTS), "--map-seed", options.map_seed, duration=options.seconds + 300)
    client = None
    try:
        client = Client(display, args=["-" + server.address], config={"name": "Measurer"})
        pid = client.process.pid
        trace = ResidentTrace(pid)
        join_game(client)
        time.sleep(options.seconds)
        if not client.running():
            raise RuntimeError("the client ended:\n" + client.output()[-3000:])
        hwm, rss = status_kib(pid, "VmHWM"), status_kib(pid, "VmRSS")
        parts = split(pid)
        print(f"VmHWM {hwm / 1024:7.1f} MiB")
        print(f"VmRSS {rss / 1024:7.1f} MiB")
        for kind in ("driver code", "other code", "brk heap", "thread heaps", "other anon", "stacks"):
            print(f"  {kind:<13} {parts.get(kind, 0) / 1024:7.1f} MiB")
        print("VmRSS each second (MiB):", " ".join(f"{kib / 1024:.0f}" for kib in trace.stop()))
    finally:
        if client:
            client.cleanup()
        server.close()
        display.close()


if __name__ == "__main__":
    main()
