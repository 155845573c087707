#!/usr/bin/env bash
# The C API in-process against md4c's md_html (bench/capi_throughput.cpp, Google Benchmark): the
# nodejs documentation one file per call, the same joined into one document, and a README-sized
# file, each rendered by both libraries in one process, with a Release build of the library.
# Usage: bench/capi.sh [--benchmark_repetitions=N ...]   (arguments go to Google Benchmark)
set -euo pipefail
source "$(dirname "$0")/common.sh"

"$root/scripts/setup.sh" pkg-config libbenchmark-dev libmd4c-dev libmd4c-html0-dev
build_tolvu
cmake --build "$bench_dir" --target tolvu_lib -j "$(nproc)" >/dev/null
# shellcheck disable=SC2046
g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -I"$root/include" "$root/bench/capi_throughput.cpp" \
  "$bench_dir/libtolvu.a" -lcmark-gfm-extensions -lcmark-gfm \
  $(pkg-config --cflags --libs icu-i18n icu-uc gumbo yaml-0.1 md4c-html benchmark) -pthread -ldl \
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
  "$bench_dir/capi_throughput" "$@" "${inputs[@]}"
done
