#!/usr/bin/env bash
# Runs the README's test command (unit tests, the consumer against an installed copy, the compile
# checks) in a minimal root of another Debian release, made with debootstrap from this machine's
# Debian mirror, then the unit tests once more with no locale set (as in many CI containers).
#   scripts/check-qt-versions.sh [trixie|sid]    default trixie: Debian 13, Qt 6.8 LTS (in CI)
#   scripts/check-qt-versions.sh sid             the newest Qt; not in CI, sid changes daily
#   scripts/check-qt-versions.sh <release> --all-checks   all of .ci/run in that root instead,
#                                                         on the committed state
# The root, with the packages installed, is kept as an archive in
# ${KUV_ROOTS_CACHE:-~/.cache/kuvutbasetests} for the next run on this machine (a day for sid, a
# week for the others); the root itself is removed afterwards, also when a step fails. Needs root.
set -euo pipefail
source "$(dirname "$0")/lib.sh"

release=${1:-trixie}
all_checks=0
[ "${2:-}" = "--all-checks" ] && all_checks=1
case "$release" in
trixie | sid) ;;
*)
    echo "usage: check-qt-versions.sh [trixie|sid]" >&2
    exit 2
    ;;
esac
[ "$(id -u)" -eq 0 ] || { echo "check-qt-versions.sh needs root (debootstrap, chroot)" >&2; exit 1; }
ensure_packages debootstrap

# The mirror this machine's own apt sources name.
mirror=$(grep -h -o -E '^URIs: *[^ ]+/debian/?$' /etc/apt/sources.list.d/*.sources 2>/dev/null \
    | head -1 | sed 's/^URIs: *//')
[ -n "$mirror" ] || mirror=$(grep -h -o -E '^deb +[^ ]+/debian/? ' /etc/apt/sources.list 2>/dev/null \
    | head -1 | awk '{ print $2 }')
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

packages=$(IFS=,; echo "${build_packages[*]},${test_packages[*]}")
cache=${KUV_ROOTS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/kuvutbasetests}
archive="$cache/$release.tar"
root="$builds/root-$release"

cleanup() {
    for mount in dev/pts dev proc; do
        mountpoint -q "$root/$mount" 2>/dev/null && umount -l "$root/$mount"
    done
    rm -rf --one-file-system "$root"
}
trap cleanup EXIT
cleanup

max_age_days=7
[ "$release" = sid ] && max_age_days=1
mkdir -p "$cache" "$root"
if [ -f "$archive" ] && [ -n "$(find "$archive" -mtime -"$max_age_days")" ]; then
    echo "== $release root from $archive"
    tar -xf "$archive" -C "$root"
else
    echo "== $release root from $mirror"
    debootstrap --variant=minbase --include="$packages" "$release" "$root" "$mirror" >"$builds/debootstrap-$release.log" \
        || { tail -20 "$builds/debootstrap-$release.log" >&2; exit 1; }
    if [ "$release" = sid ]; then
        # sid's mirror may serve a Release file past its date; allowed in this root only.
        echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99kuv-valid-until"
    fi
    rm -rf "$root"/var/cache/apt/archives/*.deb
    tar -cf "$archive.new" -C "$root" . && mv "$archive.new" "$archive"
fi

# The project's files as they are in this checkout, without any build tree; for all the checks,
# a clone of its commits (the lint and the ABI check read the history).
if [ $all_checks -eq 1 ]; then
    git clone -q "$repo_root" "$root/src"
else
    mkdir -p "$root/src"
    git -C "$repo_root" ls-files -z | (cd "$repo_root" && tar --null -T - -cf -) | tar -xf - -C "$root/src"
fi
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts" # apt logs through a pseudo-terminal
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

in_root() {
    chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root \
        ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} "$@"
}
echo "== $release: $(in_root sh -c 'dpkg-query -W -f "Qt \${Version}" qt6-base-dev; echo; g++ --version | head -1; cmake --version | head -1' | tr '\n' ';')"
if [ $all_checks -eq 1 ]; then
    echo "== $release: all of .ci/run"
    in_root bash -c 'cd /src && source scripts/lib.sh && ensure_packages git \
        && KUV_IN_ROOT=1 LANG=C.UTF-8 bash .ci/run'
    echo "== $release: passed"
    exit 0
fi
# The README's test command as a user runs it, then the unit tests once more with no locale
# at all, as in many CI containers.
echo "== $release: the README's test command"
in_root env LANG=C.UTF-8 bash -c 'cd /src && bash scripts/run-tests.sh'
echo "== $release: the unit tests with no locale set"
in_root bash -c 'cd /src && ctest --test-dir builds/tests -L unit -j "$(nproc)" --output-on-failure >/dev/null'
echo "== $release: passed"
