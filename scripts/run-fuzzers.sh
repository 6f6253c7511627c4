#!/usr/bin/env bash
# Runs every built fuzz target over its seed corpus and then for SECONDS more, one target per
# core at a time.
# Usage: run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS]
set -euo pipefail
dir=${1:?usage: run-fuzzers.sh FUZZ_BUILD_DIR [SECONDS]}
seconds=${2:-5}
here=$(cd "$(dirname "$0")" && pwd)
corpus="$dir/corpus"
rm -rf "$corpus"
"$here/make-fuzz-seeds.sh" "$corpus/seeds"

export QT_QPA_PLATFORM=offscreen
export LSAN_OPTIONS="suppressions=$here/../fuzz/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"

# One target: its log in the corpus folder, and a .failed mark beside it when it finds
# something.
fuzz_one() {
    local target=$1 name family seeds work
    name=$(basename "$target")
    family=${name#fuzz_}
    seeds="$corpus/seeds/$family"
    work="$corpus/work/$family"
    mkdir -p "$work" "$seeds"
    echo "-- $name: ${seconds}s beyond $(ls "$seeds" | wc -l) seeds"
    # A picture may have 2^28 pixels; decoding one takes up to about 2.5 GB under the
    # sanitizers, which the limit must allow. Beyond it lies a reader that is not bounded.
    if ! "$target" -max_total_time="$seconds" -rss_limit_mb=3072 -timeout=30 \
            -print_final_stats=0 "$work" "$seeds" > "$corpus/$name.log" 2>&1; then
        touch "$corpus/$name.failed"
    fi
}

slots=$(nproc)
running=0
for target in "$dir"/fuzz_*; do
    [[ -x "$target" && -f "$target" ]] || continue
    if (( running >= slots )); then
        wait -n || true
        running=$((running - 1))
    fi
    fuzz_one "$target" &
    running=$((running + 1))
done
wait

status=0
for mark in "$corpus"/*.failed; do
    [[ -e "$mark" ]] || continue
    name=$(basename "$mark" .failed)
    echo "$name FAILED; its log follows" >&2
    tail -n 60 "$corpus/$name.log" >&2
    status=1
done
exit $status
