#!/usr/bin/env bash
# Start-up and small files: a Release `tolvu` against md4c (bench/md4c_driver.c) on `--version`, an
# empty file and a README-sized file (the nodejs API file closest to 5,000 bytes, as bench/peers.sh
# picks it), plus `tolvu FILE` (the whole page). The commands take turns run by run, so that a
# machine whose speed drifts slows them alike; each row gives the median wall-clock time, the mean
# processor time (user + system), the median count of minor page faults and, unless --no-callgrind,
# the instructions of one whole run under callgrind (independent of load).
#
# Usage: bench/startup.sh [-r RUNS] [--no-callgrind] [--tolvu PATH]   (RUNS default 200)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=200 callgrind=1 tolvu=""
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    --no-callgrind) callgrind=0; shift ;;
    --tolvu) tolvu=$(realpath "$2"); shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "startup.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" python3 pkg-config gcc valgrind libmd4c-dev libmd4c-html0-dev
given_or_built_tolvu
mkdir -p "$bench_dir/startup"
work=$bench_dir/startup
gcc -std=c11 -O2 -Wall -Wextra -Werror "$root/bench/md4c_driver.c" $(pkg-config --cflags --libs md4c-html) \
  -o "$work/md4c_driver"
nodejs_docs files
readme="" best=""
for file in "${files[@]}"; do
  [[ $file == */api/* ]] || continue
  case $file in *.gz) size=$(zcat "$file" | wc -c) ;; *) size=$(stat -c %s "$file") ;; esac
  distance=$((size > 5000 ? size - 5000 : 5000 - size))
  if [ -z "$best" ] || ((distance < best)); then best=$distance readme=$file; fi
done
case $readme in *.gz) zcat "$readme" >"$work/readme.md" ;; *) cp "$readme" "$work/readme.md" ;; esac
: >"$work/empty.md"

echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "readme: $readme, $(stat -c %s "$work/readme.md") bytes; $runs runs each, taking turns."
echo
python3 - "$runs" "$callgrind" "$tolvu" "$work" <<'PYTHON'
import os, statistics, subprocess, sys, time
runs, callgrind, tolvu, work = int(sys.argv[1]), sys.argv[2] == "1", sys.argv[3], sys.argv[4]
md4c = f"{work}/md4c_driver"
rows = [
    ("--version", "tolvu", [tolvu, "--version"]),
    ("empty", "tolvu", [tolvu, "--body", f"{work}/empty.md"]),
    ("empty", "md4c", [md4c, f"{work}/empty.md"]),
    ("readme", "tolvu", [tolvu, "--body", f"{work}/readme.md"]),
    ("readme", "md4c", [md4c, f"{work}/readme.md"]),
    ("readme, whole page", "tolvu", [tolvu, f"{work}/readme.md"]),
]
null = os.open(os.devnull, os.O_WRONLY)
samples = {k: [] for k in range(len(rows))}
for turn in range(runs + 3):  # the first three turns warm the caches
    for k, (_, _, argv) in enumerate(rows):
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status, usage = os.wait4(pid, 0)
        wall = (time.perf_counter_ns() - start) / 1e6
        if status != 0: sys.exit(f"startup.sh: {' '.join(argv)} failed")
        if turn >= 3: samples[k].append((wall, (usage.ru_utime + usage.ru_stime) * 1e3, usage.ru_minflt))
def instructions(argv):
    if not callgrind: return "-"
    out = subprocess.run(["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"] + argv,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    for line in out.splitlines():
        if "Collected" in line: return f"{int(line.split()[-1]) / 1e6:.3f} M"
    return "?"
print("| run | program | median wall | CPU (user+sys) | minor faults | instructions |")
print("|---|---|---:|---:|---:|---:|")
for k, (label, name, argv) in enumerate(rows):
    s = samples[k]
    print(f"| {label} | {name} | {statistics.median(x[0] for x in s):.2f} ms | {statistics.mean(x[1] for x in s):.2f} ms"
          f" | {statistics.median(x[2] for x in s):.0f} | {instructions(argv)} |")
PYTHON
