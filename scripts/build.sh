#!/usr/bin/env bash
# Configures and builds one build folder: build.sh DIR [cmake options...]
# Parallel jobs follow the free memory (about 1.5 GB per compiler) as well as the cores, so
# that several builds on one machine do not run it out of memory; VR_JOBS overrides.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=$1; shift
available_kb=$(awk '/MemAvailable/ {print $2}' /proc/meminfo)
jobs=$(( available_kb / 1500000 ))
[ "$jobs" -lt 1 ] && jobs=1
[ "$jobs" -gt "$(nproc)" ] && jobs=$(nproc)
cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" -j"${VR_JOBS:-$jobs}"
