#!/usr/bin/env bash
# Builds the library and the tests with the other compilers and standards users build with, and
# runs the unit tests of each build:
# - GCC with C++20 and with C++23, clang with C++17;
# - a user's file including every public header, with GCC and with clang, under
#   -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror and the strict Qt
#   defines (Qt's own headers as system headers): the library's headers must add no warning.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" "${test_packages[@]}" clang

build_and_test() { # <name> <compiler> <standard>
    local build="$builds/compiler-$1"
    cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER="$2" -DCMAKE_CXX_STANDARD="$3" -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
        -DKUVUTBASETESTS_WARNINGS_AS_ERRORS=ON -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF \
        -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
    # The standard asked for must be the one every file is compiled with.
    if grep -q -- "-std=c++17" "$build/compile_commands.json" 2>/dev/null && [ "$3" != 17 ]; then
        echo "$1: a file is compiled with -std=c++17 instead of C++$3" >&2
        return 1
    fi
    cmake --build "$build" -j "$jobs"
    ctest --test-dir "$build" -j "$jobs" -L unit --output-on-failure >/dev/null
    echo "$1: built and tested ($2, C++$3)"
}
build_and_test gcc-cxx20 g++ 20
build_and_test gcc-cxx23 g++ 23
build_and_test clang-cxx17 clang++ 17

qt_include=$(dirname "$(dpkg -L qt6-base-dev | awk '/\/qt6\/QtCore$/ && !found { print; found = 1 }')")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
strict=(-std=c++17 -fPIC -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wold-style-cast -Werror
    -DQT_NO_CAST_FROM_ASCII -DQT_NO_CAST_TO_ASCII -DQT_NO_URL_CAST_FROM_STRING
    -DQT_NO_NARROWING_CONVERSIONS_IN_CONNECT -DQT_NO_KEYWORDS -DQT_NO_FOREACH
    -DQT_DISABLE_DEPRECATED_BEFORE=0x060400 -I"$repo_root" -I"$repo_root/KUVUtBaseTests"
    -isystem "$qt_include" -isystem "$qt_include/QtCore")
for compiler in g++ clang++; do
    "$compiler" "${strict[@]}" -c "$repo_root/tests/compile_checks/strict_user.cpp" \
        -o "$scratch/strict_user.o"
    for framework in -DKUV_STRICT_CATCH2 -DKUV_STRICT_DOCTEST; do
        "$compiler" "${strict[@]}" "$framework" -o "$scratch/strict_user_frameworks.o" \
            -c "$repo_root/tests/compile_checks/strict_user_frameworks.cpp"
    done
    echo "strict user's files (GoogleTest, Catch2, doctest): no warning with $compiler"
done
