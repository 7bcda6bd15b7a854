# Shared by the scripts in this folder; source it, do not run it.
# shellcheck shell=bash

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# The scripts' build trees, one folder each; apart from build/, which is the user's own.
builds="$repo_root/builds"

# ensure_packages <package>...: installs the Debian packages that are missing, and only those.
# Runs apt-get as root, through sudo when the caller is not root.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing missing packages: ${missing[*]}"
    local as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Need root or sudo to install ${missing[*]}" >&2; return 1; }
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# What every build of the library needs.
build_packages=(cmake ninja-build g++ qt6-base-dev qt6-base-dev-tools)
# What the tests, the consumer project and the benchmarks need on top.
test_packages=(libgtest-dev libgmock-dev libbenchmark-dev pkg-config catch2 doctest-dev)

# As many jobs as there are cores, unless CMAKE_BUILD_PARALLEL_LEVEL says otherwise.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc 2>/dev/null || echo 2)}

# The library's exported classes: every symbol the library (and its Windows DLL) exports is a
# member of one of them or of the namespace KUVUtBaseTests.
exported_classes='(QTestEventLoop|KUVSignalSpy|KUVSignalRecorder|KUVUtUtility|KUVMessageCapture|KUVWorkerThread|KUVThreadPoolGuard)'
