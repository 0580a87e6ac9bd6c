#!/usr/bin/env bash
# The long soak: the client under Xvfb joined to the game server with 31 bots for SECONDS
# (default 1800), its memory, frame rate and log watched (tests/e2e/test_soak.py). VR_BUILD
# chooses the build folder (default build); the figures are printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-1800}
case $seconds in
  ''|*[!0-9]*) echo "usage: scripts/soak.sh [SECONDS]" >&2; exit 1 ;;
esac
bash "$root/scripts/setup.sh"
build=${VR_BUILD:-$root/build}
bash "$root/scripts/build.sh" "$build" >/dev/null
cd "$root/tests/e2e"
VR_BUILD=$build VR_SOAK_SECONDS=$seconds exec /usr/bin/python3 -m unittest -v test_soak
