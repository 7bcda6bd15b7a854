#!/usr/bin/env bash
# Builds the API reference (HTML, from the public headers' comments) into builds/docs/docs/html.
# Any Doxygen warning, an undocumented public member among them, fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" doxygen
build="$builds/docs"
cmake -S "$repo_root" -B "$build" -G Ninja -DKUVUTBASETESTS_BUILD_DOCS=ON \
    -DKUVUTBASETESTS_BUILD_TESTS=OFF -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF \
    -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
rm -rf "$build/docs"
cmake --build "$build" --target docs
echo "API reference: $build/docs/html/index.html"
