#!/usr/bin/env bash
# Runs every unit-test program of the test build under valgrind's memcheck. Fails on any
# memory error and on memory definitely or indirectly lost.
#   scripts/run-memcheck.sh   (after scripts/run-tests.sh, which builds builds/tests)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages valgrind
build="$builds/tests"
[ -d "$build/tests" ] || { echo "build the tests first: bash scripts/run-tests.sh" >&2; exit 1; }

# QRegularExpression runs its patterns as machine code compiled at run time (PCRE2's JIT),
# whose reads memcheck cannot follow: it reports them as uses of uninitialised values. The
# interpreter gives the same results and is checked like any other code.
export QT_ENABLE_REGEXP_JIT=0

failed=0
for program in "$build"/tests/tst_*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    name=$(basename "$program")
    log="$build/memcheck.$name.log"
    # GoogleTest's option for the GoogleTest programs; the Catch2 and doctest ones take none.
    options=(--gtest_brief=1)
    case "$name" in *Catch2 | *Doctest) options=() ;; esac
    # Timing tests stay valid under valgrind: their limits are generous and their lower
    # bounds only need the time to pass.
    if valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
        --show-leak-kinds=definite,indirect --errors-for-leak-kinds=definite,indirect \
        --num-callers=30 \
        --log-file="$log" "$program" "${options[@]}" >"$log.out" 2>&1; then
        summary=$(grep -E "ERROR SUMMARY" "$log" | tail -1 | sed 's/^==[0-9]*== //')
        echo "ok   $name: $summary"
    else
        echo "FAIL $name (see $log and $log.out)"
        grep -E "ERROR SUMMARY|definitely lost|indirectly lost|Invalid|uninitialised" "$log" | head -20 || true
        grep -E -A3 "Failure|FAILED" "$log.out" | head -20 || true
        failed=1
    fi
done
exit $failed
