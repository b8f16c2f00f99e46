#!/usr/bin/env bash
# Rewrites the expected output of every golden run with the given binary
# (default build/forcepsd).  Only for a change that is meant to alter the
# program's output: the golden test exists to catch every other one.
#
# A golden run is a folder holding answers.txt (standard input), optionally
# args.txt (command-line arguments, one per line) and its own history files;
# examples/force_history.txt is copied beside them.  expected/ receives
# stdout.txt and every file the run wrote.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(cd "$here/../.." && pwd)
program=$(cd "$(dirname "${1:-$top/build/forcepsd}")" && pwd)/$(basename "${1:-$top/build/forcepsd}")
for run in "$here"/*/; do
    name=$(basename "$run")
    work=$(mktemp -d)
    find "$run" -maxdepth 1 -type f ! -name answers.txt ! -name args.txt -exec cp {} "$work/" \;
    cp "$top/examples/force_history.txt" "$work/"
    before=$(ls "$work")
    args=()
    [ -f "$run/args.txt" ] && mapfile -t args < "$run/args.txt"
    (cd "$work" && "$program" "${args[@]}" < "$run/answers.txt" > "$work/.stdout" 2>/dev/null) || true
    rm -rf "$run/expected"
    mkdir "$run/expected"
    mv "$work/.stdout" "$run/expected/stdout.txt"
    for f in "$work"/*; do
        base=$(basename "$f")
        grep -qxF "$base" <<< "$before" || mv "$f" "$run/expected/"
    done
    rm -rf "$work"
    echo "$name: $(ls "$run/expected" | wc -l) files"
done
