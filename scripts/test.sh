#!/usr/bin/env bash
# Sets up, builds and runs every test: for the debug, asan (AddressSanitizer +
# UBSan) and tsan (ThreadSanitizer) builds, the unit tests, the end-to-end
# tests (the real program in private Xvfb servers, including the test-only
# fault-injection program) and the benchmark smoke test; then the web build
# (preset web, Emscripten) in a headless Chromium, once; then a short run of
# every fuzz target. First of all, every C++ source must be as clang-format
# leaves it.
# Usage: scripts/test.sh [preset ...]   (default: debug asan tsan, then web and fuzzing;
#                                        "web" among the presets runs only the web stage there)
# Environment: VORENDIL_FUZZ_SECONDS (default 20) per fuzz target; 0 skips.
#              VORENDIL_WEB_TIME_SCALE (default 1) multiplies the browser tests' timeouts.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
presets=()
web=0
for p in "$@"; do
  if [ "$p" = web ]; then web=1; else presets+=("$p"); fi
done
fuzz_seconds=${VORENDIL_FUZZ_SECONDS:-20}
if [ $# -eq 0 ]; then
  presets=(debug asan tsan)
  web=1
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
if [ "$web" -eq 1 ]; then
  echo "=== web: build ==="
  # Emscripten's cache lives in build/web/emcache (the preset says so): the
  # first build there compiles its C and C++ libraries.
  cmake --preset web >/dev/null
  cmake --build --preset web
  echo "=== web: browser tests ==="
  /usr/bin/python3 tests/web/web_test.py build/web
fi
if [ "$fuzz_seconds" -gt 0 ]; then
  echo "=== fuzz: ${fuzz_seconds} s per target ==="
  scripts/fuzz.sh "$fuzz_seconds"
fi
echo "All tests passed."
