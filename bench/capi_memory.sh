#!/usr/bin/env bash
# The memory of one C API call (bench/capi_memory.c), with a Release build of the library: each
# entry point on the nodejs documentation joined (14 MB), the same repeated to 56 MB and 256 MB,
# and hostile documents of bench/hostile.py at tens of MB. Each call runs in a process of its own,
# with its document read into memory first; the figures are the call's peak resident set and peak
# heap above what the process held just before it, over the document's size, and for the string
# call also without the string it returns. The callback entries' output is hashed, not kept.
# Flags: 0 the page; 1 the body; 6 source marks and line numbers; 0x20 an outline; 8 the GitHub
# dialect's page; 9 its body (not on 256 MB and the hostile documents, where its parse tree alone is
# gigabytes).
# With --base DIR, the same calls also run against the library in DIR (the build/bench of another
# commit's checkout, bench/common.sh), and every output is compared with that build's.
# Usage: bench/capi_memory.sh [--base DIR] [--hostile BYTES] [--no-large] [CATEGORY...]
set -euo pipefail
source "$(dirname "$0")/common.sh"

base="" hostile_size=20000000 repeated=1 categories=()
while (($#)); do
  case $1 in
    --base) base=$(realpath "$2"); shift 2 ;;
    --hostile) hostile_size=$2; shift 2 ;;
    --no-large) repeated=0; shift ;;
    -h|--help) print_usage; exit 0 ;;
    *) categories+=("$1"); shift ;;
  esac
done

"$root/scripts/setup.sh" pkg-config
build_tolvu
cmake --build "$bench_dir" --target tolvu_lib cmark-gfm-extensions cmark-gfm gumbo yaml -j "$(nproc)" >/dev/null
# link_against DIR OUT: bench/capi_memory.c linked with the static library and the GitHub dialect's
# libraries built in DIR.
link_against() {
  local dir=$1 out=$2
  # shellcheck disable=SC2046
  g++ "$bench_dir/capi_memory.o" "$dir/libtolvu.a" \
    "$dir"/third_party/libtolvu-{cmark-gfm-extensions,cmark-gfm,gumbo,yaml}.a \
    $(pkg-config --libs icu-i18n icu-uc) -pthread -ldl -o "$out"
}
gcc -std=c11 -O2 -Wall -Wextra -Werror -I"$root/include" -c "$root/bench/capi_memory.c" -o "$bench_dir/capi_memory.o"
link_against "$bench_dir" "$bench_dir/capi_memory"
[ -z "$base" ] || link_against "$base" "$bench_dir/capi_memory_base"

make_corpus
docs=("$corpus/nodejs-docs.md")
if ((repeated)); then
  for times in 4 18; do
    joined=$corpus/docs-x$times.md
    if [ ! -f "$joined" ]; then
      for ((k = 0; k < times; k++)); do cat "$corpus/nodejs-docs.md"; done >"$joined"
    fi
    docs+=("$joined")
  done
fi
hostile_dir=$bench_dir/capi_memory_hostile
rm -rf "$hostile_dir" && mkdir -p "$hostile_dir"
python3 "$root/bench/hostile.py" --size "$hostile_size" --out "$hostile_dir" "${categories[@]}" >/dev/null
rm -f "$hostile_dir"/*.n10.md "$hostile_dir"/*.2n.md

results=$bench_dir/capi_memory.txt
: >"$results"
# measure DOCUMENT LABEL ENTRY FLAGS: one line of results, with the base build's hash beside.
measure() {
  local line base_hash=-
  line=$("$bench_dir/capi_memory" "$3" "$4" "$1")
  [ -z "$base" ] || base_hash=$("$bench_dir/capi_memory_base" "$3" "$4" "$1" | sed 's/.*hash=//')
  echo "$2 $3 $4 $line base_hash=$base_hash" >>"$results"
}
for doc in "${docs[@]}"; do
  label=$(basename "$doc" .md)
  github=(8 9)
  [[ $label == docs-x18 ]] && github=()
  for flags in 0 1 6 0x20 "${github[@]}"; do measure "$doc" "$label" html "$flags"; done
  measure "$doc" "$label" page 0
  for flags in 0 6 0x20 "${github[@]}"; do measure "$doc" "$label" string "$flags"; done
done
for doc in "$hostile_dir"/*.n.md; do
  label=$(basename "$doc" .n.md)
  measure "$doc" "$label" html 0
  measure "$doc" "$label" string 0
done

echo "# The memory of one C API call"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
echo
python3 - "$results" "$base" <<'PYTHON'
import sys
base = sys.argv[2]
print("| document | MB | entry | flags | output / input | peak RSS above, MB | RSS / input | heap / input"
      " | without the string: RSS, heap | output as the base build's |")
print("|---|---:|---|---|---:|---:|---:|---:|---:|---|")
for line in open(sys.argv[1]):
    label, entry, flags, *fields = line.split()
    f = dict(field.split("=", 1) for field in fields)
    size = int(f["input"])
    above_mb = (int(f["rss_peak_kb"]) - int(f["rss_before_kb"])) / 1024
    without = f"{float(f['rss_above_result']):.2f}, {float(f['heap_above_result']):.2f}" if entry == "string" else ""
    same = "-" if not base else ("yes" if f["hash"] == f["base_hash"] else "**no**")
    print(f"| {label} | {size / 1e6:.1f} | {entry} | {flags} | {int(f['output']) / max(size, 1):.2f} |"
          f" {above_mb:.1f} | {float(f['rss_above']):.2f} | {float(f['heap_above']):.2f} | {without} | {same} |")
PYTHON
