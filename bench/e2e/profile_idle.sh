#!/usr/bin/env bash
# Profiles a windowed program while it sits idle on its own Xvfb (for the
# calculator: at the first "? " prompt), with perf, and prints where the time
# goes by thread, by library and by function, plus the wake-ups per thread.
#
# Usage: bench/e2e/profile_idle.sh [--seconds N] [--out DIR] COMMAND [ARG ...]
# The perf data stays in DIR (default: a new folder under /tmp) for
# `perf report -i DIR/perf.data`.
set -euo pipefail
seconds=10
out=
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "usage: $0 [--seconds N] [--out DIR] COMMAND [ARG ...]" >&2; exit 2; }
[ -n "$out" ] || out=$(mktemp -d /tmp/profile_idle.XXXXXX)
mkdir -p "$out/mesa-cache"

exec 3>"$out/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
xvfb=$!
exec 3>&-
for _ in $(seq 50); do [ -s "$out/display" ] && break; sleep 0.1; done
display=":$(cat "$out/display")"

DISPLAY=$display MESA_SHADER_CACHE_DIR="$out/mesa-cache" "$@" >"$out/program.log" 2>&1 &
program=$!
trap 'kill $program 2>/dev/null || true; kill $xvfb 2>/dev/null || true' EXIT
sleep 3 # past start-up and the wait for the next wall-clock second

switches() {
  for task in /proc/"$program"/task/*; do
    [ -e "$task/status" ] || continue
    echo "$(basename "$task") $(cat "$task/comm") $(awk '/^voluntary_ctxt_switches/ {v=$2} /^nonvoluntary_ctxt_switches/ {n=$2} END {print v, n}' "$task/status")"
  done
}
switches >"$out/switches-before"
perf record -q -F 997 -g -p "$program" -o "$out/perf.data" -- sleep "$seconds" 2>"$out/perf-record.log"
switches >"$out/switches-after"

echo "== CPU by thread (share of the samples) =="
perf report -i "$out/perf.data" --no-children --sort pid -g none 2>/dev/null | grep -E '^ +[0-9]' | head -20 || true
echo "== CPU by library =="
perf report -i "$out/perf.data" --no-children --sort dso -g none 2>/dev/null | grep -E '^ +[0-9]' | head -12 || true
echo "== CPU by function =="
perf report -i "$out/perf.data" --no-children --sort dso,sym -g none 2>/dev/null | grep -E '^ +[0-9]' | head -25 || true
echo "== context switches per second, per thread (voluntary, involuntary) =="
join "$out/switches-before" "$out/switches-after" |
  awk -v s="$seconds" '{ v = ($6 - $3) / s; n = ($7 - $4) / s; if (v + n > 0) printf "%-8s %-16s %8.1f %8.1f\n", $1, $2, v, n }' |
  sort -k3 -n -r
echo "(perf data in $out)"
