#!/usr/bin/env bash
# Where the time goes, independent of the machine's load: every renderer of bench/peers.sh (and
# an older `tolvu` given with --base) on the large and README files of the corpus, counted under
# callgrind (instructions, and with --cache-sim the simulated first-level and last-level misses)
# and under perf stat (task clock, page faults, context switches: this machine's virtual CPUs
# give no hardware counters). Then the functions of the Release `tolvu --body` on the large file
# with the most instructions of their own, and the share of the phases: decoding the bytes,
# rendering blocks and inline text, writing UTF-8.
#
# Usage: bench/profile.sh [--base TOLVU] [--cache-sim] [--top N]
set -euo pipefail
source "$(dirname "$0")/common.sh"

base="" cache=no top=15
while (($#)); do
  case $1 in
    --base) base=$(realpath "$2"); shift 2 ;;
    --cache-sim) cache=yes; shift ;;
    --top) top=$2; shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "profile.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" valgrind linux-perf python3 pkg-config gcc cmark cmark-gfm pulldown-cmark libmd4c-dev \
  libmd4c-html0-dev
build_tolvu
gcc -std=c11 -O2 -g -Wall -Wextra -Werror "$root/bench/md4c_driver.c" $(pkg-config --cflags --libs md4c-html) \
  -o "$bench_dir/md4c_driver"
gcc -std=c11 -O2 -Wall -Wextra -Werror "$root/bench/from_stdin.c" -o "$bench_dir/from_stdin"
make_corpus
work=$bench_dir/profile
mkdir -p "$work"

declare -A commands=(
  [tolvu]="$bench_dir/tolvu --body"
  [tolvu-page]="$bench_dir/tolvu"
  [md4c]="$bench_dir/md4c_driver"
  [cmark]="cmark"
  [cmark-gfm]="cmark-gfm -e table -e strikethrough -e autolink -e tasklist"
  [pulldown-cmark]="$bench_dir/from_stdin"
)
renderers=(tolvu tolvu-page md4c cmark cmark-gfm pulldown-cmark)
if [ -n "$base" ]; then
  commands[tolvu-base]="$base --body"
  renderers=(tolvu-base "${renderers[@]}")
fi
command_for() {
  if [ "$1" = pulldown-cmark ]; then echo "${commands[$1]} $2 pulldown-cmark -T -S -L"; else echo "${commands[$1]} $2"; fi
}

echo "# Profiles"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')${base:+; base: $base}."
echo
if [ "$cache" = yes ]; then
  echo "| file | renderer | instructions | I/MB | D1 misses | LL misses | task clock | page faults | context switches |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
else
  echo "| file | renderer | instructions | I/MB | task clock | page faults | context switches |"
  echo "|---|---|---:|---:|---:|---:|---:|"
fi
for label in large readme; do
  case $label in large) file=$large ;; readme) file=$readme ;; esac
  bytes=$(stat -c %s "$file")
  for name in "${renderers[@]}"; do
    # shellcheck disable=SC2046
    # pulldown-cmark runs as a child of from_stdin: its own file is the last one written.
    rm -f "$work/$label-$name".out*
    valgrind --tool=callgrind --trace-children=yes --cache-sim=$cache --callgrind-out-file="$work/$label-$name.out.%p" \
      $(command_for "$name" "$file") >/dev/null 2>"$work/$label-$name.log"
    # shellcheck disable=SC2046
    perf stat -x, -e task-clock,page-faults,context-switches -o "$work/$label-$name.perf" \
      $(command_for "$name" "$file") >/dev/null
    mv "$(ls -t "$work/$label-$name".out.* | head -n 1)" "$work/$label-$name.out"
    rm -f "$work/$label-$name".out.*
    python3 - "$label" "$name" "$bytes" "$cache" "$work/$label-$name.out" "$work/$label-$name.perf" <<'PYTHON'
import sys
label, name, size, cache, out, perf = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "yes", sys.argv[5], sys.argv[6]
events, totals = [], []
for line in open(out):
    if line.startswith("events:"): events = line.split()[1:]
    if line.startswith("totals:") or line.startswith("summary:"): totals = [int(x) for x in line.split()[1:]]
count = dict(zip(events, totals))
counters = {}
for line in open(perf):
    fields = line.strip().split(",")
    if len(fields) > 2 and fields[0] and not line.startswith("#"): counters[fields[2]] = float(fields[0])
ir = count.get("Ir", 0)
cells = [label, name, f"{ir / 1e6:.1f} M", f"{ir / (size / 1e6) / 1e6:.1f} M" if size else "-"]
if cache:
    d1 = count.get("D1mr", 0) + count.get("D1mw", 0)
    ll = count.get("DLmr", 0) + count.get("DLmw", 0) + count.get("ILmr", 0)
    cells += [f"{d1 / 1e6:.2f} M", f"{ll / 1e6:.2f} M"]
cells += [f"{counters.get('task-clock', 0):.1f} ms", f"{counters.get('page-faults', 0):.0f}",
          f"{counters.get('context-switches', 0):.0f}"]
print("| " + " | ".join(cells) + " |")
PYTHON
  done
done

echo
echo "## Where \`tolvu --body\` spends its instructions on the large file"
echo
echo "Functions by their own instructions (callgrind_annotate), the top $top:"
echo
echo '```'
# sed, not head: head closing the pipe early fails the pipeline under pipefail and ends the script.
callgrind_annotate --threshold=100 "$work/large-tolvu.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(' |
  grep -v 'PROGRAM TOTALS' | sed -n "1,${top}p" |
  sed -E 's/ \[[^]]*\]$//; s/\(anonymous namespace\):://g; s/tolvu::(MarkdownRenderer::)?//g' | cut -c1-150
echo '```'
echo
echo "Phases, by instructions including what they call:"
echo
echo "| phase | functions | share |"
echo "|---|---|---:|"
callgrind_annotate --inclusive=yes --threshold=100 "$work/large-tolvu.out" 2>/dev/null |
  python3 -c '
import re, sys
rows = []
for line in sys.stdin:
    m = re.match(r"^\s*([0-9,]+) \(\s*[0-9.]+%\)\s+(.*)$", line)
    if m: rows.append((int(m.group(1).replace(",", "")), m.group(2)))
total = next((ir for ir, name in rows if "PROGRAM TOTALS" in name), 0)
if not total: sys.exit()
phases = [
    ("reading, decoding and splitting lines", "LineWindow::read()"),
    ("the block driver, with all it calls", "renderBlocks(tolvu::MarkdownRenderer::LineWindow&"),
    ("inline text", "appendInline("),
    ("links and images", "imagesOrLinks("),
    ("code spans", "codeSpans("),
    ("escaping", "text::appendEscaped("),
    ("UTF-16 to UTF-8", "sendUtf8("),
    ("writing the output", "OutputFile::write("),
]
for label, needle in phases:
    best = max((ir for ir, name in rows if needle in name), default=0)
    name = needle.split(chr(40))[0]
    print(f"| {label} | `{name}` | {100 * best / total:.1f}% |")
'
