#!/usr/bin/env bash
# Many files at once: the Markdown documentation that Debian's nodejs packages install (as
# bench/peers.sh finds it), each file its own page, rendered by a Release `tolvu`
#   - in one batch (`tolvu -o DIR FILE...`, the provider on every core),
#   - in one batch held to a single core (taskset),
#   - one process per file, one after another,
#   - one process per file, as many at once as there are cores (xargs -P).
# Prints a Markdown table of the median and best wall-clock time (hyperfine), files per second,
# MB/s and the peak memory of one run (GNU time). Nothing is downloaded but Debian packages.
#
# Usage: bench/batch.sh [-r RUNS]   (default 10)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=10
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "batch.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" time python3 hyperfine util-linux findutils
build_tolvu

# The corpus: each .md (or .md.gz) file of the nodejs packages, numbered so that files of the
# same name in different folders stay apart.
corpus=$bench_dir/batch-corpus
nodejs_docs sources
rm -rf "$corpus" && mkdir -p "$corpus"
index=0
for file in "${sources[@]}"; do
  name=$(printf '%03d-%s' "$index" "$(basename "${file%.gz}")")
  case $file in *.gz) zcat "$file" >"$corpus/$name" ;; *) cp "$file" "$corpus/$name" ;; esac
  index=$((index + 1))
done
files=("$corpus"/*.md)
bytes=$(cat "${files[@]}" | wc -c)
out=$bench_dir/batch-out
rm -rf "$out" && mkdir -p "$out"
tolvu=$bench_dir/tolvu
cores=$(nproc)

# Each way is a script of its own, so that hyperfine runs it without a shell around it.
printf '#!/bin/sh\nexec %s -o %s %s/*.md\n' "$tolvu" "$out" "$corpus" >"$bench_dir/batch-one.sh"
printf '#!/bin/sh\nexec taskset -c 0 %s -o %s %s/*.md\n' "$tolvu" "$out" "$corpus" >"$bench_dir/batch-core.sh"
printf '#!/bin/sh\nfor f in %s/*.md; do %s -o %s "$f" || exit 1; done\n' "$corpus" "$tolvu" "$out" \
  >"$bench_dir/batch-each.sh"
printf '#!/bin/sh\nfind %s -name "*.md" -print0 | xargs -0 -n 1 -P %s %s -o %s\n' "$corpus" "$cores" "$tolvu" \
  "$out" >"$bench_dir/batch-parallel.sh"
chmod +x "$bench_dir"/batch-*.sh
declare -A commands=(
  ["one batch, all cores"]=$bench_dir/batch-one.sh
  ["one batch, one core"]=$bench_dir/batch-core.sh
  ["a process per file"]=$bench_dir/batch-each.sh
  ["a process per file, $cores at once"]=$bench_dir/batch-parallel.sh
)
ways=("one batch, all cores" "one batch, one core" "a process per file" "a process per file, $cores at once")
arguments=()
for way in "${ways[@]}"; do arguments+=(-n "$way" "${commands[$way]}"); done
hyperfine -N --style none --warmup 1 --runs "$runs" --export-json "$bench_dir/batch.json" "${arguments[@]}" >/dev/null

stat_ms() {  # JSON NAME FIELD (median or min): milliseconds
  python3 -c 'import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    if result["command"] == sys.argv[2]:
        print("%.1f" % (result[sys.argv[3]] * 1000))' "$1" "$2" "$3"
}

echo "# Many files at once"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $cores cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')," \
  "nodejs $(dpkg-query -W -f='${Version}' nodejs 2>/dev/null || echo '?'): ${#files[@]} files, $bytes bytes."
echo
echo "| way | median | best | files/s | MB/s | peak RSS |"
echo "|---|---:|---:|---:|---:|---:|"
for way in "${ways[@]}"; do
  ms=$(stat_ms "$bench_dir/batch.json" "$way" median)
  best=$(stat_ms "$bench_dir/batch.json" "$way" min)
  run_timed 600 /dev/null "${commands[$way]}"
  awk -v w="$way" -v ms="$ms" -v best="$best" -v n="${#files[@]}" -v b="$bytes" -v kb="$rss_kb" 'BEGIN {
    printf "| %s | %.1f ms | %.1f ms | %.0f | %.1f | %.1f MB |\n", w, ms, best, n / (ms / 1000), b / 1e6 / (ms / 1000),
      kb / 1024 }'
done
echo
echo "Runs: $runs each after one warm-up (hyperfine -N). Peak RSS is GNU time's maximum resident set" \
  "of one run: for the batch the one process, for a process per file the largest of them."
