#!/usr/bin/env bash
# Throughput against peers: a Release `tolvu --body` (and its whole page, and `--dialect github`, beside cmark-gfm with
# the same six extensions: table, strikethrough, autolink, tagfilter, tasklist, footnotes), md4c (md_html, bench/md4c_driver.c against
# Debian's libmd4c-html0-dev), cmark, cmark-gfm (with the GitHub extensions) and pulldown-cmark
# (tables, strike-through and task lists; it reads only standard input, so bench/from_stdin.c
# hands it the file, one exec more) on the same files, in one run: the Markdown documentation that
# Debian's nodejs packages install, joined into one file (about 14 MB), the one file of it closest
# to 100 KB, the API file closest to 5,000 bytes (a README's size), and an empty file (the cost of
# starting the program). Prints a Markdown table of
# the median wall-clock time (hyperfine), MB/s, peak memory (GNU time) and the time over md4c's.
# Everything is built into build/bench; nothing is downloaded but Debian packages.
#
# Usage: bench/peers.sh [-r RUNS]   (RUNS for the large file, default 7; the smaller files get 4x)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=7
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "peers.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" time python3 pkg-config gcc hyperfine cmark cmark-gfm pulldown-cmark libmd4c-dev libmd4c-html0-dev
build_tolvu
gcc -std=c11 -O2 -Wall -Wextra -Werror "$root/bench/md4c_driver.c" $(pkg-config --cflags --libs md4c-html) \
  -o "$bench_dir/md4c_driver"
gcc -std=c11 -O2 -Wall -Wextra -Werror "$root/bench/from_stdin.c" -o "$bench_dir/from_stdin"

# The corpus (bench/common.sh): $large, the nodejs documentation joined, $medium and $readme.
make_corpus

cmark_gfm=(cmark-gfm -e table -e strikethrough -e autolink -e tasklist)
cmark_gfm_all=(cmark-gfm -e table -e strikethrough -e autolink -e tagfilter -e tasklist -e footnotes)
# pulldown-cmark's file goes last, as the others' does: from_stdin takes it first, so its command
# is completed below.
declare -A commands=(
  [tolvu]="$bench_dir/tolvu --body"
  [tolvu-page]="$bench_dir/tolvu"
  [tolvu-github]="$bench_dir/tolvu --body --dialect github"
  [cmark-gfm-all]="${cmark_gfm_all[*]}"
  [md4c]="$bench_dir/md4c_driver"
  [cmark]="cmark"
  [cmark-gfm]="${cmark_gfm[*]}"
  [pulldown-cmark]="$bench_dir/from_stdin"
)
renderers=(tolvu tolvu-page tolvu-github md4c cmark cmark-gfm cmark-gfm-all pulldown-cmark)
# command_for NAME FILE: the command line that renders FILE.
command_for() {
  if [ "$1" = pulldown-cmark ]; then echo "${commands[$1]} $2 pulldown-cmark -T -S -L"; else echo "${commands[$1]} $2"; fi
}

# stat_ms JSON NAME FIELD: from a hyperfine export, one command's median or best (FIELD median or
# min) wall-clock time, or its mean processor time, user and system added (FIELD cpu), in milliseconds.
stat_ms() {
  python3 -c 'import json, sys
for result in json.load(open(sys.argv[1]))["results"]:
    if result["command"] == sys.argv[2]:
        field = sys.argv[3]
        seconds = result[field] if field in ("median", "min") else result["user"] + result["system"]
        print("%.1f" % (seconds * 1000))' "$1" "$2" "$3"
}

echo "# Throughput against peers"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')." \
  "nodejs $(dpkg-query -W -f='${Version}' nodejs 2>/dev/null || echo '?')," \
  "md4c $(dpkg-query -W -f='${Version}' libmd4c0 2>/dev/null || echo '?')," \
  "cmark $(dpkg-query -W -f='${Version}' cmark 2>/dev/null || echo '?')," \
  "cmark-gfm $(dpkg-query -W -f='${Version}' cmark-gfm 2>/dev/null || echo '?')," \
  "pulldown-cmark $(dpkg-query -W -f='${Version}' pulldown-cmark 2>/dev/null || echo '?')."
echo
echo "- large: ${#files[@]} files joined, $(stat -c %s "$large") bytes, $(wc -l <"$large") lines"
echo "- medium: $best, $(stat -c %s "$medium") bytes, $(wc -l <"$medium") lines"
echo "- readme: $small, $(stat -c %s "$readme") bytes, $(wc -l <"$readme") lines"
echo
echo "| file | renderer | median | best | MB/s | CPU (user+sys) | peak RSS | median / md4c | best / md4c |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for label in large medium readme empty; do
  case $label in
    large) file=$large count=$runs ;;
    medium) file=$medium count=$((runs * 4)) ;;
    readme) file=$readme count=$((runs * 4)) ;;
    empty) file=$corpus/empty.md count=$((runs * 4)) ;;
  esac
  arguments=()
  for name in "${renderers[@]}"; do arguments+=(-n "$name" "$(command_for "$name" "$file")"); done
  hyperfine -N --style none --warmup 1 --runs "$count" --export-json "$bench_dir/peers-$label.json" \
    "${arguments[@]}" >/dev/null
  bytes=$(stat -c %s "$file")
  md4c_ms=$(stat_ms "$bench_dir/peers-$label.json" md4c median)
  md4c_best=$(stat_ms "$bench_dir/peers-$label.json" md4c min)
  for name in "${renderers[@]}"; do
    ms=$(stat_ms "$bench_dir/peers-$label.json" "$name" median)
    best=$(stat_ms "$bench_dir/peers-$label.json" "$name" min)
    cpu=$(stat_ms "$bench_dir/peers-$label.json" "$name" cpu)
    # shellcheck disable=SC2046
    run_timed 600 /dev/null $(command_for "$name" "$file")
    awk -v f="$label" -v n="$name" -v ms="$ms" -v best="$best" -v b="$bytes" -v kb="$rss_kb" -v base="$md4c_ms" \
      -v base_best="$md4c_best" -v cpu="$cpu" 'BEGIN {
      speed = b > 0 ? sprintf("%.1f", b / 1e6 / (ms / 1000)) : "-"
      printf "| %s | %s | %.1f ms | %.1f ms | %s | %.1f ms | %.1f MB | %.2f | %.2f |\n", f, n, ms, best, speed, cpu,
        kb / 1024, ms / base, best / base_best }'
  done
done
echo
echo "Runs: $runs on the large file, $((runs * 4)) on the others, one warm-up each" \
  "(hyperfine -N). Best is the fastest run; on a shared machine whose speed drifts while the" \
  "commands run one after another, best over best compares like with like. CPU is the mean" \
  "processor time per run. Peak RSS is GNU time's maximum resident set size, in MiB."
