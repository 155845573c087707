#!/usr/bin/env bash
# The static site export (`tolvu -o SITE DIR`) on trees it makes itself, timed as whole runs of a
# Release `tolvu`:
#   - wide: 10,000 pages in 100 folders of 100, each page linking to the next, to another folder
#     and to an image beside it (10,000 pages, 101 indexes, 100 copies);
#   - deep: one page 2,000 folders down (8,000 bytes of path, twice the kernel's limit on one
#     path), linking back to a page at the top and to an image beside it (2,001 indexes);
#   - the same two trees on one core (taskset), which shows the work rather than the cores.
# Each run writes a fresh site. Prints a Markdown table of the median and best wall-clock time and
# the peak memory (GNU time's maximum resident set) of the runs.
#
# Usage: bench/site.sh [-r RUNS] [-d DEPTH]   (defaults 5 and 2000)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=5
depth=2000
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    -d) depth=$2; shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "site.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" time python3 util-linux
build_tolvu

trees=$bench_dir/site-trees
rm -rf "$trees" && mkdir -p "$trees"
# Python walks the deep tree a folder at a time (chdir), so no path it uses is longer than a name.
python3 - "$trees" "$depth" <<'EOF'
import os, sys
trees, depth = sys.argv[1], int(sys.argv[2])
for i in range(100):
    folder = f"{trees}/wide/f{i:02}"
    os.makedirs(folder)
    for j in range(100):
        with open(f"{folder}/p{j:02}.md", "w") as out:
            out.write(f"# Page {j}\n\nOn to [the next](p{(j + 1) % 100:02}.md) or [the first folder](../f00/p00.md).\n\n"
                      "![a dot](dot.png)\n\n" + "A paragraph of *text* with `code` and a [link](#page).\n\n" * 20)
    with open(f"{folder}/dot.png", "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
os.makedirs(f"{trees}/deep")
with open(f"{trees}/deep/top.md", "w") as out:
    out.write("# Top\n")
os.chdir(f"{trees}/deep")
for level in range(depth):
    os.mkdir("dir")
    os.chdir("dir")
with open("page.md", "w") as out:
    out.write("# Deep\n\n[Back to the top](" + "../" * depth + "top.md)\n\n![a dot](dot.png)\n")
with open("dot.png", "wb") as out:
    out.write(b"\x89PNG\r\n\x1a\n")
EOF

# time_runs NAME COMMAND...: RUNS whole runs, each into a fresh SITE (the word SITE in COMMAND).
time_runs() {
  local name=$1 times=() peak=0 site=$bench_dir/site-out
  shift
  for ((run = 0; run < runs; run++)); do
    rm -rf "$site"
    run_timed 600 /dev/null "${@/#SITE/$site}"
    if ((status != 0)); then
      echo "site.sh: $name exited with $status:" >&2
      head -5 "$bench_dir/stderr.txt" >&2
      exit 1
    fi
    times+=("$elapsed_ns")
    ((rss_kb > peak)) && peak=$rss_kb
  done
  rm -rf "$site"
  mapfile -t times < <(printf '%s\n' "${times[@]}" | sort -n)
  printf '| %s | %s | %s | %s |\n' "$name" "$(seconds "${times[$((runs / 2))]}")" "$(seconds "${times[0]}")" \
    "$(awk -v kb="$peak" 'BEGIN { printf "%.1f", kb / 1024 }')"
}

tolvu=$bench_dir/tolvu
echo "tolvu -o SITE DIR, $runs runs each, $(nproc) cores"
echo
echo "| tree | median (s) | best (s) | peak memory (MB) |"
echo "| --- | ---: | ---: | ---: |"
time_runs "10,000 pages in 100 folders" "$tolvu" --no-config -o SITE "$trees/wide"
time_runs "one page $depth folders deep" "$tolvu" --no-config -o SITE "$trees/deep"
time_runs "10,000 pages, one core" taskset -c 0 "$tolvu" --no-config -o SITE "$trees/wide"
time_runs "$depth folders deep, one core" taskset -c 0 "$tolvu" --no-config -o SITE "$trees/deep"
rm -rf "$trees"
