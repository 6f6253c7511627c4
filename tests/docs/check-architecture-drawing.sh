#!/usr/bin/env bash
# The architecture drawing stays true to src/: every folder there is a room of the drawing's
# source and of the rendered SVG, and every room the source names still exists.
# Usage: check-architecture-drawing.sh SRC_DIR DOT_FILE SVG_FILE
set -euo pipefail
src=$1
dot_file=$2
svg=$3
failed=0

while IFS= read -r folder; do
    room=${folder#"$src"/}
    if ! grep -qF "href=\"../src/$room/\"" "$dot_file"; then
        echo "src/$room/ is not in the drawing's source $(basename "$dot_file")" >&2
        failed=1
    elif ! grep -qF "href=\"../src/$room/\"" "$svg"; then
        echo "src/$room/ is in the source but not in $(basename "$svg"):" \
            "run scripts/make-architecture-drawing.sh" >&2
        failed=1
    fi
done < <(find "$src" -mindepth 1 -type d | sort)

while IFS= read -r room; do
    [[ -d "$src/$room" ]] || {
        echo "the drawing shows src/$room/, which no longer exists" >&2
        failed=1
    }
done < <(grep -o 'href="\.\./src/[^"]*/"' "$dot_file" | sed 's#^href="\.\./src/##; s#/"$##')

exit "$failed"
