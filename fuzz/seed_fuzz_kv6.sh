#!/usr/bin/env bash
# Seeds the KV6 reader's fuzz corpus: seed_fuzz_kv6.sh CORPUS_DIR NORMAL_BUILD_DIR
# Every model the normal build generates into its run folder.
set -euo pipefail
corpus=$1 build=$2
shopt -s nullglob
models=("$build"/run/kv6/*.kv6)
if [ ${#models[@]} -eq 0 ]; then
  echo "seed_fuzz_kv6: no models under $build/run/kv6; fuzzing without them" >&2
  exit 0
fi
mkdir -p "$corpus"
cp "${models[@]}" "$corpus"/
