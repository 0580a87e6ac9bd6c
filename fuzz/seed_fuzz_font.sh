#!/usr/bin/env bash
# Seeds the font check's fuzz corpus: seed_fuzz_font.sh CORPUS_DIR NORMAL_BUILD_DIR
# The two faces the normal build copies into its run folder.
set -euo pipefail
corpus=$1 build=$2
mkdir -p "$corpus"
for face in "$build"/run/fonts/*.ttf; do
  [ -f "$face" ] && cp "$face" "$corpus"/
done
exit 0
