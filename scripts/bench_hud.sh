#!/usr/bin/env bash
# The HUD's share of a frame, counted in instructions under callgrind: bench_hud.sh [BUILD_DIR]
# The world pass is a whole frame with the HUD hidden. Each HUD row is the 2D layer alone over
# that frame, with the pieces it names shown over the base HUD (health, tools, palette, minimap,
# frame counter); the goal's frame shows them all: a full scoreboard, the big map and a full chat.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/callgrind.sh"
build=$(cd "${1:-$root/build}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# bench_hud finds the run folder's assets from the build folder.
cd "$build"

# per_call FUNCTION FILTER: the instructions of one call of FUNCTION (all it calls included),
# averaged over the calls that the benchmarks matching FILTER make; nothing else is collected.
per_call() {
  local function=$1 filter=$2 file="$out/$(echo "$2" | tr -c 'A-Za-z0-9\n' _)"
  callgrind_bench "$file" --toggle-collect="*$function*" -- ./bench_hud --benchmark_filter="$filter"
  local total calls
  total=$(callgrind_annotate "$file" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }')
  calls=$(callgrind_annotate --inclusive=yes --tree=calling "$file" |
    grep -oE "$function\(\) \([0-9]+x\)" | head -n 1 | grep -oE '[0-9]+')
  awk -v t="$total" -v c="$calls" 'BEGIN { print t / c }'
}

world=$(per_call world_frame '^BM_frame_with_hud_hidden/')
printf "%-36s %10.2f M\n" "world pass (HUD hidden)" "$(awk -v w="$world" 'BEGIN { print w / 1e6 }')"
for row in "7:all (the goal's frame)" "0:base" "1:base + scoreboard" "2:base + big map" "4:base + chat"; do
  hud=$(per_call hud_layer_frame "^BM_hud_layer_alone/pieces:${row%%:*}/")
  awk -v h="$hud" -v w="$world" -v name="HUD ${row#*:}" \
    'BEGIN { printf "%-36s %10.2f M %6.2f %% of the world pass\n", name, h / 1e6, 100 * h / w }'
done
