#!/usr/bin/env bash
# Compares the ABI of the library (a release build with debug information, read by libabigail's
# abidw) with the baseline committed in abi/. An incompatible change fails unless the SOVERSION
# changed with it; additions pass.
#   scripts/check-abi.sh            check
#   scripts/check-abi.sh --update   take the current ABI as the new baseline (on purpose only)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" abigail-tools
baseline="$repo_root/abi/KUVUtBaseTests.abi"
build="$builds/abi"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DKUVUTBASETESTS_BUILD_TESTS=OFF \
    -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" --target KUVUtBaseTests >/dev/null
library=$(readlink -f "$build/KUVUtBaseTests/libKUVUtBaseTests.so")
current="$build/KUVUtBaseTests.abi"
# Only the types of the public headers count; the path to the library is left out, so that the
# baseline does not depend on where it was made.
abidw --headers-dir "$repo_root/KUVUtBaseTests" --drop-private-types --short-locs \
    --no-corpus-path --out-file "$current" "$library"

if [ "${1:-}" = "--update" ]; then
    mkdir -p "$(dirname "$baseline")"
    cp "$current" "$baseline"
    echo "ABI baseline updated: $baseline"
    exit 0
fi

soname() { grep -o "soname='[^']*'" "$1" | head -1; }
status=0
abidiff --headers-dir1 "$repo_root/KUVUtBaseTests" --headers-dir2 "$repo_root/KUVUtBaseTests" \
    --no-added-syms "$baseline" "$current" || status=$?
# abidiff's exit status is a bit field: 1 an error, 2 a usage error, 4 an ABI change, 8 an
# incompatible ABI change.
if (( status & 3 )); then
    echo "abidiff failed (status $status)" >&2
    exit 1
fi
if (( status & 12 )); then
    if [ "$(soname "$baseline")" != "$(soname "$current")" ]; then
        echo "ABI changed together with the SOVERSION ($(soname "$baseline") -> $(soname "$current")):"
        echo "refresh the baseline with scripts/check-abi.sh --update"
        exit 0
    fi
    echo "The library's ABI changed incompatibly while its SOVERSION stayed the same." >&2
    echo "Keep the ABI, or raise the major version in CMakeLists.txt (and refresh the baseline)." >&2
    exit 1
fi
echo "ABI: compatible with the baseline ($(soname "$current"))"
