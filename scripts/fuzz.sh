#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for a bounded time: fuzz.sh BUILD_DIR SECONDS
# A target's seed corpus comes from fuzz/seed_NAME.sh when there is one.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1 seconds=$2
shopt -s nullglob
for target in "$dir"/fuzz_*; do
  [ -x "$target" ] || continue
  name=$(basename "$target")
  corpus="$dir/corpus/$name"
  mkdir -p "$corpus"
  [ -f "$root/fuzz/seed_$name.sh" ] && bash "$root/fuzz/seed_$name.sh" "$corpus" "$root/build"
  echo "fuzzing $name for ${seconds}s"
  "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=0 "$corpus" \
    >"$dir/$name.log" 2>&1 || { tail -n 40 "$dir/$name.log"; exit 1; }
done
