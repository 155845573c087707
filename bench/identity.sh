#!/usr/bin/env bash
# Byte identity of two builds of the program: every document below is rendered by BASE and by NEW
# in every mode, and any output that differs is named. Run it after each change that should not
# change a page (a speed-up, a restructuring), with BASE built from the commit before it.
#
# Documents: each Markdown file of Debian's nodejs documentation and all of them joined, every
# hostile document of bench/hostile.py (at -n BYTES, default 100000, with n/10 and 2n), the
# Markdown examples, examples/, the fuzz corpora and a fixed set of random documents made of the
# characters that open and close constructs. Modes: the page, --body, --source-map,
# --line-numbers, both of those, and --body with both; then the GitHub dialect's page, --body,
# --source-map and --body with both. A program beside BASE or NEW that it hands runs to
# (tolvu-github, tolvu-serve) is copied with it. JOBS documents are rendered at once (default: one
# per core).
#
# Usage: bench/identity.sh BASE_TOLVU NEW_TOLVU [-n BYTES] [-j JOBS]
set -euo pipefail
source "$(dirname "$0")/common.sh"

(($# >= 2)) || { print_usage; exit 2; }
base=$(realpath "$1") new=$(realpath "$2")
shift 2
size=100000 jobs=$(nproc)
while (($#)); do
  case $1 in
    -n) size=$2; shift 2 ;;
    -j) jobs=$2; shift 2 ;;
    *) echo "identity.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done

work=$root/build/identity
rm -rf "$work"
mkdir -p "$work/docs"
# Copies, so that a build running meanwhile cannot change what is compared; each in a folder of
# its own, with the programs it hands runs to.
for side in base new; do
  mkdir -p "$work/$side"
  program=${!side}
  cp "$program" "$work/$side/tolvu"
  for twin in tolvu-github tolvu-serve; do
    [ ! -x "$(dirname "$program")/$twin" ] || cp "$(dirname "$program")/$twin" "$work/$side/"
  done
done
base=$work/base/tolvu new=$work/new/tolvu

# nodejs documentation, file by file and joined (as bench/peers.sh joins it).
n=0
while read -r file; do
  n=$((n + 1))
  case $file in *.gz) zcat "$file" >"$work/docs/node-$n.md" ;; *) cp "$file" "$work/docs/node-$n.md" ;; esac
  cat "$work/docs/node-$n.md" >>"$work/docs/node-all.md"
  printf '\n\n' >>"$work/docs/node-all.md"
done < <(list_nodejs_docs)
((n)) || echo "identity.sh: no nodejs documentation installed (apt-get install nodejs-doc); skipped" >&2

python3 "$root/bench/hostile.py" --size "$size" --out "$work/docs" >/dev/null
cp "$root"/tests/markdown/examples/*.md "$root"/examples/*.md "$work/docs/"
for corpus in document inline design matchers sanitizer github; do
  for file in "$root/tests/fuzz/corpus/$corpus"/*; do cp "$file" "$work/docs/fuzz-$corpus-$(basename "$file").md"; done
done
python3 - "$work/docs" <<'EOF'
import random, sys
pieces = ["*", "**", "_", "__", "~~", "`", "``", "$", "$$", "\\", "[", "]", "(", ")", "!", "<", ">", "&",
          '"', "'", "http://a.b/c", "https://x.y", "#", "# ", "- ", "1. ", "> ", "[!NOTE]", "|", "---", "\t",
          "    ", " ", "  ", "\n", "\n\n", "```", "~~~", "=", "a", "word", "é", "😀", "\u001a", "\r\n", "#fff",
          "`#abc`", "`rgb(1 2 3)`", "- [ ] ", "- [x] ", ":", "//", ".", ",", "\u00a0", "\ufeff", "\x00", "\x80",
          "\xff", "```colors\n", "```contrast\n", "```scale\n", "| a | b |\n|---|:-:|\n", "$$\n"]
rng = random.Random(12)
for k in range(120):
    text = "".join(rng.choice(pieces) for _ in range(rng.randint(1, 1500)))
    with open(f"{sys.argv[1]}/random-{k}.md", "w", encoding="utf-8", errors="surrogateescape") as out:
        out.write(text)
EOF

modes=("" "--body" "--source-map" "--line-numbers" "--source-map --line-numbers" "--body --source-map --line-numbers"
  "--dialect github" "--dialect github --body" "--dialect github --source-map"
  "--dialect github --body --source-map --line-numbers")
export base new
check() {  # one document in every mode; prints what differs
  local doc=$1 mode k=0
  for mode in "${modes[@]}"; do
    k=$((k + 1))
    # shellcheck disable=SC2086
    a=$(timeout 60 "$base" $mode "$doc" 2>&1 | sha1sum) || true
    # shellcheck disable=SC2086
    b=$(timeout 60 "$new" $mode "$doc" 2>&1 | sha1sum) || true
    [ "$a" = "$b" ] || echo "DIFFERS: $(basename "$doc") [${mode:-page}]"
  done
}
count=$(find "$work/docs" -type f | wc -l)
find "$work/docs" -type f -print0 |
  xargs -0 -n 1 -P "$jobs" bash -c "$(declare -p modes); $(declare -f check); check \"\$1\"" _ >"$work/differs.txt"
if [ -s "$work/differs.txt" ]; then
  cat "$work/differs.txt"
  echo "identity.sh: $(wc -l <"$work/differs.txt") of $((count * ${#modes[@]})) outputs differ" >&2
  exit 1
fi
echo "identity.sh: $count documents x ${#modes[@]} modes, all byte-identical"
