#!/usr/bin/env bash
# Builds the Debian binary package from a copy of the work tree's files that git tracks or
# would track (edits not yet committed included), so that the build leaves nothing in the
# work tree. The .deb, its debug symbols package, .buildinfo and .changes go to build-deb/, the
# build's log beside them; the last line printed is the .deb's path.
# Usage: build-deb.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-deb

if ! missing=$(dpkg-checkbuilddeps debian/control 2>&1); then
    echo "$missing" >&2
    echo "build-deb: install the build dependencies first: scripts/setup-deps.sh" >&2
    exit 1
fi

version=$(dpkg-parsechangelog -l debian/changelog -S Version)
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
staging=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-deb.XXXXXX")
trap 'rm -rf "$staging"' EXIT
source=$staging/vellumark-$version
mkdir "$source"

# Files deleted in the work tree but not yet in git are left out.
files=()
while IFS= read -r -d '' file; do
    if [[ -e "$file" || -L "$file" ]]; then
        files+=("$file")
    fi
done < <(git ls-files -z --cached --others --exclude-standard --deduplicate)
tar -cf - -- "${files[@]}" | tar -xf - -C "$source"

# dh builds with as many jobs as DEB_BUILD_OPTIONS allows, one when it names none.
if [[ " ${DEB_BUILD_OPTIONS:-} " != *" parallel="* ]]; then
    export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:+$DEB_BUILD_OPTIONS }parallel=$(nproc)"
fi

# Only this build's files are left, so that a glob over build-deb/ finds one package, and a
# failed build leaves none.
mkdir -p "$out"
rm -f "$out"/vellumark_*.deb "$out"/vellumark-dbgsym_*.deb "$out"/vellumark_*.buildinfo \
    "$out"/vellumark_*.changes
log=$out/vellumark_${version}_${arch}.build.log
echo "Building vellumark $version for $arch in $source (log: ${log#"$root"/})"
if ! (cd "$source" && dpkg-buildpackage -us -uc -b) >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "build-deb: dpkg-buildpackage failed; the whole log is $log" >&2
    exit 1
fi

changes=vellumark_${version}_${arch}.changes
# The .changes lists the packages and the .buildinfo; lintian checks them together.
for file in $changes $(awk '/^Files:/ { f = 1; next } /^[^ ]/ { f = 0 } f { print $5 }' \
    "$staging/$changes"); do
    cp "$staging/$file" "$out"/
done
echo "$out/vellumark_${version}_${arch}.deb"
