#!/usr/bin/env bash
# Runs every benchmark built in the given build folder, one after the other.
set -euo pipefail
build=${1:-build-bench}
found=0
for exe in "$build"/bench_*; do
  [ -x "$exe" ] || continue
  found=1
  echo "=== $(basename "$exe")"
  "$exe"
done
[ "$found" = 1 ] || echo "no benchmarks built"
