#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora: small valid files of each format variant, written by
# ImageMagick and netpbm, or byte by byte from the format's layout where no tool writes it.
# Usage: make-fuzz-seeds.sh OUT_DIR  (makes OUT_DIR/<target>/...)
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh OUT_DIR}
mkdir -p "$out"/{bmp,jpeg,png,gif,raster_a,icon,container}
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

# Targets that serve several readers read their first byte as the reader's number.
prefix() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$3"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
zeros() { head -c "$1" /dev/zero; }

# raster_a: 0 Targa, 1 PCX, 2 SGI, 3 portable pixmap, 4 Photoshop, 5 Autodesk CEL/PIC.
ra=$work/raster_a
mkdir -p "$ra"
im -type TrueColor "$ra/0-rgb.tga"
im -compress RLE "$ra/0-rle.tga"
im -type Palette "$ra/0-mapped.tga"
im -colorspace Gray -compress RLE "$ra/0-grey-rle.tga"
convert "$work/alpha.png" "$ra/0-alpha.tga"
ppmtotga -rgb -norle "$work/base.ppm" > "$ra/0-netpbm.tga" 2>/dev/null
im "$ra/1-rgb.pcx"
im -type Palette "$ra/1-pal8.pcx"
im -colors 16 -type Palette "$ra/1-pal4.pcx"
im -monochrome "$ra/1-mono.pcx"
pnmquant 16 "$work/base.ppm" 2>/dev/null | ppmtopcx -packed > "$ra/1-packed4.pcx" 2>/dev/null
pnmquant 8 "$work/base.ppm" 2>/dev/null | ppmtopcx > "$ra/1-planes3.pcx" 2>/dev/null
im "$ra/2-verbatim.sgi"
im -compress RLE "$ra/2-rle.sgi"
convert "$work/alpha.png" -compress RLE "$ra/2-rgba.sgi"
im -colorspace Gray -depth 16 SGI:"$ra/2-grey16.sgi"
im "$ra/3-raw.ppm"
im -compress none "$ra/3-plain.ppm"
im -colorspace Gray "$ra/3-raw.pgm"
im -colorspace Gray -compress none "$ra/3-plain.pgm"
im -monochrome "$ra/3-raw.pbm"
im -monochrome -compress none "$ra/3-plain.pbm"
im -depth 16 "$ra/3-raw16.ppm"
im -compress RLE "$ra/4-rgb-rle.psd"
im -compress None "$ra/4-rgb-raw.psd"
convert "$work/alpha.png" "$ra/4-alpha.psd"
im -colorspace CMYK "$ra/4-cmyk.psd"
im -colorspace Gray -depth 16 "$ra/4-grey16.psd"
im -monochrome "$ra/4-bitmap.psd"
# No tool writes Animator files: a 13 x 7 picture of grey pixels with a palette.
convert "$work/base.ppm" -colorspace Gray -depth 8 "gray:$work/pixels"
pal6() { for i in $(seq 0 255); do printf "\\x$(printf %02x $((i / 4)))\\x$(printf %02x $((63 - i / 4)))\\x$(printf %02x $((i % 64)))"; done; }
pal8() { for i in $(seq 0 255); do printf "\\x$(printf %02x "$i")\\x$(printf %02x $((255 - i)))\\x$(printf %02x $((i * 7 % 256)))"; done; }
{ le16 0x9119; le16 13; le16 7; le16 0; le16 0; printf '\x08\x00'; le32 91; zeros 16
  pal6; cat "$work/pixels"; } > "$ra/5-animator.cel"
{ le32 0; le16 0x9500; le16 13; le16 7; le32 0; le32 0; printf '\x08'; zeros 45
  le32 $((6 + 2 + 768)); le16 0; le16 0; pal8; le32 $((6 + 91)); le16 1; cat "$work/pixels"; } \
    > "$ra/5-pro.pic"
{ le32 0; le16 0xAF12; le16 1; le16 13; le16 7; le16 8; zeros 66; le32 128; zeros 44
  le32 $((16 + 6 + 2 + 2 + 768 + 6 + 91 + 1)); le16 0xF1FA; le16 2; zeros 8
  le32 $((6 + 2 + 2 + 768)); le16 4; le16 1; printf '\x00\x00'; pal8
  le32 $((6 + 91 + 1)); le16 16; cat "$work/pixels"; printf '\x00'; } > "$ra/5-flic.cel"
for f in "$ra"/*; do
    name=$(basename "$f")
    prefix "${name%%-*}" "$f" "$out/raster_a/$name"
done

# icon: 0 icon, 1 animated cursor.
ic=$work/icon
mkdir -p "$ic"
convert "$work/alpha.png" -resize 16x16! "$ic/0-alpha.ico"
convert "$work/base.ppm" -define icon:auto-resize=32,16 "$ic/0-sizes.ico"
convert "$work/base.ppm" -resize 16x16! -type Palette "$ic/0-palette.ico"
convert "$work/alpha.png" -resize 256x256! "$ic/0-png.ico"
pnmquant 2 "$work/base.ppm" 2>/dev/null | pamscale -xsize 16 -ysize 16 2>/dev/null \
    | ppmtowinicon > "$ic/0-mono.ico" 2>/dev/null
# No tool writes animated cursors: two of the icons above as frames, with a sequence.
frame1=$ic/0-alpha.ico
frame2=$ic/0-palette.ico
size1=$(stat -c %s "$frame1")
size2=$(stat -c %s "$frame2")
pad() { [[ $(($1 % 2)) -eq 1 ]] && printf '\x00'; true; }
fram=$((4 + 8 + size1 + size1 % 2 + 8 + size2 + size2 % 2))
{ printf 'RIFF'; le32 $((4 + 44 + 16 + 8 + fram)); printf 'ACON'
  printf 'anih'; le32 36; le32 36; le32 2; le32 2; zeros 16; le32 10; le32 1
  printf 'seq '; le32 8; le32 1; le32 0
  printf 'LIST'; le32 "$fram"; printf 'fram'
  printf 'icon'; le32 "$size1"; cat "$frame1"; pad "$size1"
  printf 'icon'; le32 "$size2"; cat "$frame2"; pad "$size2"; } > "$ic/1-two-frames.ani"
for f in "$ic"/*; do
    name=$(basename "$f")
    prefix "${name%%-*}" "$f" "$out/icon/$name"
done

# The container target reads its first byte as the registration index (4 bmp, 6 jpg,
# 49 gif, 50 png, counting from 1).
for f in "$out"/bmp/*; do prefix 3 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/jpeg/*; do prefix 5 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/gif/*; do prefix 48 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/png/*; do prefix 49 "$f" "$out/container/$(basename "$f")"; done
# 10 ico, 7 ani, 22 tga, 28 pcx, 33 sgi, 37 psd, 39 ppm, 40 pgm, 41 pbm, 42 cel.
declare -A registration=([tga]=21 [pcx]=27 [sgi]=32 [psd]=36 [ppm]=38 [pgm]=39 [pbm]=40
                         [cel]=41 [pic]=41 [ico]=9 [ani]=6)
for f in "$ra"/* "$ic"/*; do
    name=$(basename "$f")
    prefix "${registration[${name##*.}]}" "$f" "$out/container/$name"
done
