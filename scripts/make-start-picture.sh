#!/usr/bin/env bash
# Draws the start picture, resources/start.bmp: the name "Vellumark" in dark-red
# calligraphic lettering with a soft grey drop shadow, and a short italic tagline
# beneath it, on a near-white ground.
#
# Needs the Debian packages imagemagick, fonts-urw-base35 and python3.
#
# ImageMagick only renders (to a PPM); the BMP itself is written by the Python step
# below, because the picture must be a 32-bit BI_RGB bitmap whose fourth byte is zero
# in every pixel, and ImageMagick would put alpha there.
#
# Usage: scripts/make-start-picture.sh [OUTPUT]   (default: resources/start.bmp)
set -euo pipefail

repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
output=${1:-$repo/resources/start.bmp}

width=422
height=270
background='rgb(252,249,249)'
name_colour='rgb(130,2,2)'
shadow_colour='rgb(96,96,96)'
tagline='title your pictures'

find_font() {
    local file
    for file in "/usr/share/fonts/opentype/urw-base35/$1.otf" \
        "/usr/share/fonts/type1/urw-base35/$1.t1"; do
        if [[ -r "$file" ]]; then
            echo "$file"
            return
        fi
    done
    echo "Font $1 not found: install fonts-urw-base35" >&2
    exit 1
}

name_font=$(find_font Z003-MediumItalic)
tagline_font=$(find_font P052-Italic)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Text blocks are trimmed to their ink, so gravity north centres what the eye sees,
# not the font's advance box (the swash of the V would pull it off centre).
# The name's ink box is 70 pixels high and starts at row 62; the tagline starts at
# row 156. The shadow is padded by 12 pixels before blurring so that the blur is not
# cut at the ink box, hence its offset (+4, 62 - 12 + 4).
convert \
    -background none -font "$name_font" -pointsize 84 -fill "$name_colour" \
    label:Vellumark -trim +repage -write mpr:name +delete \
    -size "${width}x${height}" "xc:$background" -gravity north \
    \( mpr:name -bordercolor none -border 12 -fill "$shadow_colour" -colorize 100 \
    -channel A -evaluate multiply 0.6 +channel -blur 0x3 \) \
    -geometry +4+54 -composite \
    mpr:name -geometry +0+62 -composite \
    \( -background none -font "$tagline_font" -pointsize 24 -fill black \
    label:"$tagline" -trim +repage \) \
    -geometry +0+156 -composite \
    -alpha off -depth 8 "ppm:$work/start.ppm"

python3 - "$work/start.ppm" "$work/start.bmp" "$width" "$height" <<'PYTHON'
import struct
import sys

source, target, width, height = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
data = open(source, "rb").read()

# P6 header: magic, width, height, maxval, each separated by white space
# (comments from "#" to the end of a line), then one white-space byte.
fields, pos = [], 0
while len(fields) < 4:
    while data[pos:pos + 1].isspace():
        pos += 1
    if data[pos:pos + 1] == b"#":
        pos = data.index(b"\n", pos) + 1
        continue
    start = pos
    while not data[pos:pos + 1].isspace():
        pos += 1
    fields.append(data[start:pos])
pos += 1
if fields[0] != b"P6" or (int(fields[1]), int(fields[2]), int(fields[3])) != (width, height, 255):
    sys.exit("unexpected PPM from ImageMagick: %r" % fields)
rgb = data[pos:pos + width * height * 3]
if len(rgb) != width * height * 3:
    sys.exit("short PPM from ImageMagick")

row_bytes = width * 4  # 32 bits a pixel: always a multiple of 4, no padding
pixels = bytearray()
for y in range(height - 1, -1, -1):  # bottom-up
    row = rgb[y * width * 3:(y + 1) * width * 3]
    out = bytearray(row_bytes)
    out[0::4] = row[2::3]  # blue
    out[1::4] = row[1::3]  # green
    out[2::4] = row[0::3]  # red
    pixels += out          # fourth byte stays 0

offset = 14 + 40
file_header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
info_header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 32, 0,  # BI_RGB
                          len(pixels), 3780, 3780, 0, 0)           # 96 dpi
with open(target, "wb") as f:
    f.write(file_header + info_header + pixels)
PYTHON

mv "$work/start.bmp" "$output"
echo "Wrote $output"
