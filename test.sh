#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the engine under AddressSanitizer
# and UndefinedBehaviorSanitizer, a short run of every fuzz target, then the engine, the batch
# tool, the widgets (offscreen) and real windows (under xvfb-run) in the main build; last, the
# Debian package: built, checked by lintian, and where the machine may be changed, installed,
# tried and purged.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

./scripts/setup-deps.sh

# A compiler cache makes a second run rebuild only what changed; paths are taken relative to
# the checkout, so a fresh clone elsewhere reuses what an earlier one compiled.
launcher=()
if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1 \
        CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Names that differ only in case, and saves killed on a memory card, are tried on an exFAT
# image (exfat-fuse on a loop device), which needs root; elsewhere those tests say they were
# skipped and why.
if [[ $(id -u) -eq 0 ]]; then
    card=$(mktemp -u /tmp/vellumark-card.XXXXXX)
    if scripts/exfat-card.sh mount "$card"; then
        export VELLUMARK_TEST_CASELESS_DIR=$card
        trap 'scripts/exfat-card.sh unmount "$card"' EXIT
    else
        echo "No exFAT image could be mounted: the tests that need one say they were skipped."
    fi
fi

echo "== Formatting (clang-format, .clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== Sanitizer build: engine tests and fuzz targets (clang, ASan and UBSan)"
# One clang build serves both: the engine tests run under the sanitizers, and the fuzz
# targets link the same instrumented engine.
# Line tables are all a sanitizer report needs, and much cheaper to build than full debug
# information.
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
      -DVELLUMARK_FUZZ=ON -DVELLUMARK_ENGINE_ONLY=ON -DVELLUMARK_TESTS=ON "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j"$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    LSAN_OPTIONS="suppressions=$PWD/fuzz/lsan.supp:print_suppressions=0" \
    ctest --test-dir build-fuzz --output-on-failure -j"$jobs"

echo "== Fuzz targets (each over its seed corpus, then a few seconds more)"
./scripts/run-fuzzers.sh build-fuzz/fuzz "${FUZZ_SECONDS:-5}"

echo "== Main build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

echo "== Debian package (scripts/build-deb.sh, lintian, an install with apt)"
./scripts/build-deb.sh
# build-deb.sh leaves only the package it built there.
debs=(build-deb/vellumark_*.deb)
deb=${debs[0]}
# Every error and warning fails; a warning that is to stay needs a reasoned override in
# debian/vellumark.lintian-overrides.
lintian --fail-on error,warning "${deb%.deb}.changes"
echo "lintian: no error or warning"
if [[ $(id -u) -ne 0 || ( "${CI:-}" != true && "${VELLUMARK_DEB_INSTALL:-}" != 1 ) ]]; then
    echo "Skipped installing the package: that needs root on a machine that may be changed" \
        "(CI, or VELLUMARK_DEB_INSTALL=1 as root)."
elif status=$(dpkg-query -W -f='${db:Status-Status}' vellumark 2>/dev/null) &&
    [[ "$status" != not-installed ]]; then
    echo "Skipped installing the package: a vellumark package is on this machine already" \
        "($status), and the check would remove it."
else
    tests/install/check-deb.sh "$deb"
fi
