#!/usr/bin/env bash
# Sets up, builds the calculator into build/vorendil and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vorendil
exec build/vorendil "$@"
