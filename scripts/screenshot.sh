#!/usr/bin/env bash
# Takes the README's screenshots on a virtual X display: the main window as it starts.
# Usage: screenshot.sh BUILD_DIR [OUT_DIR] [PICTURE]
# Needs xvfb, xdotool and imagemagick; with openbox installed the window gets its frame.
set -euo pipefail
build=${1:?usage: screenshot.sh BUILD_DIR [OUT_DIR]}
out=${2:-docs}
mkdir -p "$out"
gui="$build/src/gui/vellumark"

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1024x768x24 -nolisten tcp &
xvfb=$!
gui_pid=""
wm=""
trap 'kill $gui_pid $wm $xvfb 2>/dev/null || true' EXIT
export DISPLAY=$display QT_QPA_PLATFORM=xcb
sleep 1
if command -v openbox >/dev/null; then
    openbox >/dev/null 2>&1 &
    wm=$!
    sleep 1
fi

"$gui" "${@:3}" &
gui_pid=$!
window=""
for _ in $(seq 50); do
    window=$(xdotool search --name "Image size" 2>/dev/null | head -n 1 || true)
    [[ -n "$window" ]] && break
    sleep 0.2
done
[[ -n "$window" ]] || { echo "the main window did not appear" >&2; exit 1; }
sleep 1
import -frame -window "$window" "$out/main-window.png"
echo "wrote $out/main-window.png"
