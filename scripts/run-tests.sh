#!/usr/bin/env bash
# Builds everything with warnings as errors, then runs every test: the unit tests and the
# consumer project built against an installed copy of the library.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" "${test_packages[@]}"
build="$builds/tests"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKUVUTBASETESTS_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
