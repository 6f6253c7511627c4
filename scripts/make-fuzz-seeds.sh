#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora: small valid files of each format variant, written by
# ImageMagick. Usage: make-fuzz-seeds.sh OUT_DIR  (makes OUT_DIR/<target>/...)
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh OUT_DIR}
mkdir -p "$out"/{bmp,jpeg,png,gif,container}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

convert -size 13x7 gradient:red-blue -swirl 90 "$work/base.ppm"
convert -size 9x5 xc:none -fill '#3080c0' -draw 'rectangle 1,1 5,3' "$work/alpha.png"

im() { convert "$work/base.ppm" "$@"; }
im -type TrueColor BMP3:"$out/bmp/rgb24.bmp"
im -type Palette BMP3:"$out/bmp/pal8.bmp"
im -colors 16 -type Palette BMP3:"$out/bmp/pal4.bmp"
im -monochrome BMP3:"$out/bmp/mono.bmp"
im -type Palette -compress RLE BMP3:"$out/bmp/rle8.bmp"
im -type TrueColorAlpha BMP:"$out/bmp/argb32.bmp"
im -define bmp:subtype=RGB565 BMP:"$out/bmp/rgb565.bmp"
im BMP2:"$out/bmp/os2.bmp"

im -quality 80 "$out/jpeg/colour.jpg"
im -colorspace Gray "$out/jpeg/grey.jpg"
im -interlace JPEG "$out/jpeg/progressive.jpg"
im -colorspace CMYK "$out/jpeg/cmyk.jpg"
im -sampling-factor 2x2 "$out/jpeg/subsampled.jpg"

im PNG24:"$out/png/rgb.png"
convert "$work/alpha.png" PNG32:"$out/png/rgba.png"
im -type Palette PNG8:"$out/png/palette.png"
im -colorspace Gray -depth 16 "$out/png/grey16.png"
im -interlace PNG "$out/png/interlaced.png"
convert "$work/alpha.png" PNG8:"$out/png/palette-trns.png"

im "$out/gif/plain.gif"
im -interlace GIF "$out/gif/interlaced.gif"
convert "$work/alpha.png" "$out/gif/transparent.gif"
im GIF87:"$out/gif/gif87a.gif"

# The container target reads its first byte as the registration index (4 bmp, 6 jpg,
# 49 gif, 50 png, counting from 1).
prefix() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$3"; }
for f in "$out"/bmp/*; do prefix 3 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/jpeg/*; do prefix 5 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/gif/*; do prefix 48 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/png/*; do prefix 49 "$f" "$out/container/$(basename "$f")"; done
