#!/usr/bin/env bash
# What --highlight costs, whole process, median wall-clock time of runs that take turns: a page with
# one fenced block, with and without the option (the first highlighted page: the twin's start, the
# plugin and its engine loaded); pages of 10 and 50 blocks (each further block); and Debian's
# nodejs documentation joined into one file and as many pages at once (-o FOLDER), with and without.
# Peak memory (GNU time's %M) of one run of each.
#
# Usage: bench/highlight.sh [-r RUNS] [--tolvu PATH]   (RUNS default 20)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=20 tolvu=""
read_runs_and_tolvu "$@"

"$root/scripts/setup.sh" python3 time
given_or_built_tolvu
work=$bench_dir/highlight
rm -rf "$work" && mkdir -p "$work/docs"
nodejs_docs files
n=0
for file in "${files[@]}"; do
  n=$((n + 1))
  case $file in *.gz) zcat "$file" >"$work/docs/node-$n.md" ;; *) cp "$file" "$work/docs/node-$n.md" ;; esac
  cat "$work/docs/node-$n.md" >>"$work/node-all.md"
  printf '\n\n' >>"$work/node-all.md"
done
fences=$(grep -cE '^\s*```[A-Za-z]' "$work/node-all.md" || true)

echo "$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), $(nproc) cores," \
  "load $(cut -d' ' -f1-3 /proc/loadavg) at the start, $(date -u '+%Y-%m-%d %H:%M UTC');" \
  "$runs runs each, taking turns; nodejs docs: $n files, $(stat -c %s "$work/node-all.md") bytes," \
  "$fences fences with a language."
echo
python3 - "$runs" "$tolvu" "$work" <<'PYTHON'
import glob, os, statistics, subprocess, sys, time
runs, tolvu, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
block = '```js\n// one block\nimport fs from "fs";\nconst size = fs.statSync("a.md").size * 2;\nif (size > 0) console.log(`${size}`);\n```\n\n'
for count in (1, 10, 50):
    with open(f"{work}/blocks-{count}.md", "w") as out:
        out.write("# Code\n\n" + block * count)
docs = sorted(glob.glob(f"{work}/docs/*.md"))
rows = []
for count in (1, 10, 50):
    for option in ([], ["--highlight"]):
        rows.append((f"{count} block{'s' if count > 1 else ''}", option, [tolvu, *option, f"{work}/blocks-{count}.md"]))
for option in ([], ["--highlight"]):
    rows.append(("nodejs docs joined", option, [tolvu, *option, f"{work}/node-all.md"]))
for option in ([], ["--highlight"]):
    rows.append((f"nodejs docs, {len(docs)} pages (-o)", option, [tolvu, *option, "-o", f"{work}/pages", *docs]))
null = os.open(os.devnull, os.O_WRONLY)
samples = {k: [] for k in range(len(rows))}
for turn in range(runs + 2):  # the first two turns warm the caches
    for k, (_, _, argv) in enumerate(rows):
        start = time.perf_counter_ns()
        pid = os.posix_spawn(argv[0], argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status, _ = os.wait4(pid, 0)
        if status != 0: sys.exit(f"highlight.sh: {' '.join(argv)} failed")
        if turn >= 2: samples[k].append((time.perf_counter_ns() - start) / 1e6)
def peak(argv):
    out = subprocess.run(["/usr/bin/time", "-f", "%M", *argv], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                         text=True).stderr.strip().splitlines()[-1]
    return f"{int(out) / 1024:.1f} MB"
print("| page | option | median wall | peak memory |")
print("|---|---|---:|---:|")
medians = []
for k, (label, option, argv) in enumerate(rows):
    medians.append(statistics.median(samples[k]))
    print(f"| {label} | {' '.join(option) or '-'} | {medians[k]:.1f} ms | {peak(argv)} |")
first = medians[1] - medians[0]
further = (medians[5] - medians[1]) / 49
print()
print(f"First highlighted page: +{first:.1f} ms over the plain one; each further block: {further:.2f} ms"
      f" (50 blocks against 1, with the option).")
PYTHON
