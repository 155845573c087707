# Shared by the benchmark scripts (sourced, not run): the Release build and one timed run.
# shellcheck shell=bash

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# TOLVU_BENCH_COMPILER=clang builds with clang and clang++ instead of the default compilers, in a
# folder of its own (a Mac builds the preview extension with clang).
bench_dir=$root/build/bench${TOLVU_BENCH_COMPILER:+-$TOLVU_BENCH_COMPILER}
compilers=()
case ${TOLVU_BENCH_COMPILER:-} in
  "") ;;
  clang) compilers=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++) ;;
  *) echo "TOLVU_BENCH_COMPILER: only clang is known" >&2; exit 2 ;;
esac

# Configures and builds the Release `tolvu` (and its core library) in build/bench.
build_tolvu() {
  ((${#compilers[@]} == 0)) || "$root/scripts/setup.sh" clang
  cmake -S "$root" -B "$bench_dir" -DCMAKE_BUILD_TYPE=Release -DTOLVU_TESTS=OFF "${compilers[@]}" >/dev/null
  cmake --build "$bench_dir" --target tolvu -j "$(nproc)" >/dev/null
}

# read_runs_and_tolvu ARGUMENT...: -r RUNS and --tolvu PATH into `runs` and `tolvu` (-h prints the
# script's usage), for the scripts that take no other option; any other argument is an error.
read_runs_and_tolvu() {
  while (($#)); do
    case $1 in
      -r) runs=$2; shift 2 ;;
      --tolvu) tolvu=$(realpath "$2"); shift 2 ;;
      -h|--help) print_usage; exit 0 ;;
      *) echo "$(basename "$0"): unknown argument $1" >&2; exit 2 ;;
    esac
  done
}

# given_or_built_tolvu: `tolvu` as given (--tolvu), or else the Release program that build_tolvu
# makes.
given_or_built_tolvu() {
  if [ -z "$tolvu" ]; then
    build_tolvu
    tolvu=$bench_dir/tolvu
  fi
}

# Builds build/bench/inline_lines, the inline renderer alone over every line, against the core
# library that build_tolvu made.
build_inline_lines() {
  local flags
  flags=$(pkg-config --cflags --libs icu-i18n icu-uc)
  # shellcheck disable=SC2086
  g++ -std=c++20 -O2 -DNDEBUG -Wall -Wextra -Werror -I"$root/src" "$root/bench/inline_lines.cpp" \
    "$bench_dir/libtolvu_core.a" $flags -pthread -o "$bench_dir/inline_lines"
}

# run_timed LIMIT OUTPUT COMMAND...: runs COMMAND once with its standard output in OUTPUT, killed
# after LIMIT seconds. Sets elapsed_ns (wall clock), rss_kb (peak resident set of the command,
# GNU time's %M) and status (124: timed out; above 128: killed by signal status-128).
run_timed() {
  local limit=$1 output=$2 start end
  shift 2
  start=$(date +%s%N)
  status=0
  /usr/bin/time -f %M -o "$bench_dir/time.txt" timeout -k 5 "$limit" "$@" >"$output" 2>"$bench_dir/stderr.txt" ||
    status=$?
  end=$(date +%s%N)
  elapsed_ns=$((end - start))
  rss_kb=$(tail -n 1 "$bench_dir/time.txt")
}

# Seconds with three decimals from nanoseconds.
seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

# The script's usage: its opening comment, from the second line to `set -e`.
print_usage() { sed -n '2,/^set -e/p' "$0" | sed '$d; s/^# \{0,1\}//'; }

# Every .md (or compressed .md.gz) file that Debian's nodejs packages install, one per line, in
# path order.
list_nodejs_docs() {
  dpkg -L nodejs nodejs-doc 2>/dev/null | grep -E '\.md(\.gz)?$' | sort -u | while read -r file; do
    [ -f "$file" ] && echo "$file"
  done
}

# nodejs_docs ARRAY: fills the array named ARRAY with list_nodejs_docs, installing nodejs-doc first
# when fewer than 50 are there (Debian may ship the documentation in it); exits when there are none.
nodejs_docs() {
  local -n into=$1
  mapfile -t into < <(list_nodejs_docs)
  if ((${#into[@]} < 50)); then
    "$root/scripts/setup.sh" nodejs nodejs-doc
    mapfile -t into < <(list_nodejs_docs)
  fi
  ((${#into[@]})) || { echo "$(basename "$0"): no Markdown files found in the nodejs packages" >&2; exit 1; }
}

# make_corpus: in $corpus (build/bench/corpus), nodejs-docs.md (every .md or .md.gz file that the
# nodejs packages install, in path order, joined), medium.md (the file nearest 100 kB), readme.md
# (the API page nearest 5 kB) and empty.md. Sets `corpus`, `files`, `best` and `small`.
make_corpus() {
  corpus=$bench_dir/corpus
  mkdir -p "$corpus"
  nodejs_docs files
  large=$corpus/nodejs-docs.md
  medium=$corpus/medium.md
  readme=$corpus/readme.md
  : >"$large"
  best="" best_distance="" small="" small_distance=""
  for file in "${files[@]}"; do
    case $file in *.gz) zcat "$file" >"$corpus/one.md" ;; *) cp "$file" "$corpus/one.md" ;; esac
    cat "$corpus/one.md" >>"$large"
    printf '\n\n' >>"$large"  # a file's last block never runs into the next file's first
    size=$(stat -c %s "$corpus/one.md")
    distance=$(( size > 100000 ? size - 100000 : 100000 - size ))
    if [ -z "$best_distance" ] || ((distance < best_distance)); then
      best=$file best_distance=$distance
      cp "$corpus/one.md" "$medium"
    fi
    distance=$(( size > 5000 ? size - 5000 : 5000 - size ))
    if [[ $file == */api/* ]] && { [ -z "$small_distance" ] || ((distance < small_distance)); }; then
      small=$file small_distance=$distance
      cp "$corpus/one.md" "$readme"
    fi
  done
  rm -f "$corpus/one.md"
  : >"$corpus/empty.md"
}
