#!/bin/sh
# Runs every fuzz target for SECONDS, each from a corpus seeded with the test fixtures.
# usage: run.sh BUILD_DIR SECONDS
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$1
seconds=$2
status=0
for source in "$root"/tests/fuzz/fuzz_*.cpp; do
    target=$(basename "$source" .cpp)
    corpus=$build/corpus/$target
    mkdir -p "$corpus"
    # Seeds: every page and code-word file of the golden cases, the examples and the small
    # tables of tests/html/seeds.
    for f in "$root"/tests/cases/*/input/* "$root"/examples/*.htm* "$root"/examples/KORVALIS.INP \
             "$root"/tests/html/seeds/*; do
        if [ -f "$f" ]; then cp "$f" "$corpus/seed-$(echo "$f" | cksum | cut -d' ' -f1)"; fi
    done
    echo "== $target, $seconds s"
    if ! "$build/tests/fuzz/$target" -max_total_time="$seconds" -max_len=30000 -print_final_stats=1 \
        -artifact_prefix="$build/corpus/$target-" "$corpus" 2>"$build/$target.log"; then
        status=1
        tail -40 "$build/$target.log"
    fi
    grep -E "^(Done|stat::number_of_executed_units|stat::peak_rss_mb)" "$build/$target.log" || true
done
exit $status
