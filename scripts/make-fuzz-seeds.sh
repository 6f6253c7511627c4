#!/usr/bin/env bash
# Makes the fuzz targets' seed corpora: small valid files of each format variant, written by
# ImageMagick and netpbm, or byte by byte (shell or perl) from the format's published layout
# where no tool writes it. Usage: make-fuzz-seeds.sh OUT_DIR  (makes OUT_DIR/<target>/...)
set -euo pipefail
out=${1:?usage: make-fuzz-seeds.sh OUT_DIR}
mkdir -p "$out"/{bmp,jpeg,png,gif,raster_a,icon,tiff,metafile,raster_b,container,heif,webp,jxl,recipe,details}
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
# Bitmaps as the clipboard keeps them: no 14-byte file header.
for name in rgb24 pal8 rgb565 argb32; do
    tail -c +15 "$out/bmp/$name.bmp" > "$out/bmp/bare-$name.dib"
done

im -quality 80 "$out/jpeg/colour.jpg"
im -colorspace Gray "$out/jpeg/grey.jpg"
im -interlace JPEG "$out/jpeg/progressive.jpg"
im -colorspace CMYK "$out/jpeg/cmyk.jpg"
im -sampling-factor 2x2 "$out/jpeg/subsampled.jpg"
# A photo's details: EXIF with an orientation, a date and a thumbnail, a colour profile, an
# XMP packet and IPTC datasets.
im -resize 4x3 "$work/thumb.jpg"
perl -e 'my $n = 132 + 12 + 64; print pack("N", $n), "\0" x 4, pack("N", 0x04300000),
    "mntrRGB XYZ ", "\0" x 12, "acsp", "\0" x 28, pack("NNN", 0xF6D6, 0x10000, 0xD32D),
    "\0" x 48, pack("N", 1), "vmtk", pack("NN", 144, 64), "\x5a" x 64' >"$work/profile.icc"
details() {
    exiftool -q -overwrite_original -Orientation#=6 -DateTimeOriginal='2021:06:05 10:20:30' \
        "-ICC_Profile<=$work/profile.icc" "-ThumbnailImage<=$work/thumb.jpg" \
        -XMP-dc:Title='Harbour at dusk' -IPTC:Caption-Abstract='Boats in the evening' "$1"
}
im "$out/jpeg/details.jpg"
details "$out/jpeg/details.jpg"

im PNG24:"$out/png/rgb.png"
convert "$work/alpha.png" PNG32:"$out/png/rgba.png"
im -type Palette PNG8:"$out/png/palette.png"
im -colorspace Gray -depth 16 "$out/png/grey16.png"
im -interlace PNG "$out/png/interlaced.png"
convert "$work/alpha.png" PNG8:"$out/png/palette-trns.png"
im PNG24:"$out/png/details.png"
details "$out/png/details.png"

im "$out/gif/plain.gif"
im -interlace GIF "$out/gif/interlaced.gif"
convert "$work/alpha.png" "$out/gif/transparent.gif"
im GIF87:"$out/gif/gif87a.gif"

# Targets that serve several readers read their first byte as the reader's number.
prefix() { { printf "\\x$(printf %02x "$1")"; cat "$2"; } > "$3"; }
le16() { printf "\\x$(printf %02x $(($1 & 255)))\\x$(printf %02x $((($1 >> 8) & 255)))"; }
le32() { le16 $(($1 & 65535)); le16 $((($1 >> 16) & 65535)); }
zeros() { head -c "$1" /dev/zero; }

# Today's formats, from Debian's own encoders (the quietest, smallest settings).
im PNG24:"$work/base.png"
im -depth 16 PNG48:"$work/deep.png"
convert "$work/alpha.png" PNG32:"$work/alpha32.png"
cwebp -quiet -q 80 "$work/base.png" -o "$out/webp/lossy.webp"
cwebp -quiet -lossless "$work/base.png" -o "$out/webp/lossless.webp"
cwebp -quiet -q 80 -alpha_q 50 "$work/alpha32.png" -o "$out/webp/alpha.webp"
convert "$work/alpha32.png" -resize 13x7! PNG32:"$work/alpha13.png"
img2webp -lossy -q 80 "$work/base.png" "$work/alpha13.png" -o "$out/webp/animated.webp" >/dev/null 2>&1
cp "$out/webp/lossy.webp" "$out/webp/exif.webp"
exiftool -q -overwrite_original -DateTimeOriginal="2024:05:01 10:00:00" "$out/webp/exif.webp" >/dev/null
heif-enc -q 60 "$work/base.png" -o "$out/heif/plain.heic" >/dev/null
heif-enc -q 60 "$work/alpha32.png" -o "$out/heif/alpha.heic" >/dev/null
heif-enc -A -q 60 "$work/base.png" -o "$out/heif/plain.avif" >/dev/null
avifenc -q -s 10 -d 10 "$work/deep.png" "$out/heif/deep.avif" >/dev/null 2>&1 ||
    avifenc -s 10 -d 10 "$work/deep.png" "$out/heif/deep.avif" >/dev/null
