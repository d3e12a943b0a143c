#!/usr/bin/env bash
# Builds the web site (build/web/site) and serves it on
# http://127.0.0.1:8080/ with the cross-origin isolation headers its threads
# need. Usage: scripts/web.sh [port]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset web >/dev/null
cmake --build --preset web
port=${1:-8080}
echo "Open http://127.0.0.1:${port}/ (Ctrl+C stops the server)."
exec python3 scripts/web_server.py build/web/site --port "$port"
