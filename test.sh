#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the engine, the batch tool, the
# widgets (offscreen), real windows (under xvfb-run), the engine again under AddressSanitizer
# and UndefinedBehaviorSanitizer, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")"
jobs=$(nproc)

./scripts/setup-deps.sh

echo "== Formatting (clang-format, .clang-format)"
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

echo "== Sanitizer build (engine tests under ASan and UBSan)"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DVELLUMARK_SANITIZE=ON \
      -DVELLUMARK_ENGINE_ONLY=ON >/dev/null
cmake --build build-asan -j"$jobs" --target engine_tests
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build-asan --output-on-failure -j"$jobs"

echo "== Fuzz targets (each over its seed corpus, then a few seconds more)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DVELLUMARK_FUZZ=ON -DVELLUMARK_ENGINE_ONLY=ON -DVELLUMARK_TESTS=OFF >/dev/null
cmake --build build-fuzz -j"$jobs"
./scripts/run-fuzzers.sh build-fuzz/fuzz "${FUZZ_SECONDS:-5}"

echo "== Main build and tests"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
