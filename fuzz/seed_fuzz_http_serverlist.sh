#!/usr/bin/env bash
# Seeds the server-list response fuzzer: a list in a 200 response (with and without a byte
# order mark), an empty list, a refusal and a status line without a reason.
set -euo pipefail
corpus=$1
python3 - "$corpus" <<'PY'
import json, os, sys
corpus = sys.argv[1]
servers = [
    {"name": "Alpha", "map": "hills", "game_mode": "ctf", "players_current": 5, "players_max": 16,
     "identifier": "vxr://16777343:32887", "country": "DE"},
    {"name": "B\u00e9ta \u65e5\u672c", "map": "canyon", "game_mode": "tc", "players_current": 0, "players_max": 32,
     "identifier": "vxr://10.0.0.2", "country": "FR"},
]
head = "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n"
seeds = {
    "list": head + json.dumps(servers),
    "bom": head + "\ufeff" + json.dumps(servers[:1]),
    "empty": "HTTP/1.1 204\r\n\r\n[]",
    "refused": "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html></html>",
}
for name, text in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(text.encode("utf-8"))
PY
