#!/usr/bin/env bash
# Runs the frame benchmark under its own virtual X server: bench_frame.sh [BUILD_DIR]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$build"
exec xvfb-run -a -s "-screen 0 1024x768x24" env LIBGL_ALWAYS_SOFTWARE=1 ./bench_frame --benchmark_repetitions=5
