#!/usr/bin/env bash
# Seeds the world fuzzer with games that leave something for the world to step: a local
# spawn in first person and remote players moving, grenades in flight (one with an endless
# fuse), a built and undercut platform that falls, gunfire and a grenade flood; frames of the
# world (empty packets) come between the messages.
set -euo pipefail
corpus=$1
python3 - "$corpus" <<'PY'
import os, struct, sys
corpus = sys.argv[1]
def frame(packet):
    return bytes([len(packet)]) + packet
FRAME = b""
state = bytearray(83)
state[0] = 0
state[10:14] = b"Blue"
state[20:25] = b"Green"
state_data = bytes([15]) + bytes(state)
spawn_local = bytes([12, 0, 0, 0]) + struct.pack("<fff", 256, 256, 59) + b"Me\0"
spawn_remote = bytes([12, 2, 1, 1]) + struct.pack("<fff", 260, 256, 59) + b"Bob\0"
def grenade(player, fuse, pos, vel):
    return bytes([6, player]) + struct.pack("<fffffff", fuse, *pos, *vel)
def segment(start, end):
    return bytes([14, 2]) + struct.pack("<iiiiii", *start, *end)
def edit(action, x, y, z):
    return bytes([13, 2, action]) + struct.pack("<iii", x, y, z)
def states(slot, pos, ori):
    return bytes([2, slot]) + struct.pack("<ffffff", *pos, *ori)
seeds = {
    "spawn_and_move": [state_data, spawn_local, spawn_remote, FRAME, FRAME,
                       states(2, (262, 256, 59), (0, 1, 0)), bytes([3, 2, 0x11]), FRAME, FRAME,
                       bytes([4, 2, 1]), FRAME, bytes([0]) + struct.pack("<fff", 250, 250, 59), FRAME],
    "grenades": [state_data, spawn_local, spawn_remote,
                 grenade(2, 0.5, (256, 258, 55), (0.5, 0, -0.5)), grenade(2, 1e9, (300, 300, 10), (0, 0, 1)),
                 grenade(2, 0, (256, 256, 62), (0, 0, 0)), FRAME, FRAME, FRAME],
    "falling_platform": [state_data, spawn_remote,
                         segment((100, 100, 62), (100, 100, 40)), segment((100, 101, 40), (100, 110, 40)),
                         FRAME, edit(1, 100, 100, 50), FRAME, FRAME, FRAME, FRAME],
    "flood": [state_data, spawn_local] + [grenade(2, 3, (256, 256, 50), (0, 0, 0))] * 150 + [FRAME] * 4,
}
for name, packets in seeds.items():
    with open(os.path.join(corpus, "seed_" + name), "wb") as f:
        f.write(b"".join(frame(p[:255]) for p in packets))
PY
