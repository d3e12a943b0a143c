#!/usr/bin/env bash
# Builds the optimised programs and runs every benchmark in one go:
#   1. the in-process Google Benchmark programs (bench/*_bench), each of which
#      reports its figures as ratios to a baseline measured in the same run;
#   2. the end-to-end figures (bench/e2e/e2e_measure): the calculator against
#      a minimal FreeGLUT program (on demand, with only a flashing cursor, and
#      at the calculator's old fixed redraw cadence) and xterm running
#      bench/e2e/ask_numbers.sh, interleaved, each on its own Xvfb; the
#      calculator in its window and in xterm (--terminal).
# Everything is printed and kept under <build dir>/results/<date-time>/.
#
# Usage: scripts/bench.sh [--quick] [--runs N] [--no-inprocess] [--no-e2e]
#   --quick       one round with 10 keys and 3 s of idle (a check, not figures)
#   --runs N      rounds of the end-to-end measurement (default 3)
# Environment: VORENDIL_BENCH_BUILD (default build/bench), BENCHMARK_ARGS
# (extra arguments for the Google Benchmark programs), VORENDIL_BENCH_BEFORE
# (another build of the calculator, measured as the subject "before" in the
# same rounds).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

runs=3
e2e_extra=()
do_inprocess=1
do_e2e=1
while [ $# -gt 0 ]; do
  case "$1" in
    --quick) runs=1; e2e_extra=(--keys 10 --idle-seconds 3) ;;
    --runs) runs="$2"; shift ;;
    --no-inprocess) do_inprocess=0 ;;
    --no-e2e) do_e2e=0 ;;
    *) echo "usage: scripts/bench.sh [--quick] [--runs N] [--no-inprocess] [--no-e2e]" >&2; exit 2 ;;
  esac
  shift
done

scripts/setup.sh
dir=${VORENDIL_BENCH_BUILD:-build/bench}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF -DVORENDIL_BUILD_BENCH=ON \
  -DVORENDIL_PROGRAM_DIR="$root/$dir" >/dev/null

results="$dir/results/$(date +%Y%m%d-%H%M%S)"
mkdir -p "$results"
summary="$results/summary.txt"
{
  echo "# $(date -Is) $(uname -srm)"
  echo "# load average at start: $(cut -d" " -f1-3 /proc/loadavg)"
  echo "# cpu: $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//'), $(nproc) cores"
  echo "# commit: $(git rev-parse --short HEAD 2>/dev/null || echo none)$(git diff --quiet 2>/dev/null || echo ' (with uncommitted changes)')"
} >"$summary"

# A target that does not build ends the run, its log printed.
build() {
  if ! ninja -C "$dir" -j "$(nproc)" "$1" >"$results/build-$1.log" 2>&1; then
    cat "$results/build-$1.log"
    echo "bench: $1 does not build" >&2
    exit 1
  fi
}

if [ "$do_inprocess" = 1 ]; then
  for src in bench/*_bench.cpp; do
    name=$(basename "$src" .cpp)
    build "$name"
    echo "=== $name ==="
    # shellcheck disable=SC2086
    "$dir/bench/$name" --benchmark_color=false --benchmark_out="$results/$name.json" \
      --benchmark_out_format=json ${BENCHMARK_ARGS:-} | sed 's/\x1b\[[0-9;]*m//g' |
      tee "$results/$name.txt"
    { echo "## $name"; grep -v -E '^-+$' "$results/$name.txt" || true; } >>"$summary"
  done
fi

if [ "$do_e2e" = 1 ]; then
  build e2e_measure
  build baseline_glut
  build vorendil
  subjects=(
    --subject "glut_demand=$dir/bench/e2e/baseline_glut"
    --subject "glut_flash=$dir/bench/e2e/baseline_glut --flash"
    --subject "glut_cadence=$dir/bench/e2e/baseline_glut --cadence"
    --subject "xterm=xterm -fn 8x16 -b 0 -geometry 80x25+0+0 -bg black -fg gray -e sh $root/bench/e2e/ask_numbers.sh"
    --subject "vorendil=$root/$dir/vorendil"
    --subject "vorendil_terminal=xterm -fn 8x16 -b 0 -geometry 80x25+0+0 -bg black -fg gray -e $root/$dir/vorendil --terminal"
  )
  # A program to compare with in the same run (for instance the calculator
  # built from an earlier commit): VORENDIL_BENCH_BEFORE=path/to/vorendil.
  if [ -n "${VORENDIL_BENCH_BEFORE:-}" ]; then
    subjects+=(--subject "before=$VORENDIL_BENCH_BEFORE")
  fi
  echo "=== end to end ($runs rounds) ==="
  status=0
  "$dir/bench/e2e/e2e_measure" --runs "$runs" "${e2e_extra[@]}" --log-dir "$results/e2e-logs" \
    "${subjects[@]}" | tee "$results/e2e.txt" || status=$?
  { echo "## end to end"; grep -E '^kind=(figure|ratio|target|error)' "$results/e2e.txt" || true; } >>"$summary"
  [ "$status" = 0 ] || echo "# e2e_measure ended with status $status" | tee -a "$summary"
fi

echo
echo "=== summary ($summary) ==="
grep -E '^#|kind=(target|error)|target' "$summary" || true
