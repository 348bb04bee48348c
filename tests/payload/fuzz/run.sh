#!/bin/sh
# Builds the payload fuzz targets with clang and runs each for a fixed number of inputs, starting
# from the seeds committed beside this script (corpus/load: payload files, corpus/package: packaging
# recipes). Exits non-zero when the build fails or a fuzzer finds a crash, a leak or a hang.
#
# Usage: run.sh [build-directory]           (default: ./build-fuzz)
#        run.sh --seeds [build-directory]   writes corpus/load again from payload_seed
# FUZZ_RUNS and FUZZ_PACKAGE_RUNS set the number of inputs of each target.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
seeds=
if [ "${1:-}" = "--seeds" ]; then
    seeds=1
    shift
fi
build=${1:-$PWD/build-fuzz}

generator=
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$here" -B "$build" $generator >/dev/null
cmake --build "$build"

if [ -n "$seeds" ]; then
    rm -f "$here"/corpus/load/*.bin
    "$build/payload_seed" "$here/corpus/load"
    exit 0
fi

# target runs: a copy of the committed seeds is the working corpus, where the fuzzer adds inputs.
fuzz() {
    target=$1 runs=$2 max_len=$3 seeds_dir=$4
    corpus="$build/corpus-$target"
    rm -rf "$corpus"
    mkdir -p "$corpus"
    cp "$here/corpus/$seeds_dir"/* "$corpus/"
    log="$build/$target.log"
    if ! "$build/$target" -runs="$runs" -max_len="$max_len" -seed=1 -timeout=30 -artifact_prefix="$build/" \
        "$corpus" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "$target failed; full log: $log (reproducers in $build)" >&2
        exit 1
    fi
    printf '%s: ' "$target"
    grep -E "^(Done|#[0-9]+[[:space:]]+DONE)" "$log" || tail -n 3 "$log"
}

fuzz payload_fuzz "${FUZZ_RUNS:-20000}" 65536 load
fuzz package_fuzz "${FUZZ_PACKAGE_RUNS:-2500}" 4096 package
