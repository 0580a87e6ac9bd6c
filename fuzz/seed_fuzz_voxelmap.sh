#!/usr/bin/env bash
# Seeds the map reader's fuzz corpus: seed_fuzz_voxelmap.sh CORPUS_DIR NORMAL_BUILD_DIR
# Two generated maps whole, and pieces of one cut at column and span boundaries and
# in between, made with the mapgen tool of the normal build.
set -euo pipefail
corpus=$1 build=$2
mapgen=$(find "$build" -type f -name mapgen -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$mapgen" ]; then
  echo "seed_fuzz_voxelmap: no mapgen tool under $build; fuzzing without generated maps" >&2
  exit 0
fi
mkdir -p "$corpus"
for seed in 1 2; do
  "$mapgen" "$seed" "$corpus/map_$seed.vxl"
done
for bytes in 8 100 4096 65536 300000; do
  head -c "$bytes" "$corpus/map_1.vxl" >"$corpus/map_1_head_$bytes.vxl"
done
tail -c 70000 "$corpus/map_2.vxl" >"$corpus/map_2_tail.vxl"
