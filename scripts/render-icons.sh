#!/usr/bin/env bash
# Renders the application icon's PNG sizes from its SVG into the hicolor tree under
# resources/icons, which the install step copies as it is. Run after editing the SVG and
# commit the PNGs with it.
#
# Needs rsvg-convert (Debian package librsvg2-bin).
#
# Usage: scripts/render-icons.sh
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
app_id=io.github.vellumark.Vellumark
icons=$repo/resources/icons/hicolor
svg=$icons/scalable/apps/$app_id.svg

command -v rsvg-convert >/dev/null || {
    echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2
    exit 1
}

for size in 16 22 24 32 48 64 128 256; do
    mkdir -p "$icons/${size}x${size}/apps"
    rsvg-convert --width "$size" --height "$size" --output "$icons/${size}x${size}/apps/$app_id.png" "$svg"
done
