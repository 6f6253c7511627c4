#!/usr/bin/env bash
# Times the batch tool against the tools a user would pick instead, on the same files, and
# prints one table of ratios (ours / theirs) with each target.
#
#   bench/compare.sh [BUILD_DIR]
#
# BUILD_DIR is a Release build made with -DVELLUMARK_BENCH=ON (default: build-bench beside
# this folder's parent); the script builds nothing. It uses BUILD_DIR/src/batch/vellumark-batch,
# BUILD_DIR/bench/vellumark_bench and BUILD_DIR/bench/vellumark_make_photo (and
# BUILD_DIR/bench/vellumark_first_paint when it is built), and djpeg, cjpeg
# (libjpeg-turbo-progs), vips (libvips-tools), convert (imagemagick), /usr/bin/time and the
# Adobe RGB profile of the ghostscript ICC profiles (libgs-common).
#
# Every pair runs interleaved, RUNS times (default 5); the table shows medians of wall time.
# The input is the benchmarks' 6000 x 4000 photo-like picture, made afresh in a temporary
# folder. Environment: RUNS, CONVERT (default /usr/bin/convert), KEEP=1 keeps the folder.
#
# The folder run (48 photo-like 12-megapixel JPEGs, landscape and portrait, each fitted within
# 1600 x 1600, titled with its name at the bottom-right, saved as JPEG) is timed FOLDER_RUNS
# times (default 3) against GNU parallel running convert on every core, and against our own
# run on one job, and against GNU parallel running vipsthumbnail --size 1600 (which only
# shrinks, on load). Peak memory of 500 and of 5,000 small pictures in one run must be alike.
# CASES=folder times only those (it then needs neither djpeg nor vellumark_bench).
#
# Every output is written under a fresh name on both sides: the file before it is removed
# outside the timing, so no side pays for replacing a file.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../build-bench}
build=$(cd "$build" && pwd)
runs=${RUNS:-5}
convert=${CONVERT:-/usr/bin/convert}
batch=$build/src/batch/vellumark-batch
bench=$build/bench/vellumark_bench
make_photo=$build/bench/vellumark_make_photo

cases=${CASES:-all}
folder_runs=${FOLDER_RUNS:-3}
needed=("$batch" "$make_photo")
[[ $cases == folder ]] || needed+=("$bench")
for tool in "${needed[@]}"; do
    [[ -x $tool ]] || { echo "missing $tool: build with -DVELLUMARK_BENCH=ON" >&2; exit 1; }
done
tools=(cjpeg "$convert" /usr/bin/time parallel vipsthumbnail)
[[ $cases == folder ]] || tools+=(djpeg vips jq)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || { echo "missing $tool (scripts/setup-deps.sh)" >&2; exit 1; }
done

work=$(mktemp -d)
if [[ ${KEEP:-0} == 1 ]]; then
    echo "files kept in $work" >&2
else
    trap 'rm -rf "$work"' EXIT
fi
cd "$work"
export QT_QPA_PLATFORM=offscreen

# ---- timing helpers --------------------------------------------------------------------------
now_ns() { date +%s%N; }

# ---- the folder run ------------------------------------------------------------------------
# 24 landscape and 24 portrait 12-megapixel photos, each a file of its own.
folder_rows=()
folder_failed=0
mkdir -p photos
"$make_photo" 4000 3000 landscape.ppm
"$make_photo" 3000 4000 portrait.ppm
cjpeg -quality 90 -baseline -outfile landscape.jpg landscape.ppm
cjpeg -quality 90 -baseline -outfile portrait.jpg portrait.ppm
for ((i = 1; i <= 24; i++)); do
    cp landscape.jpg "photos/landscape-$i.jpg"
    cp portrait.jpg "photos/portrait-$i.jpg"
