#!/usr/bin/env bash
# Builds the library and its tests with clang's sanitizers and runs them.
#   scripts/run-sanitizers.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every unit test
#   scripts/run-sanitizers.sh tsan   ThreadSanitizer, the test programs that use threads
# Any report fails the run.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

mode=${1:?usage: run-sanitizers.sh asan|tsan}
ensure_packages "${build_packages[@]}" "${test_packages[@]}" clang libclang-rt-dev llvm

case "$mode" in
asan)
    flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
    export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
    tests="unit"
    ;;
tsan)
    flags="-fsanitize=thread -fno-omit-frame-pointer"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$repo_root/sanitizers/tsan.supp"
    tests="threads"
    ;;
*)
    echo "unknown mode: $mode" >&2
    exit 2
    ;;
esac

build="$builds/$mode"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" \
    -DKUVUTBASETESTS_WARNINGS_AS_ERRORS=ON -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF \
    -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs" -L "$tests"
