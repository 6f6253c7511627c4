#!/usr/bin/env bash
# Installs the Debian package with apt as a user would, checks that the installed programs
# run and that what a desktop, man and "Readme" look for is where they look, then purges
# the package and checks that it left nothing behind. It changes the machine: run it as
# root where that is fine, and not while another vellumark package is installed.
# Usage: check-deb.sh DEB
set -euo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
resources=$(cd "$here/../../resources" && pwd)
app_id=io.github.vellumark.Vellumark
export DEBIAN_FRONTEND=noninteractive QT_QPA_PLATFORM=offscreen

fail() {
    echo "package: $*" >&2
    exit 1
}
status() {
    dpkg-query -W -f='${db:Status-Status}' vellumark 2>/dev/null || true
}
# dpkg knows the package in any state, be it only its configuration files left.
known() {
    [[ -n "$(status)" && "$(status)" != not-installed ]]
}
known && fail "a vellumark package is on this machine already ($(status)); this check would" \
    "remove it"

work=$(mktemp -d "${TMPDIR:-/tmp}/vellumark package.XXXXXX")
cleanup() {
    if known; then
        apt-get purge -y -q vellumark >/dev/null || echo "package: the purge failed" >&2
    fi
    rm -rf "$work"
}
trap cleanup EXIT

apt-get install -y -q "$deb"
state=$(status)
[[ "$state" == installed ]] || fail "apt-get left vellumark ${state:-not installed}"

for program in vellumark vellumark-batch; do
    [[ -x /usr/bin/$program ]] || fail "/usr/bin/$program is not an executable"
    missing=$(ldd "/usr/bin/$program" | grep 'not found' || true)
    [[ -z "$missing" ]] || fail "$program lacks libraries the package depends on: $missing"
done

# libheif and libjxl are loaded when a picture needs them, where ldd does not look: the
# package must depend on the packages that hold the libraries the programs name.
depends=$(dpkg-query -W -f='${Depends}' vellumark)
sonames=$(strings -a /usr/bin/vellumark-batch | grep -E '^lib(heif|jxl|jxl_threads)\.so\.[0-9.]+$' |
    sort -u || true)
[[ $(wc -l <<<"$sonames") -eq 3 ]] || fail "the codec libraries the programs load: $sonames"
for soname in $sonames; do
    path=$(ldconfig -p | awk -v name="$soname" '$1 == name { print $NF; exit }')
    [[ -n "$path" ]] || fail "$soname is not installed"
    owner=$(dpkg -S "*/$(basename "$(realpath "$path")")" 2>/dev/null | sed -n '1s/:.*//p') ||
        fail "no package holds $path"
    grep -qE "(^|, )$owner( |,|$)" <<<"$depends" ||
        fail "the package loads $soname but does not depend on $owner: $depends"
done

# "Readme" looks in the folder built into the program, relative to /usr/bin; the guide must
# be there and plain, not compressed by the package build.
folder=../share/doc/vellumark
{ strings -a /usr/bin/vellumark; strings -a -el /usr/bin/vellumark; } | grep -xF "$folder" >/dev/null ||
    fail "the program does not look for its guide in $folder"
readme=/usr/bin/$folder/VellumarkReadme.rtf
[[ -f "$readme" ]] || fail "the guide is not at $readme"
head -c 5 "$readme" | grep -q '{\\rtf' || fail "the installed guide is not an RTF document"
page=/usr/bin/$folder/VellumarkReadme.html
[[ -f "$page" ]] || fail "the guide's web page is not at $page"
grep -q '<h1>Vellumark</h1>' "$page" || fail "the guide's web page has no title"
[[ -s /usr/share/doc/vellumark/copyright ]] || fail "no copyright file"

