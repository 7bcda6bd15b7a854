#!/usr/bin/env bash
# Cross-builds the library as a Windows x64 DLL with MinGW-w64, against Debian's Qt headers
# (with Q_OS_WIN in force, as the compiler sets it) and an import library for Qt6Core.dll made
# from the Qt symbols the objects use. No Qt for Windows is at hand here, so the DLL is compiled
# and linked, not run. Checks that:
# - its export table holds members of the library's classes and its namespace only;
# - it imports from Qt6Core.dll and Windows' own DLLs only;
# - the public headers, the GoogleTest helpers included, compile as a user's program includes
#   them (dllimport).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages qt6-base-dev qt6-base-dev-tools libgtest-dev catch2 doctest-dev g++-mingw-w64-x86-64-posix \
    binutils-mingw-w64-x86-64
cxx=x86_64-w64-mingw32-g++-posix
tools=x86_64-w64-mingw32
moc=/usr/lib/qt6/libexec/moc
qt_include=$(dirname "$(dpkg -L qt6-base-dev | awk '/\/qt6\/QtCore$/ && !found { print; found = 1 }')")
build="$builds/windows"
rm -rf "$build"
mkdir -p "$build"

flags=(-std=c++17 -O2 -Wall -Wextra -Wpedantic -Werror -DQT_NO_KEYWORDS -DQT_NO_CAST_FROM_ASCII
    -DQT_NO_CAST_TO_ASCII -I"$repo_root/KUVUtBaseTests" -I"$repo_root" -isystem "$qt_include"
    -isystem "$qt_include/QtCore")

