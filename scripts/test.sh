#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build's unit, end-to-end and
# benchmark-smoke tests, then the unit and end-to-end tests under
# AddressSanitizer+UBSan and under ThreadSanitizer.
# Usage: scripts/test.sh [preset ...]   (default: debug asan tsan)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
presets=("$@")
[ ${#presets[@]} -eq 0 ] && presets=(debug asan tsan)
jobs=$(nproc 2>/dev/null || echo 2)
for p in "${presets[@]}"; do
  echo "=== $p ==="
  cmake --preset "$p" >/dev/null
  cmake --build --preset "$p"
  ctest --preset "$p" --no-tests=error -j "$jobs"
done
echo "All tests passed."
