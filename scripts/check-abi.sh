#!/usr/bin/env bash
# Compares the ABI of the library (a release build with debug information, read by libabigail's
# abidw) with the baseline committed in abi/. An incompatible change fails unless the SOVERSION
# changed with it; additions pass. libabigail compares reliably only what its own version wrote,
# so where the history is at hand the baseline is dumped afresh by this machine's abidw, from the
# library of the commit that last changed abi/; the committed file serves where it is not.
#   scripts/check-abi.sh            check
#   scripts/check-abi.sh --update   take the current ABI as the new baseline (on purpose only)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" abigail-tools
baseline="$repo_root/abi/KUVUtBaseTests.abi"
build="$builds/abi"
# dump <source tree> <build dir> <output>: the library's ABI as this machine's abidw reads it.
# Only the types of the public headers count; the path to the library is left out, so that the
# baseline does not depend on where it was made.
dump() {
    cmake -S "$1" -B "$2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS_RELEASE="-O3 -DNDEBUG -g" -DKUVUTBASETESTS_BUILD_TESTS=OFF \
        -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
    cmake --build "$2" --target KUVUtBaseTests >/dev/null
    abidw --headers-dir "$1/KUVUtBaseTests" --drop-private-types --short-locs \
        --no-corpus-path --out-file "$3" "$(readlink -f "$2/KUVUtBaseTests/libKUVUtBaseTests.so")"
}
current="$build/KUVUtBaseTests.abi"
dump "$repo_root" "$build" "$current"

if [ "${1:-}" = "--update" ]; then
    mkdir -p "$(dirname "$baseline")"
    cp "$current" "$baseline"
    echo "ABI baseline updated: $baseline"
    exit 0
fi

# The baseline as this machine's abidw writes it: from the commit that last changed abi/.
reference="$baseline"
commit=$(git -C "$repo_root" log -1 --format=%H -- abi/KUVUtBaseTests.abi 2>/dev/null || true)
if [ -n "$commit" ]; then
    source_tree="$builds/abi-baseline/src"
    rm -rf "$source_tree"
    mkdir -p "$source_tree"
    git -C "$repo_root" archive "$commit" | tar -x -C "$source_tree"
    reference="$builds/abi-baseline/KUVUtBaseTests.abi"
    dump "$source_tree" "$builds/abi-baseline/build" "$reference"
    echo "baseline: the library of commit $(git -C "$repo_root" log -1 --format=%h "$commit"), read by abidw $(abidw --version | awk '{ print $2 }')"
else
    echo "baseline: $baseline (no history at hand)"
fi

soname() { grep -o "soname='[^']*'" "$1" | head -1; }
status=0
abidiff --no-added-syms "$reference" "$current" || status=$?
# abidiff's exit status is a bit field: 1 an error, 2 a usage error, 4 an ABI change, 8 an
# incompatible ABI change.
if (( status & 3 )); then
    echo "abidiff failed (status $status)" >&2
    exit 1
fi
if (( status & 12 )); then
    if [ "$(soname "$reference")" != "$(soname "$current")" ]; then
        echo "ABI changed together with the SOVERSION ($(soname "$reference") -> $(soname "$current")):"
        echo "refresh the baseline with scripts/check-abi.sh --update"
        exit 0
    fi
    echo "The library's ABI changed incompatibly while its SOVERSION stayed the same." >&2
    echo "Keep the ABI, or raise the major version in CMakeLists.txt (and refresh the baseline)." >&2
    exit 1
fi
echo "ABI: compatible with the baseline ($(soname "$current"))"