# The library: its sources and moc's output for the one class with a meta-object.
"$moc" "$repo_root/KUVUtBaseTests/QTestEventLoop.h" -o "$build/moc_QTestEventLoop.cpp"
# The component VirtualTime is a DLL of its own (below).
component_sources=(KUVVirtualTime.cpp EventDispatcher.cpp)
objects=()
for source in "$repo_root"/KUVUtBaseTests/*.cpp "$build/moc_QTestEventLoop.cpp"; do
    [[ " ${component_sources[*]} " == *" $(basename "$source") "* ]] && continue
    object="$build/$(basename "$source" .cpp).o"
    "$cxx" "${flags[@]}" -DKUVUTBASETESTS_BUILDING_LIBRARY -c "$source" -o "$object"
    objects+=("$object")
done

# An import library for Qt6Core.dll with every Qt symbol the objects use: the C++ names (through
# dllimport or, for tables of virtual functions, directly) of Qt's classes and functions, and
# Qt's free functions on its own types (operator<<(QDebug, ...), and comparesEqual() and the like
# in Qt 6.8 and later).
qt_symbols() {
    local undefined="$build/undefined.txt"
    "$tools-nm" -u "$@" | awk 'NF == 2 { print $2 }' | sed 's/^__imp_//' | grep '^_Z' \
        | sort -u >"$undefined" || true
    paste "$undefined" <("$tools-c++filt" <"$undefined") \
        | awk -F '\t' '$2 ~ /^((typeinfo|typeinfo name|vtable) for )?[Qq]/ || ($2 !~ /^KUV/ && $2 ~ /\(.*Q[A-Z]/) { print $1 }'
    # and Qt's C names, such as its version tag
    "$tools-nm" -u "$@" | awk 'NF == 2 { print $2 }' | grep '^__imp_qt_' | sed 's/^__imp_//' \
        | sort -u
}
{
    echo "LIBRARY Qt6Core.dll"
    echo "EXPORTS"
    qt_symbols "${objects[@]}"
} >"$build/Qt6Core.def"
"$tools-dlltool" -d "$build/Qt6Core.def" -l "$build/libQt6Core.dll.a" -D Qt6Core.dll

# The C++ runtime goes into the DLL, so that it needs nothing beside Qt and Windows.
"$cxx" -shared -o "$build/KUVUtBaseTests.dll" "${objects[@]}" -L"$build" -lQt6Core \
    -static-libgcc -static-libstdc++ -Wl,-Bstatic -lwinpthread -Wl,-Bdynamic \
    -Wl,--out-implib,"$build/libKUVUtBaseTests.dll.a"
echo "built $(du -h "$build/KUVUtBaseTests.dll" | cut -f1) KUVUtBaseTests.dll"

# The component builds there too; its dispatcher is Linux's, so that it only refuses.
"$moc" "$repo_root/KUVUtBaseTests/EventDispatcher_p.h" -o "$build/moc_EventDispatcher_p.cpp"
component_objects=()
for source in "${component_sources[@]/#/$repo_root/KUVUtBaseTests/}" "$build/moc_EventDispatcher_p.cpp"; do
    object="$build/component_$(basename "$source" .cpp).o"
    "$cxx" "${flags[@]}" -DKUVUTBASETESTS_BUILDING_VIRTUALTIME -c "$source" -o "$object"
    component_objects+=("$object")
done
{
    echo "LIBRARY Qt6Core.dll"
    echo "EXPORTS"
    qt_symbols "${component_objects[@]}"
} >"$build/Qt6CoreComponent.def"
"$tools-dlltool" -d "$build/Qt6CoreComponent.def" -l "$build/libQt6CoreComponent.dll.a" -D Qt6Core.dll
"$cxx" -shared -o "$build/KUVUtBaseTestsVirtualTime.dll" "${component_objects[@]}" -L"$build" \
    -lKUVUtBaseTests -lQt6CoreComponent -static-libgcc -static-libstdc++ -Wl,-Bstatic -lwinpthread \
    -Wl,-Bdynamic
echo "built $(du -h "$build/KUVUtBaseTestsVirtualTime.dll" | cut -f1) KUVUtBaseTestsVirtualTime.dll"

status=0
# Export table: the name pointer table lists "[ordinal] name" pairs.
# The symbol is the last field of each entry: newer binutils put more fields before it.
exports=$("$tools-objdump" -p "$build/KUVUtBaseTests.dll" \
    | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk '/^[[:space:]]*\[ *[0-9]+\]/ { print $NF }' \
    | "$tools-c++filt")
classes=$exported_classes
unexpected=$(grep -v -E "^(${classes}|KUVUtBaseTests)::|^(vtable|typeinfo|typeinfo name) for ${classes}\$" \
    <<<"$exports" || true)
if [ -z "$exports" ] || [ -n "$unexpected" ]; then
    echo "The DLL exports symbols outside the library's classes and namespace:" >&2
    echo "${unexpected:-(none found at all)}" >&2
    status=1
else
    echo "exports: $(wc -l <<<"$exports") symbols, all members of $classes or KUVUtBaseTests"
fi

# Imports: Qt6Core.dll and Windows' own DLLs only.
imports=$("$tools-objdump" -p "$build/KUVUtBaseTests.dll" | awk '/DLL Name:/ { print $3 }' | sort -u)
foreign=$(grep -v -i -E '^(Qt6Core\.dll|KERNEL32\.dll|msvcrt\.dll|api-ms-win-[a-z0-9-]+\.dll|USER32\.dll|ADVAPI32\.dll)$' \
    <<<"$imports" || true)
if [ -n "$foreign" ]; then
    echo "The DLL imports from more than Qt6Core.dll and Windows: $foreign" >&2
    status=1
else
    echo "imports: $(tr '\n' ' ' <<<"$imports")"
fi

# A user's program: every public header, with dllimport (of the framework adapters, the
# GoogleTest one; each of the others in a file of its own, compiled). The frameworks' headers
# come from Debian's packages, alone: /usr/include as a whole would bring Linux's C library.
mkdir -p "$build/include"
for framework in gtest catch2 doctest; do
    ln -s "/usr/include/$framework" "$build/include/$framework"
done
adapters=(Catch2Helpers.h DoctestHelpers.h)
{
    for header in "$repo_root"/KUVUtBaseTests/*.h; do
        [[ " ${adapters[*]} " == *" $(basename "$header") "* ]] && continue
        echo "#include <KUVUtBaseTests/$(basename "$header")>"
    done
    echo 'int main() { KUVSignalSpy spy(nullptr, "2x()"); return spy.isValid() ? 1 : 0; }'
} >"$build/user.cpp"
"$cxx" "${flags[@]}" -isystem "$build/include" -c "$build/user.cpp" -o "$build/user.o"
for adapter in "${adapters[@]}"; do
    echo "#include <KUVUtBaseTests/$adapter>" >"$build/user_$adapter.cpp"
    "$cxx" "${flags[@]}" -isystem "$build/include" -c "$build/user_$adapter.cpp" \
        -o "$build/user_$adapter.o"
done
"$cxx" -o "$build/user.exe" "$build/user.o" -L"$build" -lKUVUtBaseTests -lQt6Core \
    -static-libgcc -static-libstdc++
echo "public headers: compiled and linked as a user's program"
exit $status
