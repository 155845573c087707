#!/usr/bin/env bash
# The TeX converter's speed: MB/s of TeX on a document of many formulas (the reference expressions
# of tests/maths/reference, repeated to about 1 MB), the converter alone (bench/maths_lines.cpp,
# -O2) against temml under node on the same formulas; then whole pages, median wall-clock time of
# runs that take turns: a Markdown document of those formulas (display blocks and inline maths in
# prose) with --maths mathml and --maths source in both dialects, and Debian's nodejs documentation
# (no maths) with and without, which must cost nothing more.
#
# Usage: bench/maths.sh [-r RUNS] [--tolvu PATH]   (RUNS default 9)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=9 tolvu=""
read_runs_and_tolvu "$@"

"$root/scripts/setup.sh" time
given_or_built_tolvu
work=$bench_dir/maths
mkdir -p "$work"
g++ -std=c++20 -O2 -DNDEBUG -I"$root/src" "$root/bench/maths_lines.cpp" "$root/src/maths/tex_to_mathml.cpp" \
  -o "$work/maths_lines"

grep -v '^#' "$root/tests/maths/reference/expressions.txt" >"$work/one.txt"
: >"$work/formulas.txt"
while [ "$(stat -c %s "$work/formulas.txt")" -lt 1000000 ]; do cat "$work/one.txt" >>"$work/formulas.txt"; done
{
  echo "# Many formulas"
  while read -r tex; do
    printf '\nThe value $%s$ is shown, and then:\n\n$$\n%s\n$$\n' "$tex" "$tex"
  done <"$work/formulas.txt"
} >"$work/formulas.md"

echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "== the converter alone, $(wc -l <"$work/formulas.txt") formulas, $(stat -c %s "$work/formulas.txt") bytes =="
for round in 1 2 3; do "$work/maths_lines" --time 5 <"$work/formulas.txt"; done
temml=${TOLVU_NPM_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tolvu/npm}/node_modules/temml/dist/temml.mjs
if [ -f "$temml" ] && command -v node >/dev/null; then
  echo "== temml $(node -p "require('$(dirname "$(dirname "$temml")")/package.json').version") under node $(node --version) =="
  for round in 1 2 3; do node "$root/bench/maths_temml.mjs" "$temml" 1 <"$work/formulas.txt"; done
else
  echo "== temml: not installed (tests/maths/reference/run.sh installs it) =="
fi

make_corpus
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
page() {  # page NAME FILE OPTIONS...: the median seconds of RUNS runs
  local name=$1 file=$2
  shift 2
  : >"$work/times.txt"
  for ((k = 0; k < runs; ++k)); do
    run_timed 120 "$work/out.html" "$tolvu" "$@" "$file"
    [ "$status" -eq 0 ] || { echo "maths.sh: $name failed ($status)" >&2; exit 1; }
    seconds "$elapsed_ns" >>"$work/times.txt"
    echo >>"$work/times.txt"
  done
  printf '%-44s %s s  %s KiB  %s bytes\n' "$name" "$(median <"$work/times.txt")" "$rss_kb" "$(stat -c %s "$work/out.html")"
}
echo "== whole pages, median of $runs runs: formulas.md $(stat -c %s "$work/formulas.md") bytes =="
page "formulas.md, tolvu, --maths source" "$work/formulas.md" --maths source
page "formulas.md, tolvu, --maths mathml" "$work/formulas.md" --maths mathml
page "formulas.md, github, --maths source" "$work/formulas.md" --dialect github --maths source
page "formulas.md, github (mathml)" "$work/formulas.md" --dialect github
page "nodejs-docs.md, tolvu" "$large" --maths source
page "nodejs-docs.md, tolvu, --maths mathml" "$large" --maths mathml
page "nodejs-docs.md, github, --maths source" "$large" --dialect github --maths source
page "nodejs-docs.md, github (mathml)" "$large" --dialect github
