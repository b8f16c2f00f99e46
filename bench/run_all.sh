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
# The Python module against the same input stage from C++, where it is built.
if [ -x /usr/bin/python3 ] && ls python/forcepsd/_forcepsd*.so >/dev/null 2>&1; then
  echo "=== bench_python.py"
  PYTHONPATH=python /usr/bin/python3 bench/bench_python.py "$build/forcepsd" 1
fi
# The PSD derived from a generated Gaussian force under each damage model.
if [ -x /usr/bin/python3 ] && ls python/forcepsd/_forcepsd*.so >/dev/null 2>&1; then
  echo "=== gaussian_models.py"
  PYTHONPATH=python /usr/bin/python3 bench/gaussian_models.py
fi
# The record and wall time of a derived PSD at 12, 24 and 40 breakpoints.
if [ -x /usr/bin/python3 ] && ls python/forcepsd/_forcepsd*.so >/dev/null 2>&1; then
  echo "=== breakpoint_records.py"
  PYTHONPATH=python /usr/bin/python3 bench/breakpoint_records.py
fi
# 16 runs of the example through a campaign on 4 workers against one after another.
if [ -x /usr/bin/python3 ] && ls python/forcepsd/_forcepsd*.so >/dev/null 2>&1 &&
   /usr/bin/python3 -c "import distributed" 2>/dev/null; then
  echo "=== campaign_speedup.py"
  PYTHONPATH=python /usr/bin/python3 bench/campaign_speedup.py
fi