cjxl --quiet -d 1 "$work/base.png" "$out/jxl/lossy.jxl" >/dev/null 2>&1
cjxl --quiet -d 0 "$work/alpha32.png" "$out/jxl/lossless-alpha.jxl" >/dev/null 2>&1
cjxl --quiet -d 0 "$work/deep.png" "$out/jxl/deep.jxl" >/dev/null 2>&1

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

im -depth 8 -compress None TIFF:"$out/tiff/rgb.tif"
im -compress LZW TIFF:"$out/tiff/lzw.tif"
im -compress Zip TIFF:"$out/tiff/deflate.tif"
im -compress RLE TIFF:"$out/tiff/packbits.tif"
im -compress JPEG TIFF:"$out/tiff/jpeg.tif"
im -type Palette TIFF:"$out/tiff/palette.tif"
im -monochrome -compress Group4 TIFF:"$out/tiff/fax-g4.tif"
im -depth 16 TIFF:"$out/tiff/rgb16.tif"
im -define tiff:tile-geometry=16x16 TIFF:"$out/tiff/tiled.tif"
im -interlace Plane TIFF:"$out/tiff/planar.tif"
im -depth 8 -colorspace CMYK TIFF:"$out/tiff/cmyk.tif"
convert "$work/alpha.png" TIFF:"$out/tiff/alpha.tif"
im -depth 12 TIFF:"$out/tiff/rgb12.tif"
im -depth 32 TIFF:"$out/tiff/rgb32.tif"
im -define quantum:format=floating-point -depth 32 -compress Zip TIFF:"$out/tiff/float32.tif"
im -colorspace Lab TIFF:"$out/tiff/lab16.tif"
im -colorspace Lab -depth 8 TIFF:"$out/tiff/lab8.tif"
im -colorspace CMYK "$work/cmyk.jpg"

# The binary formats no tool here writes. Layouts: EPS preview header (little-endian), RLA
# (big-endian, 740-byte header, line offsets bottom line first, channels run-length coded),
# Dr. Halo CUT (lines of runs), Paint Shop Pro (blocks "~BK"), WMF and EMF records.
perl - "$out" "$out/tiff/lzw.tif" "$work/cmyk.jpg" <<'PERL'
use strict;
use warnings;
my ($out, $tiff, $cmyk_jpeg) = @ARGV;
sub put { my ($name, $data) = @_; open my $f, '>:raw', "$out/$name" or die "$name: $!"; print $f $data; close $f; }
sub slurp { local $/; open my $f, '<:raw', $_[0] or die "$_[0]: $!"; my $d = <$f>; close $f; $d }

# EPS with the TIFF preview after its PostScript.
my $ps = "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 13 7\nshowpage\n";
my $preview = slurp($tiff);
put('tiff/preview.eps', pack('C4V6v', 0xC5, 0xD0, 0xD3, 0xC6, 30, length $ps, 0, 0,
                             30 + length $ps, length $preview, 0xFFFF) . $ps . $preview);

# CMYK JPEG data in a TIFF whose bit count says 16: one strip, little-endian, 11 fields.
{
    my $jpeg = slurp($cmyk_jpeg);
    my ($w, $h) = (13, 7);
    my $bits_at = 8 + 2 + 11 * 12 + 4;
    my @fields = ([256, 4, 1, $w], [257, 4, 1, $h], [258, 3, 4, $bits_at], [259, 3, 1, 7],
                  [262, 3, 1, 5], [273, 4, 1, $bits_at + 8], [277, 3, 1, 4], [278, 4, 1, $h],
                  [279, 4, 1, length $jpeg], [284, 3, 1, 1], [332, 3, 1, 1]);
    my $ifd = pack('v', scalar @fields);
    for my $f (@fields) {
        my ($tag, $type, $count, $value) = @$f;
        $ifd .= pack('vvV', $tag, $type, $count) .
                ($type == 3 && $count == 1 ? pack('vv', $value, 0) : pack('V', $value));
    }
    put('tiff/cmyk16-jpeg.tif', "II*\0" . pack('V', 8) . $ifd . pack('V', 0) . pack('v4', (16) x 4) . $jpeg);
}

