#!/usr/bin/env bash
# Renders docs/architecture.dot to docs/architecture.svg, the drawing docs/architecture.md
# shows. Run it after changing the rooms of src/ or the drawing's source, and commit both.
set -euo pipefail
cd "$(dirname "$0")/.."

command -v dot >/dev/null || {
    echo "Graphviz's dot is missing: apt-get install graphviz" >&2
    exit 1
}
dot -Tsvg docs/architecture.dot -o docs/architecture.svg.tmp
mv docs/architecture.svg.tmp docs/architecture.svg
echo "docs/architecture.svg"
