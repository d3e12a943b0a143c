#!/usr/bin/env bash
# Takes the README's screenshot (docs/screenshot.png) with the end-to-end
# harness: the real program under openbox in a private Xvfb, after 12 + 30.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset debug >/dev/null
cmake --build --preset debug --target e2e_program_tests vorendil
VORENDIL_E2E_SCREENSHOT="$PWD/docs/screenshot.png" \
  build/debug/tests/e2e/e2e_program_tests --gtest_filter='under_openbox.a_screenshot_of_the_window_after_one_sum'
echo "Wrote docs/screenshot.png"