# GIF whose LZW minimum code size is 9, 10 or 11: 8-bit indices in wider codes.
sub gif_lzw {
    my ($size, @indices) = @_;
    my $clear = 1 << $size; my $next = $clear + 2; my $width = $size + 1;
    my %table; my ($bits, $count, $out) = (0, 0, '');
    my $emit = sub { $bits |= $_[0] << $count; $count += $width;
                     while ($count >= 8) { $out .= chr($bits & 255); $bits >>= 8; $count -= 8; } };
    $emit->($clear);
    my $prefix = shift @indices;
    for my $k (@indices) {
        if (exists $table{"$prefix,$k"}) { $prefix = $table{"$prefix,$k"}; next; }
        $emit->($prefix);
        if ($next < 4096) { $table{"$prefix,$k"} = $next++; $width++ if $next > (1 << $width) && $width < 12; }
        $prefix = $k;
    }
    $emit->($prefix); $emit->($clear + 1);
    $out .= chr($bits & 255) if $count > 0;
    my $blocks = chr($size);
    $blocks .= chr(length $1) . $1 while $out =~ /\G(.{1,255})/gs;
    $blocks . "\0"
}
for my $size (9, 10, 11) {
    my ($w, $h) = (13, 7);
    my @indices = map { my $y = $_; map { ($_ * 17 + $y * 31 + $size) % 256 } 0 .. $w - 1 } 0 .. $h - 1;
    my $palette = join '', map { pack('C3', ($_ * 5) & 255, 255 - $_, ($_ * 3 + 1) & 255) } 0 .. 255;
    put("gif/lzw-code-size-$size.gif", 'GIF89a' . pack('vvCCC', $w, $h, 0xF7, 0, 0) . $palette .
        ',' . pack('vvvvC', 0, 0, $w, $h, 0) . gif_lzw($size, @indices) . ';');
}

# RLA: runs as count n >= 0 and a byte (n + 1 copies), literals as -n and n bytes.
sub rla_runs {
    my @b = unpack('C*', $_[0]); my $o = '';
    for (my $i = 0; $i < @b;) {
        my $n = 1; $n++ while $i + $n < @b && $b[$i + $n] == $b[$i] && $n < 128;
        if ($n >= 2) { $o .= pack('cC', $n - 1, $b[$i]); $i += $n; next; }
        my $l = 1; $l++ while $i + $l < @b && $l < 128 && !($i + $l + 1 < @b && $b[$i + $l] == $b[$i + $l + 1]);
        $o .= pack('c', -$l) . pack('C*', @b[$i .. $i + $l - 1]); $i += $l;
    }
    $o
}
sub rla {
    my ($w, $h, $colour, $matte) = @_;
    my $head = pack('n8 n6', 0, $w - 1, 0, $h - 1, 0, $w - 1, 0, $h - 1, 1, 0, $colour, $matte, 0, 0xFFFE);
    $head .= "\0" x (658 - length $head) . pack('n5', 8, 0, 8, 0, 8);
    $head .= "\0" x (740 - length $head);
    my $lines = ''; my @offsets;
    my $at = 740 + 4 * $h;
    for my $line (0 .. $h - 1) {
        my $rec = '';
        for my $c (0 .. $colour + $matte - 1) {
            my $plain = pack('C*', map { ($_ < 3 ? 200 : 40 * $_ + 9 * $c + 11 * $line) & 255 } 0 .. $w - 1);
            my $runs = rla_runs($plain);
            $rec .= pack('n', length $runs) . $runs;
        }
        push @offsets, $at + length $lines; $lines .= $rec;
    }
    $head . pack('N*', @offsets) . $lines
}
put('raster_b/rgb.rla', "\x00" . rla(9, 5, 3, 0));
put('raster_b/matte.rpf', "\x00" . rla(6, 4, 3, 1));
put('raster_b/grey.rla', "\x00" . rla(7, 3, 1, 0));

