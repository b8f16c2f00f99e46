#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs each for a number of executions on the corpus committed under
# fuzz/corpus/<target>/.  New inputs the fuzzer finds go to the build folder,
# never into the committed corpus; a crash input is left in the build folder
# and makes the script fail.
#   bash fuzz/run.sh [build-folder] [executions per target] [jobs]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-fuzz}
runs=${2:-20000}
jobs=${3:-2}
cxx=${FUZZ_CXX:-clang++}

missing() {
    echo "make fuzz: $1" >&2
    echo "make fuzz needs clang and its libFuzzer runtime:" >&2
    echo "    apt-get install clang libclang-rt-dev    (clang 14: apt-get install clang-14 libclang-rt-14-dev)" >&2
    exit 1
}

command -v "$cxx" >/dev/null 2>&1 || missing "no $cxx found"
probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' \
    > "$probe_dir/probe.cpp"
"$cxx" -fsanitize=fuzzer,address,undefined "$probe_dir/probe.cpp" -o "$probe_dir/probe" \
    >/dev/null 2>&1 || missing "$cxx cannot link a libFuzzer target (-fsanitize=fuzzer)"

cmake -S . -B "$build" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DFORCEPSD_TESTS=OFF -DFORCEPSD_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# Every fuzz_*.cpp is a target.  Its corpus is fuzz/corpus/<name>/ (name
# without "fuzz_"; fuzz_history_reader's is fuzz/corpus/history/), joined by
# the seeds of reported defects in fuzz/corpus/seeds_issue/ when there are
# any, and its dictionary fuzz/dict/<name>.dict when there is one.  A run
# that takes 60 s on one input counts as a fault (a hang).
for source in fuzz/fuzz_*.cpp; do
    target=$(basename "$source" .cpp)
    target=${target#fuzz_}
    corpus=fuzz/corpus/$target
    [ -d "$corpus" ] || corpus=fuzz/corpus/${target%_reader}
    extra=()
    [ -d fuzz/corpus/seeds_issue ] && extra+=(fuzz/corpus/seeds_issue)
    flags=()
    [ -f "fuzz/dict/$target.dict" ] && flags+=(-dict="fuzz/dict/$target.dict")
    found="$build/corpus-$target"
    log="$build/fuzz_$target.log"
    mkdir -p "$found" "$build/crashes"
    echo "== fuzz_$target: $runs executions (log: $log)"
    status=0
    "$build/fuzz_$target" -runs="$runs" -max_len=4096 -timeout=60 -print_final_stats=1 "${flags[@]}" \
        -artifact_prefix="$build/crashes/$target-" "$found" "$corpus" "${extra[@]}" >"$log" 2>&1 || status=$?
    grep -E '^(#[0-9]+[[:space:]]+(INITED|DONE)|stat::number_of_executed_units)' "$log" || true
    if [ "$status" -ne 0 ]; then
        tail -n 40 "$log" >&2
        echo "fuzz_$target found a fault (exit status $status); the input is in $build/crashes/" >&2
        exit 1
    fi
done
