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
}
for name, packets in seeds.items():
    with open(os.path.join(corpus, "seed_" + name), "wb") as f:
        f.write(b"".join(frame(p[:255]) for p in packets))
PY