# CUT: lines of 0x80|n then a byte repeated, or n then n bytes, ended by 0.
my @cut = (pack('CC CCCC C', 0x85, 7, 0x03, 1, 2, 3, 0), pack('CC CC C', 0x84, 9, 0x84, 4, 0x80),
           pack('CCC C', 0x02, 250, 251, 0));
put('raster_b/picture.cut', "\x02" . pack('v3', 8, 3, 0) . join('', map { pack('v', length) . $_ } @cut));

# Paint Shop Pro, file format 5: attributes, a palette, then one raster layer of red, green
# and blue channels, run-length coded (count > 128: repeat the next byte count - 128 times).
sub psp_block { my ($id, $body) = @_; "~BK\0" . pack('vV', $id, length $body) . $body }
sub psp_runs { my $o = ''; for my $b (unpack('C*', $_[0])) { $o .= pack('CC', 129, $b) } $o }
sub psp {
    my ($w, $h, $compression) = @_;
    my $attributes = pack('V V V d C v v v V C V V v V', 46, $w, $h, 72, 1, $compression, 24, 1, 1 << 24, 0, 0, 0, 1, 1);
    my $name = 'Layer';
    my $rect = pack('V4', 0, 0, $w, $h);
    my $info = pack('v', length $name) . $name . pack('C', 1) . $rect . $rect . pack('C5', 255, 0, 1, 0, 0)
             . pack('V8', (0) x 8) . pack('C3 v', 0, 0, 0, 0) . "\0" x 40;
    $info = pack('V', 4 + length $info) . $info . pack('Vvv', 8, 1, 3);
    my $channels = '';
    for my $c (1 .. 3) {
        my $plain = pack('C*', map { my $x = $_ % $w; ($x * 30 + $c * 70 + int($_ / $w) * 9) & 255 } 0 .. $w * $h - 1);
        my $data = $compression ? psp_runs($plain) : join('', map { substr($plain, $_ * $w, $w) . "\0" x ((4 - $w % 4) % 4) } 0 .. $h - 1);
        my $unpacked = $compression ? length $plain : length $data;
        $channels .= psp_block(5, pack('VVVvv', 16, length $data, $unpacked, 0, $c) . $data);
    }
    my $layer = psp_block(4, $info . $channels);
    "Paint Shop Pro Image File\n\x1a" . "\0" x 5 . pack('vv', 5, 0)
        . psp_block(0, $attributes) . psp_block(3, $layer)
}
put('raster_b/rle.psp', "\x03" . psp(6, 4, 1));
put('raster_b/plain.psp', "\x03" . psp(5, 3, 0));

# A 24-bit bottom-up DIB of w x h pixels.
sub dib {
    my ($w, $h) = @_;
    my $stride = int(($w * 3 + 3) / 4) * 4; my $bits = '';
    for my $y (reverse 0 .. $h - 1) {
        my $row = pack('C*', map { (40 * $_ + 7) & 255, (60 * $y) & 255, (200 - 20 * $_) & 255 } 0 .. $w - 1);
        $bits .= $row . "\0" x ($stride - length $row);
    }
    (pack('V3 v2 V6', 40, $w, $h, 1, 24, 0, length $bits, 0, 0, 0, 0), $bits)
}

# EMF: records of type and size; the header's frame is in hundredths of a millimetre.
sub emr { my ($type, $body) = @_; $body .= "\0" x ((4 - length($body) % 4) % 4); pack('VV', $type, 8 + length $body) . $body }
sub emf {
    my ($w, $h, @records) = @_;
    my $body = join('', @records) . emr(14, pack('VVV', 0, 16, 20));
    my $total = 88 + length $body;
    pack('V2 l4 l4 V4 v2 V3 l4', 1, 88, 0, 0, $w - 1, $h - 1, 0, 0, int($w * 2540 / 96 + 0.5), int($h * 2540 / 96 + 0.5),
         0x464D4520, 0x10000, $total, @records + 2, 8, 0, 0, 0, 0, 960, 960, 254, 254) . $body
}
my ($info, $bits) = dib(8, 6);
put('metafile/bitmap.emf', emf(8, 6, emr(81, pack('l4 l6 V4 V V l2', 0, 0, 0, 0, 0, 0, 0, 0, 8, 6, 80, length $info,
                                                  80 + length $info, length $bits, 0, 0x00CC0020, 8, 6) . $info . $bits)));
