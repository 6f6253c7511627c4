#!/usr/bin/env bash
# Runs every built fuzz target over its seed corpus and then for SECONDS more.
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
status=0
for target in "$dir"/fuzz_*; do
    [[ -x "$target" && -f "$target" ]] || continue
    name=$(basename "$target")
    family=${name#fuzz_}
    seeds="$corpus/seeds/$family"
    work="$corpus/work/$family"
    mkdir -p "$work" "$seeds"
    echo "-- $name: ${seconds}s beyond $(ls "$seeds" | wc -l) seeds"
    if ! "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=20 \
            -print_final_stats=0 "$work" "$seeds" > "$corpus/$name.log" 2>&1; then
        echo "$name FAILED; its log follows" >&2
        tail -n 60 "$corpus/$name.log" >&2
        status=1
    fi
done
exit $status
