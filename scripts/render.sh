#!/usr/bin/env bash
# Sets up, builds and renders a Markdown file (the shipped showcase when none is given) to a page.
# Usage: scripts/render.sh [FILE.md [OUTPUT.html]]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DTOLVU_TESTS=OFF >/dev/null
# Every program, not only tolvu: `tolvu serve` runs tolvu-serve beside it, and --highlight its twin.
cmake --build "$root/build/release" -j "$(nproc)" >/dev/null
for program in tolvu tolvu-serve; do
  [ -x "$root/build/release/$program" ] || { echo "render.sh: $program was not built" >&2; exit 1; }
done
input=${1:-$root/examples/showcase.md}
name=$(basename "$input"); name=${name%.*}
output=${2:-$root/out/$name.html}
mkdir -p "$(dirname "$output")"
"$root/build/release/tolvu" -o "$output" "$input"
echo "Rendered $input -> $output"