done
rm -f landscape.ppm portrait.ppm
one_picture_bytes=$((4000 * 3000 * 3))
jobs=$(nproc)
folder_ours() {
    rm -rf labelled
    "$batch" --no-progress --jobs "$1" --each photos --out 'labelled/{stem}.jpg' \
        client 1600 1600 resize text '{stem}' set Size=18 label-at bottom-right 24 24 stamp
}
# The same run with the label made readable on any picture: an outline, a shadow and a logo.
"$convert" -size 400x200 xc:none -fill 'rgba(255,255,255,0.8)' -draw 'roundrectangle 0,0 399,199 40,40' \
    -fill 'rgba(200,30,30,1)' -draw 'circle 200,100 200,20' logo.png
folder_styled() {
    rm -rf labelled
    "$batch" --no-progress --jobs "$1" --each photos --out 'labelled/{stem}.jpg' \
        client 1600 1600 resize text '{stem}' set Size=18 set Outline=10 set Shadow=8 \
        label-at bottom-right 24 24 stamp logo logo.png top-left 2% 2% 12% 80
}
folder_convert() {
    rm -rf labelled-convert
    mkdir labelled-convert
    parallel --will-cite -j "$jobs" "$convert" {} -resize 1600x1600 -gravity SouthEast \
        -font DejaVu-Sans -pointsize 24 -fill red -annotate +24+24 {/.} -quality 90 \
        labelled-convert/{/.}.jpg ::: photos/*.jpg
}
folder_vips() {
    rm -rf labelled-vips
    mkdir labelled-vips
    parallel --will-cite -j "$jobs" vipsthumbnail --size 1600 \
        -o "$work/labelled-vips/%s.jpg[Q=90]" {} ::: photos/*.jpg
}
folder_time() {
    local start end
    start=$(now_ns)
    "$@" >/dev/null 2>folder.err || { echo "folder run failed: $*" >&2; cat folder.err >&2; exit 1; }
    end=$(now_ns)
    echo $(((end - start) / 1000000))
}
echo "Timing the folder run $folder_runs times each way; this takes a few minutes." >&2
rm -f folder_ours.times folder_one.times folder_convert.times folder_vips.times folder_styled.times
for ((i = 0; i < folder_runs; i++)); do
    folder_time folder_ours "$jobs" >>folder_ours.times
    folder_time folder_convert >>folder_convert.times
    folder_time folder_ours 1 >>folder_one.times
    folder_time folder_vips >>folder_vips.times
    folder_time folder_styled "$jobs" >>folder_styled.times
done
folder_median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
f_ours=$(folder_median folder_ours.times)
f_convert=$(folder_median folder_convert.times)
f_one=$(folder_median folder_one.times)
f_vips=$(folder_median folder_vips.times)
f_styled=$(folder_median folder_styled.times)
folder_verdict() { if awk -v r="$1" -v t="$2" 'BEGIN { exit !(r <= t) }'; then echo PASS; else echo FAIL; fi; }
ratio=$(awk -v a="$f_ours" -v b="$f_convert" 'BEGIN { printf "%.2f", a / b }')
verdict=$(folder_verdict "$ratio" 0.25)
[[ $verdict == PASS ]] || folder_failed=1
folder_rows+=("| folder run: 48 12-MP JPEGs, fit 1600 x 1600, title {stem} bottom-right, stamp, save ($jobs jobs) | $f_ours ms | GNU parallel -j $jobs running \`convert\`, $f_convert ms | $ratio | <= 0.25 | $verdict |")
ratio=$(awk -v a="$f_ours" -v b="$f_vips" 'BEGIN { printf "%.2f", a / b }')
verdict=$(folder_verdict "$ratio" 0.4)
[[ $verdict == PASS ]] || folder_failed=1
folder_rows+=("| the same folder run against a resize alone | $f_ours ms | GNU parallel -j $jobs running \`vipsthumbnail --size 1600\` (shrinks on load; no title), $f_vips ms | $ratio | <= 0.4 | $verdict |")
ratio=$(awk -v a="$f_ours" -v b="$f_one" 'BEGIN { printf "%.2f", a / b }')
speedup=$(awk -v a="$f_one" -v b="$f_ours" 'BEGIN { printf "%.2f", a / b }')
verdict=$(folder_verdict "$ratio" 0.56)
[[ $verdict == PASS ]] || folder_failed=1
folder_rows+=("| the same folder run on $jobs jobs, against one job ($speedup times as fast) | $f_ours ms | \`--jobs 1\`, $f_one ms | $ratio | <= 0.56 (1.8 times) | $verdict |")
ratio=$(awk -v a="$f_styled" -v b="$f_ours" 'BEGIN { printf "%.2f", a / b }')
verdict=$(folder_verdict "$ratio" 1.3)
[[ $verdict == PASS ]] || folder_failed=1
folder_rows+=("| the same folder run with an outline, a shadow and a PNG logo ($jobs jobs) | $f_styled ms | the plain label, $f_ours ms | $ratio | <= 1.3 | $verdict |")
rm -rf labelled
/usr/bin/time -f %M -o folder-rss.txt "$batch" --no-progress --jobs "$jobs" --each photos \
    --out 'labelled/{stem}.jpg' client 1600 1600 resize text '{stem}' set Size=18 \
    label-at bottom-right 24 24 stamp >/dev/null 2>&1
f_peak_kib=$(tail -n 1 folder-rss.txt)
f_limit_kib=$(((jobs * 4 * one_picture_bytes + 100 * 1000 * 1000) / 1024))
if ((f_peak_kib <= f_limit_kib)); then verdict=PASS; else verdict=FAIL; folder_failed=1; fi
folder_rows+=("| peak memory of that run | $((f_peak_kib * 1024 / 1000000)) MB | $jobs x 4 x $((one_picture_bytes / 1000000)) MB + 100 MB = $((f_limit_kib * 1024 / 1000000)) MB | $(awk -v a="$f_peak_kib" -v b="$f_limit_kib" 'BEGIN { printf "%.2f", a / b }') | <= 1.00 | $verdict |")
rm -rf photos labelled labelled-convert labelled-vips portrait.jpg logo.png

# Many small pictures: memory must not grow with their number.
"$make_photo" 640 480 small.ppm
cjpeg -quality 90 -baseline -outfile small.jpg small.ppm
rm -f small.ppm landscape.jpg
small_peak() {
    rm -rf small small-out
    mkdir small
    for ((i = 1; i <= $1; i++)); do ln small.jpg "small/p$i.jpg"; done
    /usr/bin/time -f %M -o small-rss.txt "$batch" --no-progress --jobs "$jobs" --each small \
        --out 'small-out/{stem}.jpg' fit text '{stem}' label-at bottom-right 8 8 stamp >/dev/null 2>&1
    tail -n 1 small-rss.txt
}
small_500=$(small_peak 500)
small_5000=$(small_peak 5000)
ratio=$(awk -v a="$small_5000" -v b="$small_500" 'BEGIN { printf "%.2f", a / b }')
verdict=$(folder_verdict "$ratio" 1.10)
[[ $verdict == PASS ]] || folder_failed=1
folder_rows+=("| peak memory of 5,000 640 x 480 pictures in one run, titled and stamped | $((small_5000 * 1024 / 1000000)) MB | the same run over 500, $((small_500 * 1024 / 1000000)) MB | $ratio | <= 1.10 | $verdict |")
rm -rf small small-out small.jpg

if [[ $cases == folder ]]; then
    echo
    echo "$(date +%Y-%m-%d), $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), medians of $folder_runs"
    echo
    echo "| Case | Ours | Reference | Ratio | Target | |"
    echo "|---|---|---|---|---|---|"
    printf '%s\n' "${folder_rows[@]}"
    exit $folder_failed
fi

# ---- inputs --------------------------------------------------------------------------------
"$make_photo" 6000 4000 photo.ppm
"$batch" load photo.ppm save photo.bmp
cjpeg -quality 90 -baseline -outfile photo.jpg photo.ppm
vips copy photo.ppm photo.v
picture_bytes=$((6000 * 4000 * 3))
# The same pixels marked Adobe RGB: an uncompressed TIFF, and JPEGs with and without it.
adobe=/usr/share/color/icc/ghostscript/a98.icc
[[ -r $adobe ]] || { echo "missing $adobe (scripts/setup-deps.sh installs libgs-common)" >&2; exit 1; }
vips copy photo.ppm "photo-adobe.tif[profile=$adobe]"
vips copy photo.ppm "photo-plain.jpg[Q=90]"
vips copy photo.ppm "photo-adobe.jpg[Q=90,profile=$adobe]"

# ---- timing --------------------------------------------------------------------------------

# run_once NAME COMMAND...: appends the wall time in milliseconds to NAME.times.
run_once() {
    local name=$1
    shift
    local start end
    start=$(now_ns)
    "$@" >/dev/null 2>"$name.err" || { echo "$name failed: $*" >&2; cat "$name.err" >&2; exit 1; }
    end=$(now_ns)
    echo $(((end - start) / 1000000)) >>"$name.times"
}

median() { sort -n "$1.times" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

rows=()
failed=0

# row CASE OURS_MS THEIRS_MS REFERENCE TARGET(max ratio, or "-" for none)
row() {
    local case=$1 ours=$2 theirs=$3 reference=$4 target=$5 ratio verdict
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.2f", a / b }')
    if [[ $target == - ]]; then
        verdict=""
    elif awk -v r="$ratio" -v t="$target" 'BEGIN { exit !(r <= t) }'; then
        verdict=PASS
    else
        verdict=FAIL
        failed=1
    fi
    local shown_target=$target
    [[ $target == - ]] && shown_target="" || shown_target="<= $target"
    rows+=("| $case | $ours ms | $reference, $theirs ms | $ratio | $shown_target | $verdict |")
}

# Files each pair writes; removed before every run, outside its time.
fresh=()

# pair CASE TARGET REFERENCE -- OURS... -- THEIRS...: both commands RUNS times, alternating.
pair() {
    local case=$1 target=$2 reference=$3
    shift 3
    [[ $1 == -- ]] && shift
    local ours=() theirs=()
    while [[ $1 != -- ]]; do ours+=("$1"); shift; done
    shift
    theirs=("$@")
    local key
    key=$(echo "$case" | tr -c 'a-zA-Z0-9' _)
    rm -f "ours_$key.times" "theirs_$key.times"
    # One untimed run each fills the page cache.
    "${ours[@]}" >/dev/null 2>&1 || true
    "${theirs[@]}" >/dev/null 2>&1 || true
    for ((i = 0; i < runs; i++)); do
        rm -f "${fresh[@]}"
        run_once "ours_$key" "${ours[@]}"
        run_once "theirs_$key" "${theirs[@]}"
    done
    row "$case" "$(median "ours_$key")" "$(median "theirs_$key")" "$reference" "$target"
}

echo "Timing $runs interleaved runs of each pair; this takes a few minutes." >&2

pair "JPEG decoding" 1.1 '`djpeg` to /dev/null' -- \
    "$batch" load photo.jpg -- \
    djpeg -outfile /dev/null photo.jpg
fresh=(photo-djpeg.bmp photo-ours.bmp)
pair "24-MP JPEG to BMP" 0.9 '`djpeg -bmp`' -- \
    "$batch" load photo.jpg save photo-ours.bmp -- \
    djpeg -bmp -outfile photo-djpeg.bmp photo.jpg
fresh=(out.jpg out-cjpeg.jpg small.bmp small.v turned.bmp turned.v titled.jpg titled-convert.jpg
    out.png out-convert.png srgb.bmp srgb.ppm)
pair "JPEG encoding (from an uncompressed file)" 1.1 '`cjpeg -quality 90 -baseline` from PPM' -- \
    "$batch" load photo.bmp save out.jpg -- \
    cjpeg -quality 90 -baseline -outfile out-cjpeg.jpg photo.ppm
pair "reduction to 1500 x 1000" 1.0 '`vips resize 0.25` .v to .v' -- \
    "$batch" --client 1500x1000 load photo.bmp resize save small.bmp -- \
    vips resize photo.v small.v 0.25
pair "rotation right: load BMP, rotate, save BMP" 0.6 '`vips rot d90` .v to .v' -- \
    "$batch" --client 6000x4000 load photo.bmp rotate-right save turned.bmp -- \
    vips rot photo.v turned.v d90
pair "batch run: load JPEG, resize, stamp, save JPEG 90" 0.4 '`convert` doing the same' -- \
    "$batch" --client 1500x1000 load photo.jpg resize text 'Harbour at Evening' label 40 40 \
    set Size=24 stamp save titled.jpg -- \
    "$convert" photo.jpg -resize 1500x1000 -font DejaVu-Sans -pointsize 32 -fill black \
    -annotate +40+72 'Harbour at Evening' -quality 90 titled-convert.jpg
# ADD TITLE TEXT on the 24-megapixel picture shown scaled in a 1500 x 1000 window, against
# the same picture shown at its own size; both load the picture first, and the title is the
# same share of the picture (3 %, 120 pixels) in both.
pair "stamp on a 24-MP picture shown scaled (load + stamp)" 1.5 'the same picture shown at its own size' -- \
    "$batch" --client 1500x1000 load photo.bmp text 'Harbour at Evening' set SizePercent=3 \
    label 40 40 stamp -- \
    "$batch" --client 6000x4000 load photo.bmp text 'Harbour at Evening' set SizePercent=3 \
    label 160 160 stamp
# Both read the same uncompressed TIFF and write an uncompressed file of the sRGB pixels (vips
# writes no BMP of its own; PPM is the same rows with a shorter header).
pair "convert-srgb: Adobe RGB TIFF to sRGB" 0.8 '`vips icc_transform ... srgb` to PPM' -- \
    "$batch" load photo-adobe.tif convert-srgb save srgb.bmp -- \
    vips icc_transform photo-adobe.tif srgb.ppm srgb
# convert picks its own filters and level (its file is larger): for orientation only.
pair "PNG encoding (from an uncompressed file)" - '`convert` with its defaults, from PPM' -- \
    "$batch" load photo.bmp save out.png -- \
    "$convert" photo.ppm out-convert.png

# The codecs against the libraries alone on the same pixels, in one process.
"$bench" --benchmark_filter='^BM_(JpegOurs|JpegLibjpegAlone|PngOurs|PngZlibAlone)(/process_time)?$' \
    --benchmark_repetitions="$runs" --benchmark_enable_random_interleaving=true \
    --benchmark_format=json >bench.json 2>bench.err ||
    { echo "vellumark_bench failed" >&2; cat bench.err >&2; exit 1; }
# bench_median NAME [FIELD]: the median of cpu_time (default) or real_time.
bench_median() {
    jq -r --arg name "$1" --arg field "${2:-cpu_time}" '[.benchmarks[]
        | select(.run_name == $name and .run_type == "iteration") | .[$field]] | sort
        | .[length / 2 | floor] | floor' bench.json
}
# Our JPEG encoder splits a big picture between two threads: the wait is the wall time, and
# the CPU time of both threads shows what the split costs.
row "JPEG encoding, in process (wall)" "$(bench_median BM_JpegOurs/process_time real_time)" \
    "$(bench_median BM_JpegLibjpegAlone/process_time real_time)" "libjpeg alone (vellumark_bench)" 1.1
row "JPEG encoding, in process (CPU of both threads)" "$(bench_median BM_JpegOurs/process_time)" \
    "$(bench_median BM_JpegLibjpegAlone/process_time)" "libjpeg alone (vellumark_bench)" -
# The PNG writer compresses pieces on every core: the wait is the wall time; the CPU time of
# all threads shows what the pieces cost; the file may grow by the joins, at most 1 %.
row "PNG encoding, in process (wall)" "$(bench_median BM_PngOurs/process_time real_time)" \
    "$(bench_median BM_PngZlibAlone/process_time real_time)" "zlib level 7 alone on one core (vellumark_bench)" 0.5
row "PNG encoding, in process (CPU of all threads)" "$(bench_median BM_PngOurs/process_time)" \
    "$(bench_median BM_PngZlibAlone/process_time)" "zlib level 7 alone on one core (vellumark_bench)" -
png_bytes=$(jq -r '[.benchmarks[] | select(.run_name == "BM_PngOurs/process_time")][0].bytes | floor' bench.json)
zlib_bytes=$(jq -r '[.benchmarks[] | select(.run_name == "BM_PngZlibAlone/process_time")][0].bytes | floor' bench.json)
png_size_ratio=$(awk -v a="$png_bytes" -v b="$zlib_bytes" 'BEGIN { printf "%.4f", a / b }')
if awk -v r="$png_size_ratio" 'BEGIN { exit !(r <= 1.01) }'; then size_verdict=PASS; else size_verdict=FAIL; failed=1; fi

# Showing a picture with a profile converts what is shown: the start until the first paint of
# the window with the Adobe RGB JPEG against the same JPEG without its profile.
first_paint=$build/bench/vellumark_first_paint
if [[ -x $first_paint ]]; then
    paint_ms() { "$first_paint" "$1" 2>/dev/null | sed -n 's/^first paint after \([0-9]*\) ms$/\1/p'; }
    rm -f paint_plain.times paint_adobe.times
    paint_ms photo-plain.jpg >/dev/null
    paint_ms photo-adobe.jpg >/dev/null
    for ((i = 0; i < runs; i++)); do
        paint_ms photo-plain.jpg >>paint_plain.times
        paint_ms photo-adobe.jpg >>paint_adobe.times
    done
    row "first paint of a 24-MP Adobe RGB JPEG (shown as sRGB)" "$(median paint_adobe)" \
        "$(median paint_plain)" "the same JPEG without its profile" 1.3
fi

# Peak memory of loading, rotating and saving the photo.
/usr/bin/time -f %M -o rss.txt "$batch" --client 6000x4000 load photo.jpg rotate-right save turned.jpg
peak_kib=$(tail -n 1 rss.txt)
limit_kib=$(((4 * picture_bytes + 60 * 1000 * 1000) / 1024))
peak_mb=$((peak_kib * 1024 / 1000000))
limit_mb=$((limit_kib * 1024 / 1000000))
if ((peak_kib <= limit_kib)); then memory_verdict=PASS; else memory_verdict=FAIL; failed=1; fi

echo
echo "$(date +%Y-%m-%d), $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p'), medians of $runs"
echo
echo "| Case | Ours | Reference | Ratio | Target | |"
echo "|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
echo "| PNG file size, in process | $png_bytes bytes | zlib level 7 alone, $zlib_bytes bytes (the stream only) | $png_size_ratio | <= 1.01 | $size_verdict |"
printf '%s\n' "${folder_rows[@]}"
((folder_failed == 0)) || failed=1
echo "| peak memory: load JPEG, rotate, save JPEG | $peak_mb MB | 4 x $((picture_bytes / 1000000)) MB + 60 MB = $limit_mb MB | $(awk -v a="$peak_kib" -v b="$limit_kib" 'BEGIN { printf "%.2f", a / b }') | <= 1.00 | $memory_verdict |"
exit $failed
