#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer+UBSan) and runs each
# for the given number of seconds, failing on any crash, hang or check.
# Usage: scripts/fuzz.sh [seconds-per-target] [target ...]
#   seconds-per-target  default 60
#   target              default every fuzz/<target>.cpp
# Environment: VORENDIL_FUZZ_BUILD (default build/fuzz) is the build and
# work directory; the corpora grow in <build>/corpus/<target>, seeded from
# fuzz/corpus/<target>; a failing input is written to <build>/artifacts/.
# Reproduce one with: <build>/<target> <build>/artifacts/<target>/crash-...
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
[ $# -gt 0 ] && shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in fuzz/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
build=${VORENDIL_FUZZ_BUILD:-build/fuzz}
mkdir -p "$build"

log="$build/build.log"
if ! { cmake -S fuzz -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang &&
       ninja -C "$build" -j "$(nproc)" "${targets[@]}"; } >"$log" 2>&1; then
  cat "$log"
  echo "fuzz: build failed" >&2
  exit 1
fi

failed=0
for t in "${targets[@]}"; do
  corpus="$build/corpus/$t"
  artifacts="$build/artifacts/$t"
  mkdir -p "$corpus" "$artifacts"
  seeds=()
  [ -d "fuzz/corpus/$t" ] && seeds=("fuzz/corpus/$t")
  dict=()
  [ -f "fuzz/$t.dict" ] && dict=("-dict=fuzz/$t.dict")
  run_log="$build/$t.log"
  # New inputs go to the first corpus directory only; the seeds stay as
  # they are. -timeout: one input running 10 s is a hang.
  if "$build/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "${dict[@]}" "$corpus" "${seeds[@]}" >"$run_log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run_log")
    rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$run_log")
    echo "fuzz: $t: ${runs:-?} runs in ${seconds} s (${rate:-?}/s), no failure"
  else
    failed=1
    grep -v '^#[0-9]' "$run_log" | tail -n 40
    echo "fuzz: $t FAILED; input in $artifacts/ (log: $run_log)" >&2
  fi
done
exit $failed
