#!/usr/bin/env bash
# Builds the API reference (HTML, from the public headers' comments) into builds/docs/docs/html.
# Any Doxygen warning, an undocumented public member among them, fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" doxygen
# Doxygen checks the free functions of a header (an operator<< beside a class, say) only when
# the file itself is documented: every header the reference covers must be.
undocumented=$(cd "$repo_root/KUVUtBaseTests" && grep -L '^/// \\file ' -- *.h \
    | grep -v -E '^(KUVUtBaseTestsExport|KUVUtBaseTestsDetail|GTestPrinters)\.h$|_p\.h$' || true)
if [ -n "$undocumented" ]; then
    echo "Headers without a \\file comment, whose free functions Doxygen would not check:" >&2
    echo "$undocumented" >&2
    exit 1
fi
build="$builds/docs"
cmake -S "$repo_root" -B "$build" -G Ninja -DKUVUTBASETESTS_BUILD_DOCS=ON \
    -DKUVUTBASETESTS_BUILD_TESTS=OFF -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF \
    -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
rm -rf "$build/docs"
cmake --build "$build" --target docs
echo "API reference: $build/docs/html/index.html"
