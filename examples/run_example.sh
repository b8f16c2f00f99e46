#!/usr/bin/env bash
# Runs forcepsd on the bundled example in example-run/ (ignored by git),
# answering the dialogue from examples/answers.txt, then draws the results
# with tools/forcepsd-plot when gnuplot is present.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
run="$top/example-run"
rm -rf "$run"
mkdir -p "$run"
cp "$here/force_history.txt" "$run/"
cd "$run" || exit 1
"$program" < "$here/answers.txt"
status=$?
echo
echo "forcepsd ended with exit status $status (every run ends with 1); results in $run"
[ "$status" -eq 1 ] || exit 1

# The plot is a convenience: without gnuplot the example still succeeds.
if command -v gnuplot >/dev/null 2>&1; then
    "$top/tools/forcepsd-plot" >/dev/null || exit 1
    echo "plot of the results: $run/forcepsd-plot.png"
else
    echo "no plot drawn: gnuplot is not installed (apt-get install gnuplot-nox)"
fi
exit 0
