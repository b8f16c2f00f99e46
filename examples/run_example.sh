#!/usr/bin/env bash
# Runs forcepsd on the bundled example in example-run/ (ignored by git),
# answering the dialogue from examples/answers.txt.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/.." && pwd)
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
run="$top/example-run"
rm -rf "$run"
mkdir -p "$run"
cp "$here/force_history.txt" "$run/"
cd "$run"
"$program" < "$here/answers.txt"
status=$?
echo
echo "forcepsd ended with exit status $status (every run ends with 1); results in $run"
[ "$status" -eq 1 ] || exit 1
exit 0
