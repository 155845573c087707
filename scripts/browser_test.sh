#!/usr/bin/env bash
# The pages in a real browser: Debian's headless Chromium driven by Selenium runs every
# tests/browser/*_test.py with Debian's python3. Nothing downloads a browser or a driver.
# Usage: scripts/browser_test.sh [BUILD_DIR]   (default build/test; its tolvu is built if missing)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$root/build/test}")
# fonts-texgyre-math: a maths font (OpenType MATH table), so that typeset maths stretches its
# delimiters and radicals as it does on a desktop.
"$root/scripts/setup.sh" chromium chromium-driver python3-selenium python3-pil fonts-texgyre-math
# npm fetches the tests' references once into the user's cache (axe-core), as the toolchain is.
command -v npm >/dev/null || "$root/scripts/setup.sh" npm
if [ ! -x "$build/tolvu" ] || [ ! -x "$build/tolvu-serve" ] || [ ! -x "$build/tolvu_sanitize" ]; then
  cmake -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target tolvu tolvu-serve tolvu_sanitize -j "$(nproc)" >/dev/null
fi
export TOLVU_BINARY=$build/tolvu
export TOLVU_SANITIZE=$build/tolvu_sanitize  # the HTML sanitiser alone, for its attack table
export TOLVU_BROWSER_OUT=$build/browser  # screenshots and PDFs, outside the source tree
cd "$root/tests/browser"
exec /usr/bin/python3 -m unittest discover -p '*_test.py' -v
