#!/usr/bin/env bash
# Writes cmake/tolvu.order: the functions that everyday runs of the program reach (an empty file,
# README-sized documents as body and as page, then --version), which the link lays out in that
# order, side by side.
# Code is mapped in 64 KB windows, one page fault each, and a fault is dear on a virtual machine;
# scattered across the 3 MB of code, these functions cost about twice as many windows. Names that
# no longer exist are skipped by the linker, so a stale list only orders less: rerun this after
# large changes, on a Release build.
# Usage: scripts/text_order.sh TOLVU   (a Release build of the program)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
(($# == 1)) || { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 2; }
tolvu=$(realpath "$1")
"$root/scripts/setup.sh" valgrind
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: >"$work/empty.md"
# In order of weight: what an everyday run reaches comes first, so that --version (the full option
# parser) adds its own functions after them rather than among them.
runs=("--body $work/empty.md")
for doc in "$root/README.md" "$root/docs/guide.md"; do runs+=("--body $doc" "$doc"); done
runs+=("--version")
k=0
for arguments in "${runs[@]}"; do
  k=$((k + 1))
  # shellcheck disable=SC2086
  valgrind --tool=callgrind --demangle=no --callgrind-out-file="$work/run-$k" "$tolvu" $arguments >/dev/null 2>&1
done
for ((i = 1; i <= k; i++)); do cat "$work/run-$i"; done | sed -n 's/^c\{0,1\}fn=([0-9]*) \([^ ]*\).*/\1/p' |
  grep -v -e '^0x' -e '^(below' | awk '!seen[$0]++' >"$root/cmake/tolvu.order"
echo "cmake/tolvu.order: $(wc -l <"$root/cmake/tolvu.order") functions"
