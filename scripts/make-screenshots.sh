#!/usr/bin/env bash
# Takes the README's screenshots on a virtual X display of its own: the main window with a
# title label over a picture, its command menu, the Text Box, Files list and Menu windows, the
# save dialog, the labelled picture the program saved, and a long save's progress.
# Usage: make-screenshots.sh BUILD_DIR [OUT_DIR]     (OUT_DIR defaults to docs/screenshots)
# Needs xvfb, xdotool, imagemagick and openbox (for the window frames).
set -euo pipefail
build=$(realpath "${1:?usage: make-screenshots.sh BUILD_DIR [OUT_DIR]}")
out=$(realpath -m "${2:-docs/screenshots}")
mkdir -p "$out"

work=$(mktemp -d /tmp/vellumark-XXXX)
xvfb="" wm="" gui=""
cleanup() {
    for pid in $gui $wm $xvfb; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# The program keeps its settings beside its executable; a copy keeps the build's own.
cp "$build/src/gui/vellumark" "$work/vellumark"
cat >"$work/vellumark.ini" <<'EOF'
[45]
Name=DejaVu Sans
Size=18
Style=1
Color=16777215
Transparent=0
BackColor=7360544
Decor=0
Water=0
FormColor=12632256
Gradients=0
EOF

# A few pictures to label and to list; the plasma is seeded, so every run draws the same.
pictures=$work/Pictures
mkdir -p "$pictures"
convert -seed 7 -size 640x400 plasma:steelblue-wheat -blur 0x3 "$pictures/harbour.jpg"
convert -seed 3 -size 320x240 plasma:seagreen-khaki -blur 0x2 "$pictures/meadow.png"
convert -seed 5 -size 300x300 plasma:tomato-gold -blur 0x2 "$pictures/sunset.gif"
convert -size 200x120 gradient:navy-skyblue "$pictures/sky.bmp"

# Xvfb picks a free display itself and tells its number.
Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp -r 3>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do
    [[ -s "$work/display" ]] && break
    sleep 0.1
done
number=$(cat "$work/display")
[[ -n "$number" ]] || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=:$number QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
wm=$!
for _ in $(seq 50); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
    sleep 0.1
done

cd "$work"
"$work/vellumark" "$pictures/harbour.jpg" &
gui=$!

find_window() { # NAME_PATTERN: waits for a visible window and prints its id
    for _ in $(seq 100); do
        local id
        id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1 || true)
        [[ -n "$id" ]] && { echo "$id"; return; }
        sleep 0.1
    done
    echo "no window named $1" >&2
    exit 1
}
settle() { sleep 0.7; }
shoot() { # WINDOW NAME
    settle
    import -frame -window "$1" "$out/$2.png"
    echo "wrote $out/$2.png"
}
client_area() { # WINDOW: prints "X Y WIDTH HEIGHT" of its client area on the screen
    # xwininfo, as xdotool's position is off under a reparenting window manager.
    xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
        /^ *Width/ {w=$NF} /^ *Height/ {h=$NF} END {print x, y, w, h}'
}
menu_item() { # N: opens the command menu on the main window and picks the Nth item from the bottom
    read -r x y _ < <(client_area "$main")
    xdotool mousemove $((x + 30)) $((y + 30)) click 3
    settle
    for _ in $(seq "$1"); do xdotool key Up; done
    xdotool key Return
}

main=$(find_window '^Image size')
xdotool windowactivate --sync "$main"
xdotool windowmove --sync "$main" 40 60
xdotool key --clearmodifiers ctrl+r
settle

# The title, typed into the Text Box, which goes to the right of the main window.
xdotool key --clearmodifiers ctrl+b
textbox=$(find_window '^Text Box$')
xdotool windowmove --sync "$textbox" 560 60
xdotool windowactivate --sync "$textbox"
read -r x y _ < <(client_area "$textbox")
xdotool mousemove $((x + 20)) $((y + 20)) click 1
xdotool type --delay 40 'Harbour'
xdotool key Return
xdotool type --delay 40 'at Evening'
shoot "$textbox" text-box

# The label shown and dragged into place.
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+l
settle
read -r x y _ < <(client_area "$main")
xdotool mousemove $((x + 77)) $((y + 40)) mousedown 1
xdotool mousemove $((x + 120)) $((y + 120)) mousemove $((x + 177)) $((y + 170)) mouseup 1
xdotool mousemove 1200 850
shoot "$main" main-window

# The command menu, opened on the picture.
read -r x y _ < <(client_area "$main")
xdotool mousemove $((x + 30)) $((y + 30)) click 3
settle
import -window root -crop 440x520+$((x - 10))+$((y - 40)) +repage "$out/command-menu.png"
echo "wrote $out/command-menu.png"
xdotool key Escape

# The Menu window, from "Floating Menu/Options", widened to show the options.
menu_item 7
menu=$(find_window '^Menu$')
xdotool windowmove --sync "$menu" 860 60
settle
# Its command list, 381 pixels high, has 22 rows of equal height; the 13th widens the window.
read -r x y _ _ < <(client_area "$menu")
h=381
xdotool mousemove $((x + 40)) $((y + h / 22 * 12 + h / 44)) click 1
xdotool mousemove 1200 850
shoot "$menu" menu-window

