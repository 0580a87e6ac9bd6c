#!/usr/bin/env bash
# Seeds the map reader's fuzz corpus: seed_fuzz_voxelmap.sh CORPUS_DIR NORMAL_BUILD_DIR
# Pieces of generated maps made with the mapgen tool of the normal build, each behind the
# three bytes that choose the sizes: most for 16 x 16 x 64, two for the measured sizes.
set -euo pipefail
corpus=$1 build=$2
mapgen=$(find "$build" -type f -name mapgen -perm -u+x 2>/dev/null | head -n 1)
if [ -z "$mapgen" ]; then
  echo "seed_fuzz_voxelmap: no mapgen tool under $build; fuzzing without generated maps" >&2
  exit 0
fi
mkdir -p "$corpus"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for seed in 1 2; do
  "$mapgen" "$seed" "$scratch/map_$seed.vxl"
done
sized() {  # sized HEADER SOURCE_COMMAND... > file
  local header=$1
  shift
  { printf "$header"; "$@"; }
}
for bytes in 8 100 4096 65536; do
  sized '\x0f\x0f\x3f' head -c "$bytes" "$scratch/map_1.vxl" >"$corpus/map_1_16_head_$bytes.vxl"
done
sized '\x03\x1f\x3f' head -c 65536 "$scratch/map_2.vxl" >"$corpus/map_2_4x32_head.vxl"
sized '\x80\x00\x00' head -c 65536 "$scratch/map_1.vxl" >"$corpus/map_1_measured_head.vxl"
sized '\x80\x00\x00' tail -c 70000 "$scratch/map_2.vxl" >"$corpus/map_2_measured_tail.vxl"
