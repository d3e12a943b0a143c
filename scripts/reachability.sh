#!/usr/bin/env bash
# Lists the project's functions that the shipped program never reaches:
# builds `vorendil` unoptimised (nothing inlined away) with every function in
# a section of its own, links it with --gc-sections, and prints what the
# linker threw out, by source file (demangled; library instantiations left
# out). A function listed here is either runtime surface the dialogue does
# not call (kept with its tests, inside the "not reached" fences) or dead.
# Usage: scripts/reachability.sh [--summary]
#   --summary   one line per layer: the count of functions not reached
# Environment: VORENDIL_REACH_BUILD (default build/reach) is the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${VORENDIL_REACH_BUILD:-build/reach}
log="$build.log"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBUILD_TESTING=OFF \
         -DVORENDIL_BUILD_BENCH=OFF -DCMAKE_CXX_FLAGS="-ffunction-sections -fdata-sections" \
         -DCMAKE_C_FLAGS="-ffunction-sections -fdata-sections" \
         -DCMAKE_EXE_LINKER_FLAGS="-Wl,--gc-sections -Wl,--print-gc-sections" &&
       rm -f "$build/vorendil" &&
       ninja -C "$build" vorendil; } >"$log" 2>&1; then
  cat "$log"
  echo "reachability: build failed" >&2
  exit 1
fi

# ld: removing unused section '.text._Z...' in file 'src/x/libvorendil_x.a(file.cpp.o)'
# An inline function or template (a section group, "[...]" after the name)
# has a copy in every object that uses it: those are left out.
listing=$(grep -oE "removing unused section '\.text\._Z[^'[]+' in file '[^']*src/[^']+\.a\([^)]+\.o\)'" "$log" |
  sed -E "s/removing unused section '\.text\.([^']+)' in file '[^']*src\/([a-z_]+)\/[^(]+\(([^)]+)\.o\)'/\2\/\3 \1/" |
  while read -r file symbol; do
    echo "$file $(echo "$symbol" | c++filt)"
  done |
  # Library code instantiated in the project's objects: a name (up to its
  # first parenthesis) in std::, or the thread library's helpers.
  awk '{ n = $0; gsub(/\(anonymous namespace\)/, "", n); sub(/\(.*/, "", n)
         if (n !~ /std::|__gthread/) print }' | sort -u)

if [ "${1:-}" = "--summary" ]; then
  echo "$listing" | awk 'NF { split($1, p, "/"); n[p[1]]++ } END { for (l in n) print l, n[l] }' | sort
else
  echo "$listing" | sort
fi
