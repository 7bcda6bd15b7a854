#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them, counts instructions per emission under
# callgrind, measures a read's peak of memory under massif, and prints the table with the goals met and missed.
#   bench/run-benchmarks.sh           full run (a few minutes)
#   bench/run-benchmarks.sh --quick   smoke test: a short run of everything, for CI
set -euo pipefail
source "$(dirname "$0")/../scripts/lib.sh"

quick=0
[ "${1:-}" = "--quick" ] && quick=1

ensure_packages "${build_packages[@]}" libbenchmark-dev valgrind python3
# The release flags (-O3) and -O2, side by side for the recording figures.
configure_and_build() { # <build dir> <release flags>
    cmake -S "$repo_root" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="$2" -DKUVUTBASETESTS_BUILD_TESTS=OFF \
        -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF -DKUVUTBASETESTS_BUILD_BENCHMARKS=ON >/dev/null
    cmake --build "$1" --target kuv_bench -j "$jobs" >/dev/null
}
configure_and_build "$builds/bench" "-O3 -DNDEBUG"
configure_and_build "$builds/bench-o2" "-O2 -DNDEBUG"
bench="$builds/bench/bench/kuv_bench"
out="$builds/bench/bench-results"
mkdir -p "$out"

if [ $quick -eq 1 ]; then
    min_time=0.01
    "$bench" --benchmark_min_time=$min_time --benchmark_format=json --benchmark_out="$out/benchmarks.json" >/dev/null
    count=200
else
    min_time=0.5
    "$bench" --benchmark_min_time=$min_time --benchmark_repetitions=3 --benchmark_format=json \
        --benchmark_out="$out/benchmarks.json" >/dev/null
    count=10000
fi

# callgrind <toggle function> <output name> <kuv_bench arguments...>: prints the instructions
# counted inside the function (in whichever thread runs it).
callgrind() {
    local toggle=$1 name=$2
    shift 2
    valgrind --tool=callgrind --toggle-collect="$toggle" --callgrind-out-file="$out/callgrind.$name" \
        "$@" >/dev/null 2>&1
    awk '/^totals:/ {print $2}' "$out/callgrind.$name"
}

: >"$out/callgrind.tsv"
for flags in O3 O2; do
    binary="$builds/bench/bench/kuv_bench"
    [ $flags = O2 ] && binary="$builds/bench-o2/bench/kuv_bench"
    for shape in NoParameters IntString FourParameters; do
        for variant in NoReceiver EmptyLambda HandWritten Spy HandRecorder Recorder; do
            total=$(callgrind kuv_measured_emissions "$flags.$shape.$variant" \
                "$binary" --callgrind "$shape" "$variant" "$count")
            echo "record $flags/$shape $variant $count $total" >>"$out/callgrind.tsv"
        done
    done
done

# Per wake-up round: the difference between two round counts, so that what the first round
# sets up once is cancelled out.
rounds=$((count / 10))
per_round() { # <kind> <where> <toggle function> <waiter>
    local totals=() n
    for n in "$rounds" $((rounds * 3)); do
        totals+=("$(callgrind "$3" "$2.$4.$n" "$bench" --callgrind "WakeUp$2" "$4" "$n")")
    done
    echo "$1 $2 $4 $((rounds * 2)) $((totals[1] - totals[0]))" >>"$out/callgrind.tsv"
}
for waiter in PlainLoop CommonForm HandWritten Spy; do
    per_round wakeup SameThread kuv_measured_wakeups "$waiter"
done
for waiter in QueuedQuit HandWritten Spy; do
    per_round emitter CrossThread kuv_measured_emitter "$waiter"
done

# The peak of the whole program's memory while values<int>() reads a record, beside the
# hand-written loop's: massif's largest snapshot, in bytes.
entries=1000000
[ $quick -eq 1 ] && entries=100000
for reader in HandWritten Spy; do
    valgrind --tool=massif --massif-out-file="$out/massif.$reader" \
        "$bench" --massif Values "$reader" "$entries" >/dev/null 2>&1
    peak=$(grep -o 'mem_heap_B=[0-9]*' "$out/massif.$reader" | cut -d= -f2 | sort -n | tail -1)
    echo "peak Values $reader 1 $peak" >>"$out/callgrind.tsv"
done

# The event dispatcher's figures once more: Qt's without GLib (the main run had Qt's with it),
# and the library's.
QT_NO_GLIB=1 "$bench" --benchmark_filter='^Dispatcher/' --benchmark_min_time=$min_time \
    --benchmark_format=json --benchmark_out="$out/dispatcher-qt-unix.json" >/dev/null
KUV_BENCH_DISPATCHER=library "$bench" --benchmark_filter='^(Dispatcher|Advance)/' \
    --benchmark_min_time=$min_time --benchmark_format=json \
    --benchmark_out="$out/dispatcher-library.json" >/dev/null

python3 "$repo_root/bench/summarize.py" "$out/benchmarks.json" "$out/callgrind.tsv" \
    "$out/dispatcher-qt-unix.json" "$out/dispatcher-library.json"
