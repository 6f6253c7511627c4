#!/usr/bin/env bash
# Formats each man page with every groff warning on; a warning or a missing NAME line fails.
# Usage: check-man-pages.sh GROFF PAGE...
set -euo pipefail
groff=$1
shift
status=0
for page in "$@"; do
    warnings=$(LC_ALL=C.UTF-8 "$groff" -man -Tutf8 -ww -z "$page" 2>&1)
    if [[ -n "$warnings" ]]; then
        echo "$page:" >&2
        echo "$warnings" >&2
        status=1
    fi
    # whatis and apropos read "name \- summary" from the line after .SH NAME.
    name=$(basename "$page" .1)
    if ! sed -n '/^\.SH NAME/{n;p;q}' "$page" | grep -q "^${name//-/\\\\-} \\\\- ."; then
        echo "$page: the NAME line is not \"$name \\- summary\"" >&2
        status=1
    fi
done
exit $status
