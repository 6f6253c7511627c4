#!/usr/bin/env bash
# Installs what is missing, builds a Release build and starts Vellumark with the picture given.
set -euo pipefail
cd "$(dirname "$0")"

./scripts/setup-deps.sh
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DVELLUMARK_TESTS=OFF >/dev/null
cmake --build build-release -j"$(nproc)" --target vellumark vellumark-batch

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "No display found: Vellumark is a desktop program and needs one." >&2
    echo "On a machine without a screen, start it on a virtual one:" >&2
    echo "    xvfb-run -a -s '-screen 0 1280x800x24' build-release/src/gui/vellumark ${1:+\"$1\"}" >&2
    exit 1
fi
exec build-release/src/gui/vellumark "$@"
