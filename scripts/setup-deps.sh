#!/usr/bin/env bash
# Installs the Debian packages the build, the tests, the gui and the Debian package need, when
# any is missing.
set -euo pipefail

packages=(
    cmake make ccache g++ clang clang-format libclang-rt-14-dev pkg-config
    qt6-base-dev qt6-qpa-plugins libgl-dev
    libjpeg62-turbo-dev libpng-dev zlib1g-dev libgif-dev libtiff-dev
    libheif-dev libwebp-dev libjxl-dev libexif-dev liblcms2-dev libexiv2-dev
    libgtest-dev libbenchmark-dev libjpeg-turbo-progs libvips-tools
    xvfb xauth xdotool x11-utils imagemagick netpbm openbox time jq
    fonts-dejavu-core fonts-urw-base35
    desktop-file-utils xdg-utils appstream shared-mime-info groff-base librsvg2-bin
    build-essential dpkg-dev debhelper lintian
    libheif-examples libavif-bin webp libjxl-tools libimage-exiftool-perl parallel graphviz
    liblcms2-utils libgs-common exfat-fuse exfatprogs strace fonts-noto-core fonts-noto-cjk fonts-noto-color-emoji
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    [[ "$status" == "install ok installed" ]] || missing+=("$package")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing missing packages: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "Run as root or install sudo to add: ${missing[*]}" >&2; exit 1; }
    sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q
"${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
