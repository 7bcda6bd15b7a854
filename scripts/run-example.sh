#!/usr/bin/env bash
# Builds the library and the example program, and runs the example.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}"
build="$builds/example"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKUVUTBASETESTS_BUILD_TESTS=OFF -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF \
    -DKUVUTBASETESTS_BUILD_EXAMPLES=ON >/dev/null
cmake --build "$build" --target worker_progress -j "$jobs"
"$build/examples/worker_progress"
