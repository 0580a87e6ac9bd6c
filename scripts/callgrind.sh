# Sourced by the benchmark scripts. They change folders before they run a benchmark, so a
# map named by a relative VR_BENCH_MAP is made absolute here, while it still means what it said.
if [ -n "${VR_BENCH_MAP:-}" ]; then
  VR_BENCH_MAP=$(realpath -- "$VR_BENCH_MAP")
  export VR_BENCH_MAP
fi
# callgrind_bench OUT [VALGRIND_OPTION...] -- PROGRAM [ARG...]: runs PROGRAM under its own Xvfb
# and callgrind, its counts in OUT (and in OUT.N for any dumps it asks for) and its output in
# OUT.log, shown and the script ended when it fails. llvmpipe rasterises on the calling thread
# (LP_NUM_THREADS=0), so that the machine's load does not move the counts; nothing is collected
# until the options say so (--toggle-collect, --dump-after ...).
callgrind_bench() {
  local out=$1 options=()
  shift
  while [ "$1" != -- ]; do
    options+=("$1")
    shift
  done
  shift
  xvfb-run -a -s "-screen 0 1024x768x24" env LIBGL_ALWAYS_SOFTWARE=1 LP_NUM_THREADS=0 valgrind --tool=callgrind \
    --collect-atstart=no "${options[@]}" --callgrind-out-file="$out" "$@" >"$out.log" 2>&1 ||
    { cat "$out.log"; exit 1; }
}
