#!/usr/bin/env bash
# Runs the frame benchmark under its own virtual X server:
#   bench_frame.sh [BUILD_DIR]                  wall clock, five repetitions (compare the _min rows)
#   bench_frame.sh --instructions [BUILD_DIR]   instructions per frame under callgrind, with
#                                               llvmpipe rasterising on the calling thread, so
#                                               that the figures do not move with the load
set -euo pipefail
mode=time
if [ "${1:-}" = "--instructions" ]; then
  mode=instructions
  shift
fi
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/callgrind.sh"
build=${1:-$root/build}
cd "$build"
if [ "$mode" = time ]; then
  exec xvfb-run -a -s "-screen 0 1024x768x24" env LIBGL_ALWAYS_SOFTWARE=1 ./bench_frame --benchmark_repetitions=5
fi

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# Each timed run dumps its own counts, described as "NAME frames=N"; warm-up frames and the
# start-up are not collected.
callgrind_bench "$out/callgrind.out" -- ./bench_frame --benchmark_repetitions=2
awk '
  /^desc: Trigger: Client Request: / { split($0, words, " "); name = words[5]; sub("frames=", "", words[6]); frames[name] += words[6] }
  /^totals: / { instructions[name] += $2 }
  END {
    for (n in frames) {
      per[n] = instructions[n] / frames[n]
      printf "%-24s %4d frames %10.1f M instructions per frame\n", n, frames[n], per[n] / 1e6
    }
    if (per["BM_bare_chunk_loop"] > 0)
      printf "frame pass over bare loop: %+.1f %%\n", 100 * (per["BM_frame_pass"] / per["BM_bare_chunk_loop"] - 1)
  }' $(find "$out" -name 'callgrind.out*' ! -name '*.log')
