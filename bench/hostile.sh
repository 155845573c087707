#!/usr/bin/env bash
# Hostile-input benchmark: renders each category of bench/hostile.py at n/10, n and 2n bytes with a
# Release `tolvu --body` and prints a Markdown table of the times, the ratio of 2n to n (about 2
# when linear, 4 when quadratic) and the peak memory. A run that passes the time limit is killed and
# shown as ">LIMIT s"; a crash shows its signal. Runs under a second are repeated (median of 3).
# The note "slower at n/10" marks a case that is fast at n only because something gave up early
# (ICU's regex engine stops at its backtracking stack limit and reports no match).
#
# Usage: bench/hostile.sh [-n BYTES] [-t SECONDS] [--inline] [CATEGORY...]
#   -n BYTES    size n of the smaller document (default 500000; 2n is the larger)
#   -t SECONDS  time limit per run (default 60)
#   --inline    time the inline renderer alone on every line (build/bench/inline_lines) instead of
#               `tolvu --body`, so that inline constructs are measured even where the block driver
#               would take the line for a block
#   CATEGORY    only these (bench/hostile.py --list shows them all)
set -euo pipefail
source "$(dirname "$0")/common.sh"

size=500000
limit=60
mode=body
categories=()
while (($#)); do
  case $1 in
    -n) size=$2; shift 2 ;;
    -t) limit=$2; shift 2 ;;
    --inline) mode=inline; shift ;;
    -h|--help) sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) categories+=("$1"); shift ;;
  esac
done

"$root/scripts/setup.sh" time python3 pkg-config
build_tolvu
if [ "$mode" = inline ]; then
  build_inline_lines
  command=("$bench_dir/inline_lines")
else
  command=("$bench_dir/tolvu" --body)
fi

documents=$bench_dir/hostile
outputs=$bench_dir/hostile-out
mkdir -p "$outputs"
mapfile -t names < <(python3 "$root/bench/hostile.py" --size "$size" --out "$documents" "${categories[@]}")

# measure FILE: sets time_text, ms (median wall-clock milliseconds, empty on failure), rss_mb, failed.
measure() {
  local file=$1 runs=() run
  rss_mb=0 failed=""
  for run in 1 2 3; do
    run_timed "$limit" "$outputs/$(basename "$file" .md).html" "${command[@]}" "$file"
    rss_mb=$(awk -v a="$rss_mb" -v b="$rss_kb" 'BEGIN { b /= 1024; printf "%.1f", (b > a ? b : a) }')
    if ((status == 124)); then
      failed=">$limit s"
    elif ((status > 128)); then
      failed="crash: SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
    elif ((status != 0)); then
      failed="exit $status"
    fi
    [ -n "$failed" ] && break
    runs+=("$elapsed_ns")
    ((elapsed_ns < 1000000000)) || break  # a slow case needs no repeat to be seen
  done
  if [ -n "$failed" ]; then
    time_text=$failed ms=""
    return
  fi
  ms=$(printf '%s\n' "${runs[@]}" | sort -n | awk '{ a[NR] = $1 } END { printf "%.1f", a[int((NR + 1) / 2)] / 1e6 }')
  time_text="$ms ms"
}

echo "# Hostile inputs: $([ "$mode" = inline ] && echo "inline renderer alone (inline_lines)" || echo "tolvu --body")"
echo
echo "n = $size bytes, limit ${limit} s per run; $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')," \
  "$(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
echo "| category | time at n/10 | time at n | time at 2n | 2n/n | peak RSS n | peak RSS 2n | output 2n | note |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|---|"
for name in "${names[@]}"; do
  measure "$documents/$name.n10.md"
  tenth_text=$time_text tenth_ms=$ms
  measure "$documents/$name.n.md"
  small_text=$time_text small_ms=$ms small_rss="$rss_mb MB"
  if [ -z "$small_ms" ]; then
    large_text="not run" large_ms="" large_rss="-" output="-"
  else
    measure "$documents/$name.2n.md"
    large_text=$time_text large_ms=$ms large_rss="$rss_mb MB"
    output="-"
    [ -z "$large_ms" ] || output=$(awk -v b="$(stat -c %s "$outputs/$name.2n.html")" 'BEGIN { printf "%.2f MB", b / 1048576 }')
  fi
  ratio="-"
  if [ -n "$small_ms" ] && [ -n "$large_ms" ]; then
    ratio=$(awk -v a="$small_ms" -v b="$large_ms" 'BEGIN { printf "%.2f", (a > 0 ? b / a : 0) }')
  fi
  note=""
  if [ -n "$small_ms" ] && { [ -z "$tenth_ms" ] || awk -v a="$tenth_ms" -v b="$small_ms" 'BEGIN { exit !(a > 2 * b + 50) }'; }; then
    note="slower at n/10"
  fi
  echo "| $name | $tenth_text | $small_text | $large_text | $ratio | $small_rss | $large_rss | $output | $note |"
done
