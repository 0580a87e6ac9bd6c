#!/usr/bin/env bash
# Seeds the demo fuzzer with small demos: a game's opening and a few seconds of play, the
# same flushed and cut, one that holds only a header, and the game's inflated layout.
set -euo pipefail
corpus=$1
python3 - "$corpus" <<'PY'
import os, struct, sys, zlib
corpus = sys.argv[1]
def text(s):
    b = s.encode()
    return bytes([len(b)]) + b
header = b"VXRDEMO\n" + struct.pack("<HI", 1, 4) + text("vxr://127.0.0.1:32887") + text("seed") + \
    struct.pack("<Iq", 0, 1798761600) + bytes([1])
def record(t, direction, packet):
    return struct.pack("<IBI", t, direction, len(packet)) + packet
state = bytearray(83)
state[0] = 1
state[10:14] = b"Blue"
state[20:25] = b"Green"
stream = zlib.compress(bytes(range(256)) * 3)
game = [
    (0, 0, bytes([18]) + struct.pack("<II", len(stream), 0x1234) + b"map\0"),
    (0, 0, bytes([19]) + stream),
    (0, 0, bytes([15]) + bytes(state)),
    (100, 0, bytes([12, 1, 0, 0]) + struct.pack("<fff", 100, 200, 30) + b"Me\0"),
    (100, 0, bytes([12, 2, 1, 1]) + struct.pack("<fff", 300, 200, 30) + b"Bob\0"),
    (200, 1, bytes([3, 1, 0x11])),
    (210, 1, bytes([1]) + struct.pack("<fff", 0, 1, 0)),
    (220, 1, bytes([0]) + struct.pack("<fff", 101, 200, 30)),
    (300, 0, bytes([2, 2]) + struct.pack("<ffffff", 301, 201, 30, 0, 1, 0)),
    (400, 0, bytes([13, 2, 0]) + struct.pack("<iii", 300, 201, 40)),
    (500, 0, bytes([17, 2, 0]) + b"hello\0"),
    (600, 0, bytes([6, 2]) + struct.pack("<fffffff", 2, 300, 200, 30, 0.5, 0, -0.5)),
    (700, 0, bytes([16, 1, 2, 0, 5])),
]
def flushed(records, finish=True):
    c = zlib.compressobj()
    out = c.compress(header) + c.flush(zlib.Z_SYNC_FLUSH)
    for r in records:
        out += c.compress(record(*r)) + c.flush(zlib.Z_SYNC_FLUSH)
    return out + (c.flush() if finish else b"")
# The inflated layout too: the target also plays each input compressed.
seeds = {
    "game": flushed(game),
    "crashed": flushed(game, False),
    "header": flushed([]),
    "game_inflated": header + b"".join(record(*r) for r in game),
}
for name, data in seeds.items():
    with open(os.path.join(corpus, "seed_" + name), "wb") as f:
        f.write(data)
PY
