#!/usr/bin/env bash
# Starts the program on a virtual display of its own, waits for its main window, ends it with
# Esc as a user would, so that it writes its settings file, and waits until it has exited.
# Usage: run-once.sh PROGRAM
set -euo pipefail
program=$1
if [[ -z "${VELLUMARK_ON_VIRTUAL_DISPLAY:-}" ]]; then
    exec xvfb-run -a -s '-screen 0 1280x1024x24 -r' \
        env VELLUMARK_ON_VIRTUAL_DISPLAY=1 QT_QPA_PLATFORM=xcb "$0" "$@"
fi

"$program" >/dev/null 2>&1 &
pid=$!
ended() { ! kill -0 "$pid" 2>/dev/null; }
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Image size: ' | head -n 1) ||
    true
if [[ -z "$window" ]]; then
    kill "$pid" 2>/dev/null || true
    echo "run-once: $program showed no main window" >&2
    exit 1
fi
# A click gives the window the keyboard focus; Esc is EXIT. Tried again should the first
# key come before the window took the focus.
for _ in 1 2 3 4 5; do
    xdotool mousemove --window "$window" 60 60 click 1 key --clearmodifiers Escape 2>/dev/null ||
        true
    for _ in $(seq 20); do
        ended && break 2
        sleep 0.1
    done
done
if ! ended; then
    kill "$pid" 2>/dev/null || true
    echo "run-once: $program did not end on Esc" >&2
    exit 1
fi
wait "$pid"
