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
header = b"VXRDEMO\n" + struct.pack("<HI", 2, 4) + text("vxr://127.0.0.1:32887") + text("seed") + \
    struct.pack("<Iq", 0, 1798761600) + bytes([1])
def record(t, direction, packet):
    return struct.pack("<IBI", t, direction, len(packet)) + packet
def guessed(packet, last, before):
    # After the id: whole u32 words, then single bytes, each less its guess.
    out = bytearray(packet)
    at = 1
    for width, mask in ((4, 0xFFFFFFFF), (1, 0xFF)):
        while len(packet) - at >= width:
            word = lambda p: int.from_bytes(p[at:at + width], "little")
            guess = word(last) if before is None else 2 * word(last) - word(before)
            out[at:at + width] = ((word(packet) - guess) & mask).to_bytes(width, "little")
            at += width
    return bytes(out)
def stored(records):
    # As the writer stores them: a packet with same-length predecessors of its kind as a difference.
    recent, out = {}, []
    for t, direction, packet in records:
        last, before = recent.get((direction, packet[0]), (None, None))
        body = packet
        if last is not None and len(last) == len(packet):
            body = guessed(packet, last, before if before is not None and len(before) == len(packet) else None)
        recent[(direction, packet[0])] = (packet, last)
        out.append((t, direction, body))
    return out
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
    (800, 0, bytes([2, 2]) + struct.pack("<ffffff", 302, 201, 30, 0, 1, 0)),
    (900, 0, bytes([2, 2]) + struct.pack("<ffffff", 303, 202, 30, 0.1, 0.9, 0)),
    (910, 1, bytes([0]) + struct.pack("<fff", 102, 200, 30)),
]
def checked(records):
    # The inflated stream as the writer makes it when it flushes after every record: each
    # piece ends in a check record, the CRC-32 of the bytes since the last one.
    pieces, since, t = [header], header, 0
    for r in stored(records):
        since += record(*r)
        t = r[0]
        pieces.append(record(*r))
        check_head = struct.pack("<IBI", t, 2, 4)
        pieces[-1] += check_head + struct.pack("<I", zlib.crc32(since + check_head))
        since = b""
    return pieces
def flushed(records, finish=True):
    c = zlib.compressobj()
    out = b"".join(c.compress(piece) + c.flush(zlib.Z_SYNC_FLUSH) for piece in checked(records))
    return out + (c.flush() if finish else b"")
# The inflated layout too: the target also plays each input compressed.
seeds = {
    "game": flushed(game),
    "crashed": flushed(game, False),
    "header": flushed([]),
    "game_inflated": b"".join(checked(game)),
}
for name, data in seeds.items():
    with open(os.path.join(corpus, "seed_" + name), "wb") as f:
        f.write(data)
PY
