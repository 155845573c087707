#!/usr/bin/env bash
# The GitHub dialect whole process against cmark-gfm: a Release `tolvu --dialect github --body`
# beside Debian's `cmark-gfm` with the same six extensions (table, strikethrough, autolink,
# tagfilter, tasklist, footnotes), on bench/common.sh's corpus (the nodejs documentation joined,
# about 14 MB; the file nearest 100 KB; a README-sized file; an empty file). The programs take
# turns run by run, as in bench/turns.sh; each row gives the median and best wall-clock time, the
# mean processor time, the median minor page faults and the times over cmark-gfm's. With --base,
# another build's program runs in the same turns (row `base`), for a before and after.
#
# Usage: bench/github.sh [-r RUNS] [--tolvu PATH] [--base PATH]   (RUNS per file, default 21; the large file gets a third)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=21 tolvu="" base=""
while (($#)); do
  case $1 in
    -r) runs=$2; shift 2 ;;
    --tolvu) tolvu=$(realpath "$2"); shift 2 ;;
    --base) base=$(realpath "$2"); shift 2 ;;
    -h|--help) print_usage; exit 0 ;;
    *) echo "github.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

"$root/scripts/setup.sh" python3 cmark-gfm
given_or_built_tolvu
make_corpus

echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "cmark-gfm $(dpkg-query -W -f='${Version}' cmark-gfm 2>/dev/null || echo '?');" \
  "$runs runs of each program per file ($(((runs + 2) / 3)) on the large one), taking turns, after a warm-up turn."
echo
python3 - "$runs" "$tolvu" "$base" "$large" "$medium" "$readme" "$corpus/empty.md" <<'PYTHON'
import os, statistics, sys, time
runs, tolvu, base = int(sys.argv[1]), sys.argv[2], sys.argv[3]
files = {"large": sys.argv[4], "medium": sys.argv[5], "readme": sys.argv[6], "empty": sys.argv[7]}
cmark = ["cmark-gfm"] + [a for e in ("table", "strikethrough", "autolink", "tagfilter", "tasklist", "footnotes")
                         for a in ("-e", e)]
null = os.open(os.devnull, os.O_WRONLY)
print("| file | program | median | best | CPU (user+sys) | minor faults | median / cmark-gfm | best / cmark-gfm |")
print("|---|---|---:|---:|---:|---:|---:|---:|")
for label, path in files.items():
    programs = [("tolvu", [tolvu, "--dialect", "github", "--body", path])]
    if base: programs.append(("base", [base, "--dialect", "github", "--body", path]))
    programs.append(("cmark-gfm", cmark + [path]))
    count = (runs + 2) // 3 if label == "large" else runs
    samples = {name: [] for name, _ in programs}
    for turn in range(count + 1):  # the first turn warms the caches
        for name, argv in programs:
            start = time.perf_counter_ns()
            pid = os.posix_spawnp(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
            _, status, usage = os.wait4(pid, 0)
            wall = (time.perf_counter_ns() - start) / 1e6
            if status != 0: sys.exit(f"github.sh: {' '.join(argv)} failed")
            if turn: samples[name].append((wall, (usage.ru_utime + usage.ru_stime) * 1e3, usage.ru_minflt))
    peer = samples["cmark-gfm"]
    for name, _ in programs:
        s = samples[name]
        median, best = statistics.median(x[0] for x in s), min(x[0] for x in s)
        print(f"| {label} | {name} | {median:.2f} ms | {best:.2f} ms | {statistics.mean(x[1] for x in s):.2f} ms"
              f" | {statistics.median(x[2] for x in s):.0f}"
              f" | {median / statistics.median(x[0] for x in peer):.2f} | {best / min(x[0] for x in peer):.2f} |")
PYTHON
