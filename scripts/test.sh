#!/usr/bin/env bash
# Sets up, builds and runs every test: for the debug, asan (AddressSanitizer +
# UBSan) and tsan (ThreadSanitizer) builds, the unit tests, the end-to-end
# tests (the real program in private Xvfb servers, including the test-only
# fault-injection program) and the benchmark smoke test; then a short run of
# every fuzz target. First of all, every C++ source must be as clang-format
# leaves it.
# Usage: scripts/test.sh [preset ...]   (default: debug asan tsan, then fuzzing)
# Environment: VORENDIL_FUZZ_SECONDS (default 20) per fuzz target; 0 skips.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
presets=("$@")
fuzz_seconds=${VORENDIL_FUZZ_SECONDS:-20}
if [ ${#presets[@]} -eq 0 ]; then
  presets=(debug asan tsan)
else
  fuzz_seconds=0
fi
jobs=$(nproc 2>/dev/null || echo 2)
echo "=== format ==="
git ls-files -z -- '*.cpp' '*.h' | xargs -0 clang-format-14 --dry-run -Werror
for p in "${presets[@]}"; do
  echo "=== $p: build ==="
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
  echo "=== $p: tests ==="
  ctest --preset "$p" --no-tests=error -j "$jobs"
done
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "=== fuzz: ${fuzz_seconds} s per target ==="
  scripts/fuzz.sh "$fuzz_seconds"
fi
echo "All tests passed."
