#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and UndefinedBehaviorSanitizer on
# the library too) and runs each for a bounded time, starting from the seed corpus in the
# repository. Any finding fails the run.
#   scripts/run-fuzzers.sh [seconds per target, default 60]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

seconds=${1:-60}
ensure_packages "${build_packages[@]}" clang libclang-rt-dev

flags="-fsanitize=address,undefined,fuzzer-no-link -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
build="$builds/fuzz"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DKUVUTBASETESTS_BUILD_FUZZERS=ON -DKUVUTBASETESTS_WARNINGS_AS_ERRORS=ON \
    -DKUVUTBASETESTS_BUILD_TESTS=OFF -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF \
    -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target fuzz_signal_text fuzz_crlf

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
for target in signal_text crlf; do
    work="$build/corpus/$target"
    rm -rf "$build/findings/$target"
    mkdir -p "$work" "$build/findings/$target"
    echo "== fuzz_$target for ${seconds}s"
    # New inputs go to the work folder; the seeds in the repository are only read.
    "$build/fuzz/fuzz_$target" "$work" "$repo_root/fuzz/corpus/$target" \
        -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$build/findings/$target/" 2>&1 | grep -E "^(stat::|Done|==|SUMMARY|check failed)" || true
    status=${PIPESTATUS[0]}
    if [ "$status" -ne 0 ] || [ -n "$(ls -A "$build/findings/$target")" ]; then
        echo "fuzz_$target found a problem; see $build/findings/$target" >&2
        exit 1
    fi
done
