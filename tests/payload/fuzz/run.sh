#!/bin/sh
# Builds the payload fuzz target with clang, writes a seed corpus and runs a fixed number of inputs.
# Exits non-zero when the build fails or the fuzzer finds a crash, a leak or a hang.
#
# Usage: run.sh [build-directory]      (default: /work/main/build-fuzz)
set -eu

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-/work/main/build-fuzz}
runs=${FUZZ_RUNS:-20000}

generator=
if command -v ninja >/dev/null 2>&1; then
    generator="-G Ninja"
fi
# shellcheck disable=SC2086
CC=clang CXX=clang++ cmake -S "$here" -B "$build" $generator
cmake --build "$build"

corpus="$build/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
"$build/payload_seed" "$corpus"

log="$build/fuzz.log"
cd "$build" # crash and leak reproducers land here
if ! "$build/payload_fuzz" -runs="$runs" -max_len=65536 -seed=1 -timeout=30 "$corpus" >"$log" 2>&1; then
    tail -n 80 "$log"
    echo "payload fuzzing failed; full log: $log" >&2
    exit 1
fi
grep -E "^(Done|#[0-9]+[[:space:]]+DONE)" "$log" || tail -n 3 "$log"
