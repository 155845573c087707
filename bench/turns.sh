#!/usr/bin/env bash
# Whole-process time of a Release `tolvu` against md4c (bench/md4c_driver.c) on the files of
# bench/peers.sh's corpus, the programs taking turns run by run: on a machine whose speed drifts
# over seconds, hyperfine's runs of one command after another can put a whole program in a slow
# spell, while turns put every program in every spell. For each file (the large, medium, README
# and empty files), `tolvu --body`, the whole page (`tolvu FILE`) and md4c: the median and best
# wall-clock time, the mean processor time and the times over md4c's. (Peak memory is
# bench/peers.sh's: a spawned child's own high-water mark starts at its parent's.)
#
# Usage: bench/turns.sh [-r RUNS] [--tolvu PATH]   (RUNS per file, default 21; the large file gets a third)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=21 tolvu=""
read_runs_and_tolvu "$@"

"$root/scripts/setup.sh" python3 pkg-config gcc libmd4c-dev libmd4c-html0-dev
given_or_built_tolvu
gcc -std=c11 -O2 -Wall -Wextra -Werror "$root/bench/md4c_driver.c" $(pkg-config --cflags --libs md4c-html) \
  -o "$bench_dir/md4c_driver"
make_corpus

echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "$runs runs of each program per file ($(((runs + 2) / 3)) on the large one), taking turns, after a warm-up turn."
echo
python3 - "$runs" "$tolvu" "$bench_dir/md4c_driver" "$large" "$medium" "$readme" "$corpus/empty.md" <<'PYTHON'
import os, statistics, sys, time
runs, tolvu, md4c = int(sys.argv[1]), sys.argv[2], sys.argv[3]
files = {"large": sys.argv[4], "medium": sys.argv[5], "readme": sys.argv[6], "empty": sys.argv[7]}
null = os.open(os.devnull, os.O_WRONLY)
print("| file | program | median | best | CPU (user+sys) | median / md4c | best / md4c |")
print("|---|---|---:|---:|---:|---:|---:|")
for label, path in files.items():
    programs = [("tolvu --body", [tolvu, "--body", path]), ("tolvu (page)", [tolvu, path]),
                ("md4c", [md4c, path])]
    count = (runs + 2) // 3 if label == "large" else runs
    samples = {name: [] for name, _ in programs}
    for turn in range(count + 1):  # the first turn warms the caches
        for name, argv in programs:
            start = time.perf_counter_ns()
            pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            _, status, usage = os.wait4(pid, 0)
            wall = (time.perf_counter_ns() - start) / 1e6
            if status != 0: sys.exit(f"turns.sh: {' '.join(argv)} failed")
            if turn: samples[name].append((wall, (usage.ru_utime + usage.ru_stime) * 1e3))
    base = samples["md4c"]
    for name, _ in programs:
        s = samples[name]
        median, best = statistics.median(x[0] for x in s), min(x[0] for x in s)
        print(f"| {label} | {name} | {median:.2f} ms | {best:.2f} ms | {statistics.mean(x[1] for x in s):.2f} ms"
              f" | {median / statistics.median(x[0] for x in base):.2f}"
              f" | {best / min(x[0] for x in base):.2f} |")
PYTHON
