#!/usr/bin/env bash
# Checks what the built library shows the world:
# - it exports nothing but members of its classes (and their tables of virtual functions and
#   type information) and what it declares in its own namespace, KUVUtBaseTests (the outcome of
#   a wait, and the failure printing that the header-only helpers call);
# - the library and every test program link no Qt library other than Qt Core.
#   scripts/check-exports.sh [build dir, default builds/tests]
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-$builds/tests}
library="$build/KUVUtBaseTests/libKUVUtBaseTests.so"
[ -f "$library" ] || { echo "no library at $library; build first" >&2; exit 1; }

# check_exports <library> <classes>: members of those classes or of the namespace only.
check_exports() {
    local library=$1 classes=$2
    local allowed="^(${classes}|KUVUtBaseTests)::|^(vtable|typeinfo|typeinfo name) for ${classes}\$"
    # Weak functions (W) are left out: without optimisation the compiler emits out-of-line
    # copies of other libraries' inline functions (QThread::currentThreadId(), say), which keep
    # the visibility those libraries give them; they are not part of this library's interface.
    local exported unexpected
    exported=$(nm -D --defined-only -C "$library" | awk '$2 != "W" { $1 = ""; $2 = ""; sub(/^  /, ""); print }')
    unexpected=$(grep -v -E "$allowed" <<<"$exported" || true)
    if [ -n "$unexpected" ]; then
        echo "$(basename "$library") exports symbols outside its classes and its namespace:" >&2
        echo "$unexpected" >&2
        exit 1
    fi
    echo "exports of $(basename "$library"): $(wc -l <<<"$exported") symbols, all members of $classes or KUVUtBaseTests"
}
check_exports "$library" "$exported_classes"
component="$build/KUVUtBaseTests/libKUVUtBaseTestsVirtualTime.so"
check_exports "$component" '(KUVVirtualTime)'

status=0
for binary in "$library" "$component" "$build"/tests/tst_*; do
    [ -f "$binary" ] && [ -x "$binary" ] || [ "$binary" = "$library" ] || [ "$binary" = "$component" ] || continue
    others=$(readelf -d "$binary" | grep -o 'libQt6[A-Za-z]*\.so[.0-9]*' | grep -v '^libQt6Core\.' || true)
    if [ -n "$others" ]; then
        echo "$(basename "$binary") links Qt libraries other than Qt Core: $others" >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "links: only Qt Core, for the library and every test program"
exit $status
