#!/usr/bin/env bash
# The README's commands fit together: the install commands name the build folder that the first
# command (scripts/render.sh) makes, and that command builds every program that is installed,
# not only tolvu (`tolvu serve` runs tolvu-serve beside it).
# Usage: readme_commands_test.sh SOURCE_DIR
set -euo pipefail
root=$1
render=$root/scripts/render.sh
readme=$root/README.md
failed=0

build=$(sed -nE 's|.*cmake -S "\$root" -B "\$root/([^"]+)".*|\1|p' "$render" | head -1)
[ -n "$build" ] || { echo "cannot find the build folder in $render" >&2; exit 1; }
while read -r folder; do
  if [ "$folder" != "$build" ]; then
    echo "README.md installs from '$folder', but scripts/render.sh builds in '$build'" >&2
    failed=1
  fi
done < <(grep -oE 'cmake --install [^ ]+|cd [^ ]+ && cpack' "$readme" | sed -E 's/^cmake --install //; s/^cd //; s/ && cpack$//; s/`$//')

if grep -E 'cmake --build .*--target' "$render" >/dev/null; then
  # A target list must name every program installed beside tolvu.
  for program in $(sed -nE 's/^install\(TARGETS (.*) RUNTIME.*/\1/p' "$root/cmake/library.cmake"); do
    if ! grep -E "cmake --build .*--target.*\b$program\b" "$render" >/dev/null; then
      echo "scripts/render.sh does not build $program, which is installed and run" >&2
      failed=1
    fi
  done
fi
exit $failed
