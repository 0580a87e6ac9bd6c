#!/usr/bin/env bash
# Builds Voxelrift and starts the client from its run folder, passing on every argument.
# With --local it first starts our own game server on 127.0.0.1 with a generated map and
# joins it:  run.sh --local [--bots N] [--map-seed S] [--port P]
# Without a display it starts a virtual X server first.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build" >/dev/null
cd "$root/build/run"

local_game=0
bots=0
map_seed=$(( RANDOM ))
port=32887
if [ "${1:-}" = "--local" ]; then
  local_game=1
  shift
  while [ $# -gt 0 ]; do
    case "$1" in
      --bots) bots=$2; shift 2 ;;
      --map-seed) map_seed=$2; shift 2 ;;
      --port) port=$2; shift 2 ;;
      *) echo "run.sh --local: unknown option $1" >&2; exit 1 ;;
    esac
  done
fi

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:$(( 90 + RANDOM % 100 ))
  Xvfb "$DISPLAY" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
fi

if [ "$local_game" = 1 ]; then
  mkdir -p logs
  port_file=$(mktemp)
  ./gameserver --address 127.0.0.1 --port "$port" --map-seed "$map_seed" --bots "$bots" \
    --port-file "$port_file" >"logs/gameserver.log" 2>&1 &
  pids+=($!)
  # Generating the map takes a few seconds; the port file appears once the server listens.
  for _ in $(seq 300); do
    [ -s "$port_file" ] && break
    kill -0 "${pids[-1]}" 2>/dev/null || { cat logs/gameserver.log >&2; exit 1; }
    sleep 0.1
  done
  bound=$(cat "$port_file")
  rm -f "$port_file"
  [ -n "$bound" ] || { echo "the game server did not start; see build/run/logs/gameserver.log" >&2; exit 1; }
  ./client "-vxr://127.0.0.1:$bound"
else
  ./client "$@"
fi
