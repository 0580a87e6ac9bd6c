#!/usr/bin/env bash
# Seeds the config.ini fuzzer: seed_fuzz_config.sh CORPUS_DIR
# A saved file, and small files with the shapes the reader treats specially: duplicates,
# continuations, comments long and short, values out of range and key codes in any form.
set -euo pipefail
corpus=$1
mkdir -p "$corpus"
printf '\r\n[client]\r\nname                           = DEV_CLIENT\r\nxres                           = 800\r\nyres                           = 600\r\nwindowed                       = 1\r\nmouse_sensitivity              = 5.000000\r\nvol                            = 10\r\ncamera_fov                     = 70.000000\r\nservice_host                   = news.voxelrift.example\r\n\r\n[controls]\r\njump                           = 32\r\nsneak                          = 86\r\n' >"$corpus/saved.ini"
printf '[client]\nxres = 1024\n[mods]\nxres = 5\n[client]\nxres = 1280\n   1600 ; wins\nname =;tag\n' >"$corpus/duplicates.ini"
printf '\xEF\xBB\xBF[client]\n# %0300d xres = 320\nname = Deuce ; %0250d yres = 1\n; x\n' 0 0 >"$corpus/comments.ini"
printf '[client]\nyres = -1\nxres = 99999999999\nvsync = -5\nmouse_sensitivity = 1e30\ncamera_fov = nan\nvol = 25\n' >"$corpus/ranges.ini"
printf '[controls]\njump = banana\nsneak = 0x46\ncrouch = 010\nreload = - 5\n= orphan\nview_map =\n' >"$corpus/bindings.ini"