# The entry starts the installed program, not the path it was staged at in the build.
desktop=/usr/share/applications/$app_id.desktop
[[ -s "$desktop" ]] || fail "the desktop entry is missing"
out=$(desktop-file-validate "$desktop" 2>&1) && [[ -z "$out" ]] || fail "installed entry: $out"
[[ "$(sed -n 's/^Exec=//p' "$desktop")" == '"/usr/bin/vellumark" %f' ]] ||
    fail "$(grep '^Exec=' "$desktop")"
[[ "$(sed -n 's/^TryExec=//p' "$desktop")" == /usr/bin/vellumark ]] ||
    fail "$(grep '^TryExec=' "$desktop")"
# The desktop database is refreshed by dpkg's trigger, as the install step leaves it to.
grep -q "^image/png=.*$app_id.desktop" /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database does not offer $app_id for PNG pictures"
cmp -s "$resources/$app_id.metainfo.xml" "/usr/share/metainfo/$app_id.metainfo.xml" ||
    fail "the installed metainfo differs from resources/$app_id.metainfo.xml"

for page in vellumark vellumark-batch; do
    file=/usr/share/man/man1/$page.1.gz
    grep -q '^\.TH ' <(gzip -cd "$file" 2>/dev/null) || fail "$file is not a man page"
done

[[ -s /usr/share/icons/hicolor/scalable/apps/$app_id.svg ]] || fail "the SVG icon is missing"
for size in 16 22 24 32 48 64 128 256; do
    icon=/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    read -r width height _ < <(vellumark-batch load "$icon" info) || true
    [[ "${width:-} ${height:-}" == "$size $size" ]] ||
        fail "the ${size}x${size} icon reads as ${width:-nothing} x ${height:-}"
done

# A title laid out with the fonts the package pulls in changes the picture; both come back
# at the start picture's size.
cd "$work"
vellumark-batch save plain.png || fail "the installed vellumark-batch cannot save"
vellumark-batch fit text 'Harbour\nat Evening' label 10 10 stamp save titled.png ||
    fail "the installed vellumark-batch cannot stamp a title"
read -r width height _ < <(vellumark-batch info) || true
for picture in plain.png titled.png; do
    read -r loaded_width loaded_height _ < <(vellumark-batch load "$picture" info) || true
    ((${width:-0} > 0)) && [[ "${loaded_width:-} ${loaded_height:-}" == "$width $height" ]] ||
        fail "$picture: the start picture, ${width:-?} x ${height:-?}, came back as" \
            "${loaded_width:-nothing} x ${loaded_height:-}"
done
! cmp -s plain.png titled.png || fail "stamping a title left the picture as it was"
cd - >/dev/null

# Run by root, as a new user did, the program keeps its settings in the user's configuration
# folder and leaves nothing beside itself in /usr/bin.
home=$work/home
mkdir -p "$home"
HOME=$home env -u XDG_CONFIG_HOME "$here/run-once.sh" /usr/bin/vellumark ||
    fail "the installed vellumark did not start and end"
[[ -s "$home/.config/vellumark/vellumark.ini" ]] ||
    fail "the settings are not in $home/.config/vellumark/vellumark.ini"
left=$(find /usr/bin -maxdepth 1 -name 'vellumark*' ! -name vellumark ! -name vellumark-batch)
[[ -z "$left" ]] || fail "the program left $left in /usr/bin"

apt-get purge -y -q vellumark
! known || fail "vellumark is still known to dpkg after the purge: $(status)"
for path in /usr/bin/vellumark /usr/bin/vellumark-batch /usr/bin/vellumark.ini \
    /usr/share/doc/vellumark "$desktop" \
    "/usr/share/metainfo/$app_id.metainfo.xml" /usr/share/man/man1/vellumark.1.gz \
    "/usr/share/icons/hicolor/48x48/apps/$app_id.png"; do
    [[ ! -e "$path" ]] || fail "$path is left after the purge"
done
! grep -q "$app_id.desktop" /usr/share/applications/mimeinfo.cache ||
    fail "the desktop database still offers $app_id after the purge"
echo "package: installed, checked and purged $(basename "$deb")"
