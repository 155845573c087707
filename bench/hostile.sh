#!/usr/bin/env bash
# Hostile-input benchmark: renders each category of bench/hostile.py at n/10, n and 2n bytes with a
# Release `tolvu --body` and prints a Markdown table of the times, the ratio of 2n to n (about 2
# when linear, 4 when quadratic) and the peak memory. A run that passes the time limit is killed and
# shown as ">LIMIT s"; a crash shows its signal. Runs under a second are repeated, three rounds in
# which the sizes take turns, and the best of each size is shown.
# The note "slower at n/10" marks a case that is fast at n only because something gave up early
# (ICU's regex engine stops at its backtracking stack limit and reports no match).
#
# Usage: bench/hostile.sh [-n BYTES] [-t SECONDS] [--inline | --source-map] [--maths] [--diagrams] [CATEGORY...]
#   -n BYTES    size n of the smaller document (default 500000; 2n is the larger)
#   -t SECONDS  time limit per run (default 60)
#   --inline    time the inline renderer alone on every line (build/bench/inline_lines) instead of
#               `tolvu --body`, so that inline constructs are measured even where the block driver
#               would take the line for a block
#   --source-map  `tolvu --body --source-map`: every block and cell also carries its source text
#   --maths     `tolvu --body --maths mathml`: maths is typeset (the maths-* categories)
#   --diagrams  also `--diagrams svg`: Mermaid fences drawn (the mermaid-* categories are for this)
#   CATEGORY    only these (bench/hostile.py --list shows them all)
set -euo pipefail
source "$(dirname "$0")/common.sh"

size=500000
limit=60
mode=body
maths=()
diagrams=0
categories=()
while (($#)); do
  case $1 in
    -n) size=$2; shift 2 ;;
    -t) limit=$2; shift 2 ;;
    --inline) mode=inline; shift ;;
    --source-map) mode=source-map; shift ;;
    --maths) maths=(--maths mathml); shift ;;
    --diagrams) diagrams=1; shift ;;
    -h|--help) print_usage; exit 0 ;;
    *) categories+=("$1"); shift ;;
  esac
done

"$root/scripts/setup.sh" time python3 pkg-config
build_tolvu
if [ "$mode" = inline ]; then
  build_inline_lines
  command=("$bench_dir/inline_lines")
else
  command=("$bench_dir/tolvu" --body "${maths[@]}")
  [ "$mode" = source-map ] && command+=(--source-map)
  ((diagrams)) && command+=(--diagrams svg)
fi

documents=$bench_dir/hostile
outputs=$bench_dir/hostile-out
mkdir -p "$outputs"
mapfile -t names < <(python3 "$root/bench/hostile.py" --size "$size" --out "$documents" "${categories[@]}")

# measure NAME: renders NAME at n/10, n and 2n in up to three rounds, the sizes taking turns, so
# that a drift in the machine's speed falls on all three alike. For each size S (n10, n, 2n) sets
# time_S (text), ms_S (best wall-clock milliseconds, empty on failure), rss_S (MB, the largest) and
# keeps NAME.S.html in the outputs. A size that fails or takes a second or more is not run again;
# 2n is not run when n failed.
measure() {
  local name=$1 round size file
  declare -gA best=() rss=() failure=() done_size=()
  for round in 1 2 3; do
    for size in n10 n 2n; do
      [ -n "${done_size[$size]:-}" ] && continue
      if [ "$size" = 2n ] && [ -n "${failure[n]:-}" ]; then
        failure[2n]="not run" done_size[2n]=1
        continue
      fi
      file=$documents/$name.$size.md
      run_timed "$limit" "$outputs/$name.$size.html" "${command[@]}" "$file"
      rss[$size]=$(awk -v a="${rss[$size]:-0}" -v b="$rss_kb" 'BEGIN { b /= 1024; printf "%.1f", (b > a ? b : a) }')
      if ((status == 124)); then
        failure[$size]=">$limit s"
      elif ((status > 128)); then
        failure[$size]="crash: SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
      elif ((status != 0)); then
        failure[$size]="exit $status"
      fi
      if [ -n "${failure[$size]:-}" ]; then
        done_size[$size]=1
        continue
      fi
      if [ -z "${best[$size]:-}" ] || ((elapsed_ns < best[$size])); then best[$size]=$elapsed_ns; fi
      ((elapsed_ns < 1000000000)) || done_size[$size]=1  # a slow case needs no repeat to be seen
    done
  done
  for size in n10 n 2n; do
    if [ -n "${failure[$size]:-}" ]; then
      printf -v "time_$size" '%s' "${failure[$size]}"
      printf -v "ms_$size" '%s' ""
    else
      printf -v "ms_$size" '%s' "$(awk -v ns="${best[$size]}" 'BEGIN { printf "%.1f", ns / 1e6 }')"
      local value="ms_$size"
      printf -v "time_$size" '%s ms' "${!value}"
    fi
    printf -v "rss_$size" '%s' "${rss[$size]:-0}"
  done
}

echo "# Hostile inputs: $([ "$mode" = inline ] && echo "inline renderer alone (inline_lines)" || echo "${command[*]#"$bench_dir/"}")"
echo
echo "n = $size bytes, limit ${limit} s per run; $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| category | time at n/10 | time at n | time at 2n | 2n/n | peak RSS n | peak RSS 2n | output 2n | note |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
for name in "${names[@]}"; do
  measure "$name"
  # shellcheck disable=SC2154  # set by measure through printf -v
  tenth_ms=$ms_n10 small_ms=$ms_n large_ms=$ms_2n
  output="-"
  [ -z "$large_ms" ] || output=$(awk -v b="$(stat -c %s "$outputs/$name.2n.html")" 'BEGIN { printf "%.2f MB", b / 1048576 }')
  large_rss="$rss_2n MB"
  [ -n "$small_ms" ] || large_rss="-"
  ratio="-"
  if [ -n "$small_ms" ] && [ -n "$large_ms" ]; then
    ratio=$(awk -v a="$small_ms" -v b="$large_ms" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')
  fi
  note=""
  if [ -n "$small_ms" ] && { [ -z "$tenth_ms" ] || awk -v a="$tenth_ms" -v b="$small_ms" 'BEGIN { exit !(a > 2 * b + 50) }'; }; then
    note="slower at n/10"
  fi
  echo "| $name | $time_n10 | $time_n | $time_2n | $ratio | $rss_n MB | $large_rss | $output | $note |"
done
