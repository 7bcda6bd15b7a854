#!/usr/bin/env bash
# clang-format in check mode over all C++ sources, and clang-tidy over the library's sources.
# Any difference or finding fails.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

ensure_packages "${build_packages[@]}" clang-format clang-tidy clang git
cd "$repo_root"

mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"
echo "clang-format: ${#sources[@]} files formatted"

build="$builds/lint"
cmake -S "$repo_root" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DKUVUTBASETESTS_BUILD_TESTS=OFF \
    -DKUVUTBASETESTS_BUILD_BENCHMARKS=OFF -DKUVUTBASETESTS_BUILD_EXAMPLES=OFF >/dev/null
# moc's output must exist for the sources to parse.
cmake --build "$build" --target KUVUtBaseTests_autogen >/dev/null
mapfile -t library_sources < <(git ls-files 'KUVUtBaseTests/*.cpp')
clang-tidy -p "$build" --quiet "${library_sources[@]}"
echo "clang-tidy: no findings in ${#library_sources[@]} library sources"
