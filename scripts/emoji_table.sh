#!/usr/bin/env bash
# Makes src/gfm/emoji/names.inc (the GitHub dialect's emoji shortcodes) and its LICENSE again
# from the npm package gemoji, at the version pinned here. Needs npm and node.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
version=8.1.0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && npm pack --silent "gemoji@$version" >/dev/null && tar xzf "gemoji-$version.tgz")
cp "$work/package/license" "$root/src/gfm/emoji/LICENSE"
node "$root/src/gfm/emoji/generate.mjs" "$work/package" "$root/src/gfm/emoji/names.inc"
