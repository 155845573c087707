#!/usr/bin/env bash
# The C API in-process against md4c's md_html (bench/capi_throughput.cpp, Google Benchmark): the
# nodejs documentation one file per call, the same joined into one document, and a README-sized
# file, each rendered by both libraries in one process, with a Release build of the library
# (tolvu's body also from two threads at once, in both dialects), and the GitHub dialect beside
# cmark-gfm's library with the same extensions. Prints, per set, the median and best of nine
# repetitions taken in turns, and the throughput over md4c's (over cmark-gfm's for the GitHub
# dialect).
# Usage: bench/capi.sh [--benchmark_filter=REGEX ...]   (arguments go to Google Benchmark)
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" pkg-config libbenchmark-dev libmd4c-dev libmd4c-html0-dev
build_tolvu
cmake --build "$bench_dir" --target tolvu_lib cmark-gfm-extensions cmark-gfm gumbo yaml -j "$(nproc)" >/dev/null
# The GitHub dialect's libraries, compiled from third_party/ beside the library.
gfm=("$bench_dir"/third_party/libtolvu-{cmark-gfm-extensions,cmark-gfm,gumbo,yaml}.a)
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -I"$root/include" \
  -I"$root/third_party/cmark-gfm/src" -I"$root/third_party/cmark-gfm/generated" -I"$root/third_party/cmark-gfm/extensions" \
  "$root/bench/capi_throughput.cpp" \
  "$bench_dir/libtolvu.a" "${gfm[@]}" \
  $(pkg-config --cflags --libs icu-i18n icu-uc md4c-html benchmark) -pthread -ldl \
  -o "$bench_dir/capi_throughput"

make_corpus
pages=$bench_dir/corpus/pages
rm -rf "$pages" && mkdir -p "$pages"
k=0
for file in "${files[@]}"; do
  k=$((k + 1))
  case $file in *.gz) zcat "$file" >"$pages/$k.md" ;; *) cp "$file" "$pages/$k.md" ;; esac
done

echo "# The C API in-process against md4c's md_html"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(date -u '+%Y-%m-%d %H:%M UTC')"
for set in "nodejs docs, one call per file:$pages" "nodejs docs joined:$corpus/nodejs-docs.md" "README:$corpus/readme.md"; do
  label=${set%%:*} path=${set#*:}
  echo
  echo "## $label"
  if [ -d "$path" ]; then
    mapfile -t inputs < <(find "$path" -name '*.md' | sort -V)
  else
    inputs=("$path")
  fi
  # The libraries take turns, repetition by repetition, so that the machine's drifting speed falls
  # on both alike; each repetition runs for at least a second.
  "$bench_dir/capi_throughput" --benchmark_enable_random_interleaving=true --benchmark_repetitions=9 \
    --benchmark_min_time=1 --benchmark_out="$bench_dir/capi.json" --benchmark_out_format=json "$@" "${inputs[@]}" \
    >/dev/null
  python3 - "$bench_dir/capi.json" <<'PYTHON'
import json, statistics, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    if b.get("run_type") == "iteration":
        runs.setdefault(b["run_name"], []).append((b["real_time"], b["bytes_per_second"] / 1e6))
md4c, cmark = runs.get("md4c md_html"), runs.get("cmark-gfm (six extensions)")
print("| benchmark | median | best | MB/s (median) | throughput over md4c's, or cmark-gfm's for the GitHub dialect (median / best) |")
print("|---|---:|---:|---:|---:|")
for name, samples in runs.items():
    times = [t for t, _ in samples]
    ratio = "-"
    peer = cmark if "github" in name else md4c
    if peer:
        base = [t for t, _ in peer]
        ratio = f"{statistics.median(base) / statistics.median(times):.2f} / {min(base) / min(times):.2f}"
    print(f"| {name} | {statistics.median(times):.3f} ms | {min(times):.3f} ms |"
          f" {statistics.median(mb for _, mb in samples):.1f} | {ratio} |")
PYTHON
done
