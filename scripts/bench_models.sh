#!/usr/bin/env bash
# What 32 players add to a frame, in each model style, counted in instructions under callgrind:
# [VR_BENCH_MAP=MAP.vxl] bench_models.sh [BUILD_DIR]   (the generated map unless MAP is named)
# A style's share is (chunks and players - chunks alone) / (chunks and players), both frames
# drawn from the same camera with the same clear and finish, so the share holds what drawing
# the players costs and nothing that every frame pays anyway.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/callgrind.sh"
build=$(cd "${1:-$root/build}" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$build/run"

# instructions_per_frame NAME: the timed frames of one benchmark, set-up and first draw left out.
instructions_per_frame() {
  local name=$1 file="$out/$(echo "$1" | tr -c 'A-Za-z0-9\n' _)"
  callgrind_bench "$file" --dump-after='*frame_setup*' --toggle-collect='*draw_players*' \
    --toggle-collect='*draw_chunks*' --toggle-collect='*finish_frame*' -- \
    "$build/bench_models" --benchmark_filter="^$name\$"
  local frames
  frames=$(awk -v n="$name" '$1 == n { print $6 }' "$file.log")
  awk -v frames="$frames" '/^totals: / { print $2 / frames }' "$file"
}

echo "map: ${VR_BENCH_MAP:-generated}"
printf "%-14s %12s %12s %8s\n" style "chunks M" "+players M" share
for style in 0 1 2; do
  chunks=$(instructions_per_frame "BM_ChunkObjects/$([ $style = 2 ] && echo 2 || echo 0)")
  both=$(instructions_per_frame "BM_ChunksAndPlayers/$style")
  awk -v s="$style" -v c="$chunks" -v b="$both" 'BEGIN {
    split("cubes points greedy-cubes", names, " ")
    printf "%-14s %12.2f %12.2f %7.2f %%\n", names[s + 1], c / 1e6, (b - c) / 1e6, 100 * (b - c) / b }'
done
