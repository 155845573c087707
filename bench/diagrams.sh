#!/usr/bin/env bash
# What drawing Mermaid diagrams costs, whole process, best wall-clock time of RUNS runs of
# `tolvu --body --diagrams svg` against `--diagrams source` (the same page with the diagrams as
# code): flowcharts of 2,000 nodes (a chain, and a graph of 4,000 random edges), one at the limit
# (5,000 nodes, 10,000 edges), a sequence diagram of 5,000 messages, a state diagram of 2,000
# states, and a page of 200 small diagrams. Peak memory (GNU time's %M) of the drawing run.
#
# Usage: bench/diagrams.sh [-r RUNS] [--tolvu PATH]   (RUNS default 5)
set -euo pipefail
source "$(dirname "$0")/common.sh"

runs=5 tolvu=""
read_runs_and_tolvu "$@"

"$root/scripts/setup.sh" python3 time
given_or_built_tolvu
work=$bench_dir/diagrams
mkdir -p "$work"
python3 - "$work" <<'PY'
import random, sys
out = sys.argv[1]
random.seed(31)
def fence(body): return "```mermaid\n" + body + "```\n\n"
def write(name, text):
    with open(f"{out}/{name}.md", "w") as f: f.write(text)
write("chain-2000", fence("graph TD\n" + "".join(f"  n{k} --> n{k+1}\n" for k in range(1999))))
write("random-2000", fence("graph LR\n" + "".join(f"  n{k}[node {k}]\n" for k in range(2000)) +
      "".join(f"  n{random.randrange(2000)} --> n{random.randrange(2000)}\n" for _ in range(4000))))
write("limit-5000", fence("graph TD\n" + "".join(f"  n{k}\n" for k in range(5000)) +
      "".join(f"  n{random.randrange(5000)} -->|e| n{random.randrange(5000)}\n" for _ in range(9999))))
write("sequence-5000", fence("sequenceDiagram\n  autonumber\n" +
      "".join(f"  P{k % 20}->>+P{(k * 7 + 3) % 20}: message {k}\n  P{(k * 7 + 3) % 20}-->>-P{k % 20}: reply\n"
              for k in range(2500))))
write("state-2000", fence("stateDiagram-v2\n  [*] --> s0\n" +
      "".join(f"  s{k} --> s{random.randrange(2000)} : t{k}\n" for k in range(2000))))
write("page-200", "".join(f"## Diagram {k}\n\n" + fence(
      "flowchart LR\n  a[Start] --> b{Choice}\n  b -->|yes| c[Go]\n  b -->|no| d[Stop]\n") for k in range(200)))
PY

echo "| document | bytes | svg (s) | source (s) | svg peak MB | output bytes |"
echo "|---|---:|---:|---:|---:|---:|"
for name in chain-2000 random-2000 limit-5000 sequence-5000 state-2000 page-200; do
  file=$work/$name.md
  best_svg="" best_source=""
  for ((k = 0; k < runs; k++)); do
    run_timed 60 "$work/$name.html" "$tolvu" --body --diagrams svg "$file"
    [ "$status" -eq 0 ] || { echo "$name: tolvu failed ($status)" >&2; exit 1; }
    if [ -z "$best_svg" ] || [ "$elapsed_ns" -lt "$best_svg" ]; then best_svg=$elapsed_ns; fi
    rss=$rss_kb
    run_timed 60 /dev/null "$tolvu" --body --diagrams source "$file"
    if [ -z "$best_source" ] || [ "$elapsed_ns" -lt "$best_source" ]; then best_source=$elapsed_ns; fi
  done
  if grep -q 'class="diagram-note"' "$work/$name.html"; then
    echo "$name: not drawn: $(grep -o 'class="diagram-note">[^<]*' "$work/$name.html" | head -1)" >&2
  fi
  echo "| $name | $(wc -c <"$file") | $(seconds "$best_svg") | $(seconds "$best_source") | $((rss / 1024)) | $(wc -c <"$work/$name.html") |"
done
