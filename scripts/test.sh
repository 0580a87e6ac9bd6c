#!/usr/bin/env bash
# Builds everything and runs every test: the layer check, a normal build, an AddressSanitizer +
# UndefinedBehaviorSanitizer build, the threaded tests under ThreadSanitizer and the
# fuzz targets for a bounded time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
cd "$root"

run_suite() {  # run_suite BUILD_DIR: unit tests, then the end-to-end tests of that build
  local dir=$1
  (cd "$dir" && ./world_tests --gtest_brief=1 && ./unit_tests --gtest_brief=1)
  local log="$dir/e2e.log" status=0
  /usr/bin/python3 -m unittest discover -s "$root/tests/e2e" -p 'test_*.py' -t "$root/tests/e2e" \
    ${VR_E2E_FILTER:+-k "$VR_E2E_FILTER"} --buffer >"$log" 2>&1 || status=$?
  grep -E '^(FAIL|ERROR):' "$log" || true
  tail -n 40 "$log"
  return "$status"
}

echo "== layers: every include runs one way"
/usr/bin/python3 scripts/check_layers.py
/usr/bin/python3 -m unittest discover -s tests/scripts -p 'test_*.py'

echo "== normal build"
bash scripts/build.sh build
VR_BUILD=$root/build run_suite build

echo "== address + undefined-behaviour sanitizer build"
bash scripts/build.sh build-asan -DVR_SANITIZE=address -DVR_BENCH=OFF
ASAN_OPTIONS=detect_leaks=0 VR_BUILD=$root/build-asan run_suite build-asan

echo "== thread sanitizer: threaded code"
bash scripts/build.sh build-tsan -DVR_SANITIZE=thread -DVR_BENCH=OFF
(cd build-tsan && for tests in world_tests unit_tests; do
  TSAN_OPTIONS=halt_on_error=1 "./$tests" --gtest_brief=1 --gtest_filter='*Threaded*'
done)

echo "== fuzz targets"
bash scripts/build.sh build-fuzz -DVR_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
bash scripts/fuzz.sh build-fuzz "${VR_FUZZ_SECONDS:-60}"
echo "== all tests passed"
