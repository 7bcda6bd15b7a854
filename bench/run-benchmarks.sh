#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them, counts instructions per emission under
# callgrind, and prints the table with the goals met and missed.
#   bench/run-benchmarks.sh           full run (a few minutes)
#   bench/run-benchmarks.sh --quick   smoke test: a short run of everything, for CI
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

ensure_packages "${build_packages[@]}" libbenchmark-dev valgrind python3
build="$builds/bench"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKUVUTBASETESTS_BUILD_TESTS=OFF -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF \
    -DKUVUTBASETESTS_BUILD_BENCHMARKS=ON >/dev/null
cmake --build "$build" --target kuv_bench -j "$jobs" >/dev/null
bench="$build/bench/kuv_bench"
out="$build/bench-results"
mkdir -p "$out"

if [ $quick -eq 1 ]; then
    "$bench" --benchmark_min_time=0.01 --benchmark_format=json --benchmark_out="$out/benchmarks.json" \
        --benchmark_filter='^(Record|Memory|WakeUp|TimeLimit|Scale/Spy/1000$)' >/dev/null
    count=200
else
    "$bench" --benchmark_min_time=0.5 --benchmark_repetitions=3 --benchmark_format=json \
        --benchmark_out="$out/benchmarks.json" >/dev/null
    count=10000
fi

: >"$out/callgrind.tsv"
for shape in NoParameters IntString FourParameters; do
    for variant in NoReceiver EmptyLambda HandWritten Spy; do
        valgrind --tool=callgrind --toggle-collect=kuv_measured_emissions \
            --callgrind-out-file="$out/callgrind.$shape.$variant" \
            "$bench" --callgrind "$shape" "$variant" "$count" >/dev/null 2>&1
        total=$(awk '/^totals:/ {print $2}' "$out/callgrind.$shape.$variant")
        echo "$shape $variant $count $total" >>"$out/callgrind.tsv"
    done
done

# A wake-up round involves the event loop and, across threads, the worker: count the whole
# program at two round counts and keep the difference per round.
rounds=$((count / 10))
for where in WakeUpSameThread WakeUpCrossThread; do
    for variant in QEventLoop Spy; do
        totals=()
        for n in "$rounds" $((rounds * 3)); do
            valgrind --tool=callgrind --callgrind-out-file="$out/callgrind.$where.$variant.$n" \
                "$bench" --callgrind "$where" "$variant" "$n" >/dev/null 2>&1
            totals+=("$(awk '/^totals:/ {print $2}' "$out/callgrind.$where.$variant.$n")")
        done
        echo "$where $variant $((rounds * 2)) $((totals[1] - totals[0]))" >>"$out/callgrind.tsv"
    done
done

python3 "$repo_root/bench/summarize.py" "$out/benchmarks.json" "$out/callgrind.tsv"
