#!/usr/bin/env bash
# Wide tables in the GitHub dialect: renders each shape of bench/wide_tables.py at widths doubling
# from 1,500 with a Release `tolvu --dialect github --body` and prints a Markdown table of the best
# wall-clock time at each width, the ratio of the last two (about 2 when linear, 4 when quadratic),
# and the input, peak memory and output at the widest. Runs under a second are repeated (RUNS in
# all) and the best is shown; a run that passes the limit is shown as ">LIMIT s" (one killed, by
# the system when memory runs out, as its signal), and the wider ones of its shape are not run.
#
# Usage: bench/wide_tables.sh [-r RUNS] [-t SECONDS] [-w WIDEST] [--tolvu PATH] [SHAPE...]
#   -r RUNS      runs of each document (default 3)
#   -t SECONDS   time limit per run (default 60)
#   -w WIDEST    the widest width (default 48000)
#   --tolvu PATH time this program instead of building one (another commit's, say)
#   SHAPE        only these (bench/wide_tables.py --list shows them all)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=3 limit=60 widest=48000 tolvu="" shapes=()
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -t) limit=$2; shift 2 ;;
    -w) widest=$2; shift 2 ;;
    --tolvu) tolvu=$(realpath "$2"); shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) shapes+=("$1"); shift ;;
  esac
done

"$root/scripts/setup.sh" time python3
given_or_built_tolvu
cap=$(sed -n 's/.*kMaxTableColumns = \([0-9]*\);.*/\1/p' "$root/src/gfm/wide_tables.h")
widths=()
for ((w = 1500; w <= widest; w *= 2)); do widths+=("$w"); done
documents=$bench_dir/wide-tables
mkdir -p "$documents"
mapfile -t names < <(python3 "$root/bench/wide_tables.py" --widths "$(IFS=,; echo "${widths[*]}")" --cap "$cap" \
  --out "$documents" "${shapes[@]}")

echo "# Wide tables: ${tolvu#"$root/"} --dialect github --body"
echo
echo "Widths ${widths[0]} to ${widths[-1]}, the dialect's widest table $cap columns, best of $runs runs, limit ${limit} s;" \
  "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
header="| shape |" rule="|---|"
for w in "${widths[@]}"; do header+=" $w |" rule+="---:|"; done
echo "$header last / previous | input at widest | peak RSS | output |"
echo "$rule---:|---:|---:|---:|"
for name in "${names[@]}"; do
  line="| $name |" previous="" last="" failed="" input="-" rss="-" output="-"
  for w in "${widths[@]}"; do
    if [ -n "$failed" ]; then
      line+=" - |"
      continue
    fi
    file=$documents/$name.$w.md best="" peak=0
    for ((r = 0; r < runs; r++)); do
      run_timed "$limit" "$bench_dir/wide-table.html" "$tolvu" --dialect github --body "$file"
      if ((status != 0)); then
        if ((status == 124)); then
          failed=">$limit s"
        elif ((status > 128)); then
          failed="killed: SIG$(kill -l $((status - 128)) 2>/dev/null || echo $((status - 128)))"
        else
          failed="exit $status"
        fi
        break
      fi
      if [ -z "$best" ] || ((elapsed_ns < best)); then best=$elapsed_ns; fi
      ((rss_kb > peak)) && peak=$rss_kb
      ((elapsed_ns < 1000000000)) || break
    done
    if [ -n "$failed" ]; then
      line+=" $failed |"
      continue
    fi
    previous=$last
    last=$(awk -v ns="$best" 'BEGIN { printf "%.1f", ns / 1e6 }')
    line+=" $last ms |"
    input=$(awk -v b="$(stat -c %s "$file")" 'BEGIN { printf "%.2f MB", b / 1e6 }')
    rss=$(awk -v k="$peak" 'BEGIN { printf "%.1f MB", k / 1024 }')
    output=$(awk -v b="$(stat -c %s "$bench_dir/wide-table.html")" 'BEGIN { printf "%.2f MB", b / 1e6 }')
  done
  ratio="-"
  [ -z "$failed" ] && [ -n "$previous" ] && ratio=$(awk -v a="$previous" -v b="$last" 'BEGIN { printf "%.2f", b / a }')
  echo "$line $ratio | $input | $rss | $output |"
done
echo
python3 "$root/bench/wide_tables.py" --list --widths 1 --cap "$cap" | while IFS=$'\t' read -r name what; do
  echo "- \`$name\`: $what"
done
