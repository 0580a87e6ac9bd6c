#!/usr/bin/env bash
# Seeds the news fuzzer: small PNG images of several colour types given as raw image bytes
# (first byte 1), and whole news documents (first byte 0) with and without an image.
set -euo pipefail
corpus=$1
python3 - "$corpus" <<'PY'
import base64, json, os, struct, sys, zlib
corpus = sys.argv[1]

def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

def png(width, height, colour_type, channels, extra=b""):
    rows = b"".join(b"\0" + bytes((x * 40 + y * 7 + c) & 0xFF for x in range(width) for c in range(channels))
                    for y in range(height))
    head = struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + extra + chunk(b"IDAT", zlib.compress(rows)) +
            chunk(b"IEND", b""))

palette = chunk(b"PLTE", bytes(range(48)))
images = {
    "rgba": png(4, 3, 6, 4),
    "rgb": png(5, 2, 2, 3),
    "grey": png(3, 3, 0, 1),
    "palette": png(4, 4, 3, 1, palette),
}
for name, data in images.items():
    with open(os.path.join(corpus, "image_" + name), "wb") as f:
        f.write(b"\1" + data)
items = [
    {"caption": "Play now", "url": "vxr://10.0.0.1:32887", "tilesize": 1.0, "color": 65280,
     "image": base64.b64encode(images["rgba"]).decode()},
    {"caption": "Read more", "url": "https://example.org/", "tilesize": 1.5, "color": 0},
]
with open(os.path.join(corpus, "document"), "wb") as f:
    f.write(b"\0" + json.dumps(items).encode())
PY
