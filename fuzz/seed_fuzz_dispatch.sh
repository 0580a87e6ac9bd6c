#!/usr/bin/env bash
# Seeds the dispatch fuzzer with a server opening: extensions, challenge, a map start with
# a small zlib stream in two chunks, and state data for both game modes.
set -euo pipefail
corpus=$1
python3 - "$corpus" <<'PY'
import os, struct, sys, zlib
corpus = sys.argv[1]
def frame(packet):
    return bytes([len(packet)]) + packet
stream = zlib.compress(bytes(range(256)) * 3)
state = bytearray(83)
state[0] = 2
state[10:14] = b"Blue"
state[20:25] = b"Green"
tc = bytearray(240)
tc[30] = 1
tc[31] = 3
seeds = {
    "opening": [bytes([60, 2, 0x00, 1, 0xC0, 1]), bytes([31, 1, 2, 3]), bytes([33]),
                bytes([18]) + struct.pack("<II", len(stream), 0x1234) + b"map\0",
                bytes([19]) + stream[:100], bytes([19]) + stream[100:200]],
    "ctf": [bytes([15]) + bytes(state)[:200]],
    "tc": [bytes([15]) + bytes(tc)[:254]],
    # A game after the opening: players join and spawn, move, fight, carry the intel, chat.
    "game": [bytes([15]) + bytes(state)[:200],
             bytes([9, 1, 0, 1, 2]) + struct.pack("<I", 3) + bytes([10, 20, 30]) + b"Alice\0",
             bytes([12, 2, 0, 1]) + struct.pack("<fff", 100, 200, 30) + b"Bob\0",
             bytes([2]) + struct.pack("<fff", 0, 0, 0) * 2 + struct.pack("<fff", 101, 200, 30) + struct.pack("<fff", 1, 0, 0) * 2,
             bytes([2, 2]) + struct.pack("<ffffff", 102, 201, 30, 0, 1, 0),
             bytes([3, 2, 0x11]), bytes([4, 2, 3]), bytes([7, 1, 3]), bytes([8, 1, 5, 6, 7]),
             bytes([28, 2, 1, 1]), bytes([30, 2, 1]), bytes([26]), bytes([27, 1, 2, 3]),
             bytes([5, 50, 1]) + struct.pack("<ff", 1, 2),
             bytes([64, 0, 0, 90, 40, 2, 5, 30]) + struct.pack("<I", 9),
             bytes([24, 2]), bytes([25, 2]) + struct.pack("<fff", 1, 2, 3), bytes([24, 1]), bytes([23, 1, 1]),
             bytes([11, 0, 0]) + struct.pack("<fff", 4, 5, 6),
             bytes([13, 1, 1]) + struct.pack("<iii", 100, 200, 40),
             bytes([14, 1]) + struct.pack("<iiiiii", 10, 10, 40, 30, 10, 40),
             bytes([6, 2]) + struct.pack("<fffffff", 3, 256, 256, 30, 0.5, 0, -0.5),
             bytes([16, 2, 1, 0, 5]), bytes([16, 0, 2, 1, 5]),
             bytes([17, 2, 0]) + b"hello\0", bytes([17, 255, 2]) + b"bye\0", bytes([20, 2])],
    "territory": [bytes([15]) + bytes(tc)[:254], bytes([21, 0, 1, 1]), bytes([22, 0, 1, 0xFF]) + struct.pack("<f", 0.5),
                  bytes([11, 0, 1]) + struct.pack("<fff", 130, 260, 40)],
}
for name, packets in seeds.items():
    with open(os.path.join(corpus, "seed_" + name), "wb") as f:
        f.write(b"".join(frame(p[:255]) for p in packets))
PY