# The Files list, with the pictures' folder chosen through its browse button.
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+f
files=$(find_window '^Files list$')
xdotool windowmove --sync "$files" 560 300
settle
read -r x y w _ < <(client_area "$files")
xdotool mousemove $((x + 40)) $((y + 20)) click 1
xdotool key ctrl+a
xdotool type --delay 20 "$pictures"
# The browse button opens the folder dialog on the typed folder; Enter takes it.
xdotool mousemove $((x + w - 20)) $((y + 20)) click 1
find_window '^Select Images Folder$' >/dev/null
settle
xdotool key Return
settle
shoot "$files" files-list

# ADD TITLE TEXT, then "Save Image" through its dialog; the saved file is the labelled picture.
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers ctrl+m
menu_item 3
dialog=$(find_window '^Save Image$')
xdotool type --delay 20 labelled.png
shoot "$dialog" save-dialog
xdotool key Return
# The dialog opens in the folder used last, which may be the pictures' folder.
saved=""
for _ in $(seq 50); do
    saved=$(find "$work" -name labelled.png | head -n 1)
    [[ -n "$saved" ]] && break
    sleep 0.1
done
[[ -n "$saved" ]] || { echo "the labelled picture was not saved" >&2; exit 1; }
cp "$saved" "$out/labelled-picture.png"
echo "wrote $out/labelled-picture.png"

xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers Escape
wait "$gui" || true
gui=""

# A long save: the photo blown up to 24 megapixels with grain, saved as PNG. After a moment
# the progress shows along the bottom edge and in the caption; Esc stops the save.
convert "$pictures/harbour.jpg" -resize '6000x4000!' -attenuate 0.4 +noise Gaussian \
    "$work/big.jpg"
"$work/vellumark" "$work/big.jpg" &
gui=$!
main=$(find_window '^Image size')
xdotool windowactivate --sync "$main"
xdotool windowmove --sync "$main" 40 60
menu_item 3
dialog=$(find_window '^Save Image$')
xdotool type --delay 20 "$work/big.png"
xdotool key Return
find_window '% - Image size' >/dev/null
sleep 1
shoot "$main" progress
xdotool key Escape
settle
[[ ! -e "$work/big.png" ]] || { echo "the stopped save left a file" >&2; exit 1; }
xdotool key --clearmodifiers Escape
wait "$gui" || true
gui=""

# "Label style", from the Menu window's "More...", over a photo larger than the window: the
# title sized to the picture with an outline and a shadow, and a logo shown before it is drawn.
convert "$pictures/harbour.jpg" -resize '2400x1500!' "$work/photo.jpg"
convert -size 300x300 xc:none -fill 'rgba(255,255,255,0.85)' -draw 'circle 150,150 150,10' \
    -fill 'rgb(200,40,40)' -draw 'circle 150,150 150,60' "$work/logo.png"
cat >>"$work/vellumark.ini" <<EOF
Text="Harbour at Evening"
Transparent=1
Decor=2
SizePercent=7
Outline=10
OutlineColor=0
Shadow=8
ShadowColor=0
LogoFile=$work/logo.png
LogoCorner=top-right
LogoX=3%
LogoY=3%
LogoSize=12%
LogoOpacity=90
EOF
"$work/vellumark" "$work/photo.jpg" &
gui=$!
main=$(find_window '^Image size')
xdotool windowactivate --sync "$main"
xdotool windowmove --sync "$main" 40 60
xdotool key --clearmodifiers ctrl+l
settle
read -r x y _ < <(client_area "$main")
xdotool mousemove $((x + 77)) $((y + 40)) mousedown 1
xdotool mousemove $((x + 60)) $((y + 150)) mousemove $((x + 30)) $((y + 200)) mouseup 1
menu_item 7
menu=$(find_window '^Menu$')
xdotool windowmove --sync "$menu" 860 60
settle
read -r x y _ _ < <(client_area "$menu")
xdotool mousemove $((x + 40)) $((y + 381 / 22 * 12 + 381 / 44)) click 1
settle
xdotool mousemove $((x + 128 + 16 + 36)) $((y + 435 + 11)) click 1
style=$(find_window '^Label style$')
xdotool windowmove --sync "$style" 480 60
xdotool mousemove 1200 850
settle
import -window root -crop 880x560+30+30 +repage "$out/label-style.png"
echo "wrote $out/label-style.png"
xdotool windowactivate --sync "$main"
xdotool key --clearmodifiers Escape
wait "$gui" || true
gui=""

# "Label all..." after a run over a folder, as its real-window test leaves it.
if [[ -x "$build/tests/gui/window_tests" ]]; then
    VELLUMARK_LABEL_ALL_SHOT="$out/label-all.png" "$build/tests/gui/window_tests" \
        --gtest_filter='RealLabelAll.RunsOverTheListedPicturesInTheBackground' >/dev/null
    echo "wrote $out/label-all.png"
    VELLUMARK_LABEL_ALL_CHECK_SHOT="$out/label-all-check.png" \
        VELLUMARK_LABEL_ALL_REPORT_SHOT="$out/label-all-report.png" \
        "$build/tests/gui/window_tests" \
        --gtest_filter='RealLabelAll.SubFoldersExistingFilesCheckAndReport' >/dev/null
    echo "wrote $out/label-all-check.png and $out/label-all-report.png"
fi
