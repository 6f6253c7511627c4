#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a user would with cmake --install, and checks
# that what a desktop, man and the programs look for is where they look, and that the
# installed batch tool runs.
# Usage: check-install.sh BUILD_DIR APP_ID BINDIR README_FOLDER_FROM_BINDIR
set -euo pipefail
build=$1
app_id=$2
bindir=$3
readme_folder=$4

# A space in the prefix, as in a home folder "My Programs", must survive the Exec line.
prefix=$(mktemp -d "${TMPDIR:-/tmp}/vellumark install.XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() {
    echo "install: $*" >&2
    exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

for file in "$bindir/vellumark" "$bindir/vellumark-batch"; do
    [[ -x "$prefix/$file" ]] || fail "$file is not an executable"
done
desktop=$prefix/share/applications/$app_id.desktop
for file in "$desktop" "$prefix/share/metainfo/$app_id.metainfo.xml" \
    "$prefix/share/icons/hicolor/scalable/apps/$app_id.svg" \
    "$prefix/share/man/man1/vellumark.1" "$prefix/share/man/man1/vellumark-batch.1"; do
    [[ -s "$file" ]] || fail "${file#"$prefix"/} is missing"
done

# "Readme" looks in this folder relative to the executable's.
readme=$prefix/$bindir/$readme_folder/VellumarkReadme.rtf
[[ -s "$readme" ]] || fail "the readme document is not at $bindir/$readme_folder"
head -c 5 "$readme" | grep -q '{\\rtf' || fail "the installed readme is not an RTF document"
grep -q '<h1>Vellumark</h1>' "$prefix/$bindir/$readme_folder/VellumarkReadme.html" ||
    fail "the guide's web page is not beside the readme document"

# The installed entry starts the installed program by its full path, with the file chosen
# as one argument, and names an installed icon.
out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z "$out" ]] || fail "installed entry: $out"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[[ "$exec_line" == "\"$prefix/$bindir/vellumark\" %f" ]] || fail "Exec=$exec_line"
[[ "$(sed -n 's/^TryExec=//p' "$desktop")" == "$prefix/$bindir/vellumark" ]] ||
    fail "TryExec is not the installed program"
[[ "$(sed -n 's/^Icon=//p' "$desktop")" == "$app_id" ]] || fail "Icon= is not $app_id"
# The install refreshed the prefix's desktop database, where file managers look up which
# programs open a type.
grep -q "^image/png=.*$app_id.desktop" "$prefix/share/applications/mimeinfo.cache" ||
    fail "the desktop database does not offer $app_id for PNG pictures"

# Every icon size is there and is the size its folder says; the installed batch tool reads
# them, which also shows that it runs from the prefix.
batch=$prefix/$bindir/vellumark-batch
for size in 16 22 24 32 48 64 128 256; do
    icon=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [[ -s "$icon" ]] || fail "the ${size}x${size} icon is missing"
    read -r width height _ < <(QT_QPA_PLATFORM=offscreen "$batch" load "$icon" info) || true
    [[ "$width $height" == "$size $size" ]] || fail "the ${size}x${size} icon is $width x $height"
done

# The start picture saved and read back by the installed tool, under a name with a space.
picture="$prefix/a picture.png"
"$batch" save "$picture" || fail "the installed vellumark-batch cannot save"
read -r width height _ < <("$batch" info) || true
read -r loaded_width loaded_height _ < <("$batch" load "$picture" info) || true
((width > 0)) && [[ "$loaded_width $loaded_height" == "$width $height" ]] ||
    fail "the start picture, $width x $height, came back as $loaded_width x $loaded_height"

# The installed tree as a whole: desktop entry, metainfo and icon agree.
appstreamcli validate-tree --no-net "$prefix" >/dev/null ||
    fail "appstreamcli validate-tree: $(appstreamcli validate-tree --no-net "$prefix")"
