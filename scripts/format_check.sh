#!/usr/bin/env bash
# Checks the layout of every C++ file against .clang-format (clang-format --dry-run -Werror),
# except those that .clang-format-ignore lists. With --fix, reformats them instead.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang-format
cd "$root"
mapfile -t patterns < <(grep -v -e '^#' -e '^[[:space:]]*$' .clang-format-ignore)
files=()
while IFS= read -r file; do
  skip=0
  for pattern in "${patterns[@]}"; do
    # shellcheck disable=SC2053
    [[ $file == $pattern ]] && { skip=1; break; }
  done
  ((skip)) || files+=("$file")
done < <(git ls-files '*.cpp' '*.h' '*.c')
if [ "${1:-}" = --fix ]; then
  clang-format -i "${files[@]}"
else
  clang-format --dry-run -Werror "${files[@]}"
  echo "layout: ${#files[@]} files match .clang-format"
fi