my $face = join('', map { pack('v', ord) } split //, 'DejaVu Sans'); $face .= "\0" x (64 - length $face);
put('metafile/shapes.emf', emf(48, 32,
    emr(39, pack('V4', 1, 0, 0x0000FF, 0)), emr(37, pack('V', 1)),
    emr(38, pack('V l3 V', 2, 0, 2, 0, 0xFF0000)), emr(37, pack('V', 2)),
    emr(43, pack('l4', 2, 2, 20, 12)), emr(42, pack('l4', 22, 2, 46, 14)),
    emr(44, pack('l6', 2, 16, 20, 30, 6, 6)),
    emr(86, pack('l4 V s6', 0, 0, 0, 0, 3, 24, 30, 46, 30, 35, 16)),
    emr(33, ''), emr(30, pack('l4', 0, 0, 24, 16)),
    emr(27, pack('l2', 0, 15)), emr(54, pack('l2', 47, 15)), emr(34, pack('l', -1)),
    emr(59, ''), emr(27, pack('l2', 30, 20)), emr(54, pack('l2', 40, 28)), emr(54, pack('l2', 30, 28)),
    emr(61, ''), emr(60, ''), emr(63, pack('l4', 0, 0, 0, 0)),
    emr(82, pack('V l5 C8', 3, -12, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0) . $face), emr(37, pack('V', 3)),
    emr(24, pack('V', 0x008000)), emr(18, pack('V', 1)),
    emr(84, pack('l4 V f2 l2 V V V l4 V', 0, 0, 0, 0, 1, 0, 0, 4, 18, 2, 76, 0, 0, 0, 0, 0, 0) . pack('v2', ord('A'), ord('b')))));

# WMF: records of size in words and function, parameters in reverse order.
sub mr { my ($function, $body) = @_; $body .= "\0" if length($body) % 2; pack('Vv', 3 + length($body) / 2, $function) . $body }
sub wmf {
    my ($objects, @records) = @_;
    my $body = join('', @records) . mr(0, '');
    pack('v3 V v V v', 1, 9, 0x300, (18 + length $body) / 2, $objects, 0, 0) . $body
}
sub placeable {
    my ($l, $t, $r, $b, $inch, $rest) = @_;
    my $head = pack('V v s4 v V', 0x9AC6CDD7, 0, $l, $t, $r, $b, $inch, 0);
    my $sum = 0; $sum ^= $_ for unpack('v10', $head);
    $head . pack('v', $sum) . $rest
}
my $packed = $info . $bits;
put('metafile/placeable.wmf', placeable(0, 0, 960, 640, 1440, wmf(4,
    mr(0x020B, pack('s2', 0, 0)), mr(0x020C, pack('s2', 640, 960)),
    mr(0x02FC, pack('v V v', 0, 0x00FF00, 0)), mr(0x012D, pack('v', 0)),
    mr(0x02FA, pack('v s2 V', 0, 10, 0, 0x000080)), mr(0x012D, pack('v', 1)),
    mr(0x041B, pack('s4', 300, 400, 20, 20)), mr(0x0418, pack('s4', 300, 900, 20, 500)),
    mr(0x0324, pack('v s6', 3, 20, 620, 400, 620, 200, 350)),
    mr(0x0325, pack('v s4', 2, 0, 330, 959, 330)),
    mr(0x02FB, pack('s5 C8', -120, 0, 0, 0, 700, 0, 0, 0, 0, 0, 0, 0, 0) . "DejaVu Sans\0"), mr(0x012D, pack('v', 2)),
    mr(0x0209, pack('V', 0xFF0000)), mr(0x0521, pack('v', 2) . 'Hi' . pack('s2', 400, 500)),
    mr(0x0F43, pack('V v s8', 0x00CC0020, 0, 6, 8, 0, 0, 120, 160, 500, 700) . $packed))));
put('metafile/plain.wmf', wmf(2,
    mr(0x020C, pack('s2', 20, 30)),
    mr(0x0940, pack('V s6', 0x00CC0020, 0, 0, 6, 8, 2, 2) . $packed),
    mr(0x0B41, pack('V s8', 0x00CC0020, 6, 8, 0, 0, 12, 16, 8, 12) . $packed),
    mr(0x0D33, pack('v s8', 0, 6, 0, 0, 0, 6, 8, 0, 20) . $packed),
    mr(0x061D, pack('V s4', 0x00F00021, 4, 4, 14, 24))));
PERL
# Recipes as "Save recipe..." writes them and as people write them by hand; the recipe target
# also reads each as an EXIF block, which the JPEG seed's own block covers.
cat > "$out/recipe/saved.recipe" <<'RECIPE'
# Vellumark recipe: run with vellumark-batch --recipe FILE --each INPUT --out TEMPLATE
set Border=0
set "Name=DejaVu Sans"
set Size=18
client 420 268
resize
text {stem}
fit
label-at bottom-right 26 9
stamp
RECIPE
printf 'set Water=40\r\ntext "Harbour at {date}\\nNo. {n:3}"\r\nlabel 10 20\r\nrotate-left\r\nresize-surround\r\nstamp\r\n' \
    > "$out/recipe/by-hand.recipe"
printf "crop 1 2 30 40\n# a comment\n\nresize-whitespace\ntext 'a \"quoted\" {name}'\nlabel-at top-left 0 0\nhide-label\n" \
    > "$out/recipe/steps.recipe"
exiftool -b -exif "$out/jpeg/details.jpg" > "$out/recipe/details.exif" 2>/dev/null || true
exiftool -b -xmp "$out/jpeg/details.jpg" > "$out/recipe/details.xmp" 2>/dev/null || true
exiftool -b -iptc "$out/jpeg/details.jpg" > "$out/recipe/details.iptc" 2>/dev/null || true
printf '%s' '{camera}, {date:d MMMM yyyy}\n{lens|unknown lens} {{x}} {dtae}' > "$out/recipe/title.txt"

# The details target: a first byte for the kind (0 EXIF, 1 XMP, 2 IPTC; 4 more: without the
# location), then the detail as a photo program writes it, place and caption included.
cp "$out/jpeg/details.jpg" "$work/placed.jpg"
exiftool -q -overwrite_original -GPSLatitude=48.8584 -GPSLatitudeRef=N -GPSLongitude=2.2945 \
    -GPSLongitudeRef=E -XMP-dc:Title=Harbour -XMP-dc:Description='Boats at dawn' \
    -XMP-exif:GPSLatitude=48.8584 -XMP-tiff:ImageWidth=64 -IPTC:ObjectName=Harbour \
    -IPTC:Caption-Abstract='Boats at dawn' "$work/placed.jpg" 2>/dev/null || true
for kind in 0 4; do
    { printf "\\$(printf %o $kind)"; exiftool -b -exif "$work/placed.jpg"; } > "$out/details/exif-$kind" 2>/dev/null || true
done
for kind in 1 5; do
    { printf "\\$(printf %o $kind)"; exiftool -b -xmp "$work/placed.jpg"; } > "$out/details/xmp-$kind" 2>/dev/null || true
done
# IPTC datasets: tag 1:90 (UTF-8), 2:5 Object Name, 2:120 Caption-Abstract.
printf '\002\034\001\132\000\003\033%%G\034\002\005\000\007Harbour\034\002\170\000\015Boats at dawn' \
    > "$out/details/iptc"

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
# No Photo CD seed: an image pack is 770 KB whatever the picture, and a seed that long would
# make every input that long and the search slow. Past its signature and size check the
# reader only converts fixed rows, which the unit tests cover.

# 1 wmf, 24 tiff, 27 eps, 32 rla, 46 cut, 47 psp (counting from 1).
for f in "$out"/metafile/*; do prefix 0 "$f" "$out/container/$(basename "$f")"; done
for f in "$out"/tiff/*.tif; do prefix 23 "$f" "$out/container/$(basename "$f")"; done
prefix 26 "$out/tiff/preview.eps" "$out/container/preview.eps"
tail -c +2 "$out/raster_b/rgb.rla" > "$work/rgb.rla"
prefix 31 "$work/rgb.rla" "$out/container/rgb.rla"
tail -c +2 "$out/raster_b/picture.cut" > "$work/picture.cut"
prefix 45 "$work/picture.cut" "$out/container/picture.cut"
tail -c +2 "$out/raster_b/rle.psp" > "$work/rle.psp"
prefix 46 "$work/rle.psp" "$out/container/rle.psp"
