#!/usr/bin/env bash
# Seeds the LAN reply fuzzer: a full discovery answer, a sparse one and a ping answer.
set -euo pipefail
corpus=$1
python3 - "$corpus" <<'PY'
import json, os, sys
corpus = sys.argv[1]
seeds = {
    "answer": json.dumps({"name": "Local game", "map": "island", "game_mode": "ctf", "players_current": 2,
                          "players_max": 12, "identifier": "ignored", "country": "GB"}),
    "sparse": json.dumps({"name": "x", "players_max": -1}),
    "ping": "HI\0",
}
for name, text in seeds.items():
    with open(os.path.join(corpus, name), "wb") as f:
        f.write(text.encode("utf-8"))
PY
