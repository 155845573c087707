#!/usr/bin/env bash
# The converter's MathML against temml's, expression by expression (expressions.txt, compared by
# compare.mjs). temml is installed from the npm registry into a cache folder the first time, and
# run under Debian's node.
# Usage: tests/maths/reference/run.sh TOLVU_MATHS_LINES   (the program bench/maths_lines.cpp builds)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lines=$1
# Debian's nodejs and npm, unless a node with its npm is there already (a nodejs package that
# bundles npm conflicts with Debian's npm).
command -v node >/dev/null && command -v npm >/dev/null || "$here/../../../scripts/setup.sh" nodejs npm
cache=${TOLVU_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvu/npm}
temml=$cache/node_modules/temml/dist/temml.mjs
if [ ! -f "$temml" ]; then
  mkdir -p "$cache"
  npm install --prefix "$cache" --no-audit --no-fund --silent temml@0.14.0 >&2
fi
ours=$(mktemp)
trap 'rm -f "$ours"' EXIT
grep -v '^#' "$here/expressions.txt" | "$lines" >"$ours"
node "$here/compare.mjs" "$temml" "$here/expressions.txt" "$ours" "$here/differences.txt"
