#!/usr/bin/env bash
# The unit tests once more, with the main thread of every test program on the library's own
# event dispatcher (KUV_VIRTUAL_TIME=1 makes KUVUtBaseTests::GTestMain install it), in real
# time: every test must pass on it as on Qt's.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build="$builds/tests"
[ -f "$build/CTestTestfile.cmake" ] || bash "$repo_root/scripts/run-tests.sh"
KUV_VIRTUAL_TIME=1 ctest --test-dir "$build" -L unit -j "$jobs" --output-on-failure
