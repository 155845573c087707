#!/usr/bin/env bash
# `tolvu serve` under hostile loads, with real connections on loopback (bench/serve_loads.py):
# clients that hang up before their answers, one client hogging the render threads, forty slow
# readers of one large page, steady readers near the minimum rate, and idle connections. Builds
# the Release `tolvu` and `tolvu-serve` in build/bench; with --base, runs the same loads against
# another build's `tolvu` (its `tolvu-serve` beside it) too, first; with --cpus, both servers run
# on those processors only (taskset), as on a smaller machine. Prints a Markdown table.
#
# Usage: bench/serve_loads.sh [--base TOLVU] [--cpus LIST]
set -euo pipefail
source "$(dirname "$0")/common.sh"

base= cpus=()
while (($#)); do
  case $1 in
    --base) base=$2; shift 2 ;;
    --cpus) cpus=(--cpus "$2"); shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "serve_loads.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" python3
cmake -S "$root" -B "$bench_dir" -DCMAKE_BUILD_TYPE=Release -DTOLVU_TESTS=OFF >/dev/null
cmake --build "$bench_dir" --target tolvu tolvu-serve -j "$(nproc)" >/dev/null

# The pages: a README-sized one (about 2 ms to make), one of 2.6 MB, one of 18 MB and one of 27 MB.
work=$bench_dir/serve_loads
rm -rf "$work"
mkdir -p "$work"
python3 - "$work" <<'EOF'
import sys
folder = sys.argv[1]
def long(lines):
    return "".join(f"Line {i} with *emphasis* and `code`.\n\n" for i in range(lines))
open(f"{folder}/small.md", "w").write("# A small page\n\n" + "Some *text* and a [link](large.md).\n\n" * 200)
open(f"{folder}/medium.md", "w").write(long(40000))
open(f"{folder}/large.md", "w").write(long(280000))
open(f"{folder}/larger.md", "w").write(long(420000))
EOF
truncate -s 60M "$work/big.bin"

echo "# tolvu serve under hostile loads"
echo
echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC')." \
  "Pages: small.md $(wc -c <"$work/small.md") bytes; large.md $(wc -c <"$work/large.md") bytes" \
  "($("$bench_dir/tolvu" "$work/large.md" | wc -c) as a page); larger.md $(wc -c <"$work/larger.md") bytes" \
  "($("$bench_dir/tolvu" "$work/larger.md" | wc -c) as a page)."
echo
[ ${#cpus[@]} -gt 0 ] && echo "Servers on processors ${cpus[1]} only (taskset)." && echo
echo "| server | load | figure | value |"
echo "|---|---|---|---|"
if [ -n "$base" ]; then
  python3 "$root/bench/serve_loads.py" --tolvu "$base" --folder "$work" --name before "${cpus[@]}"
fi
python3 "$root/bench/serve_loads.py" --tolvu "$bench_dir/tolvu" --folder "$work" --name "tolvu serve" "${cpus[@]}"
