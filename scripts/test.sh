#!/usr/bin/env bash
# Sets up, builds and runs every test: once plainly (then the design tests again under a
# decimal-comma locale, and the pages in headless Chromium), once under AddressSanitizer and
# UndefinedBehaviorSanitizer, then a fuzz burst.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
jobs=$(nproc)
run() {  # build directory, extra CMake arguments...
  local dir=$1; shift
  cmake -S "$root" -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest -j "$jobs" --output-on-failure)
}
echo "== layout (clang-format) =="
bash "$root/scripts/format_check.sh"
echo "== the macOS extension's Objective-C++, compile-checked against a stand-in header =="
bash "$root/scripts/objc_check.sh"
echo "== the library and program compiled for macOS (arm64, x86_64) =="
bash "$root/scripts/macos_cross.sh"
echo "== plain build =="
run "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== the design tests under a decimal-comma locale (de_DE.UTF-8) =="
if ! locale -a 2>/dev/null | grep -qx 'de_DE.utf8'; then
  "$root/scripts/setup.sh" locales
  localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi
(cd "$root/build/test" && LANG=de_DE.UTF-8 LC_ALL=de_DE.UTF-8 ctest -j "$jobs" --output-on-failure \
  -R '^(Contrast|Palette|Scale|ShownRatio|Grade|CleanedName)\.')
echo "== the pages in a real browser (headless Chromium) =="
bash "$root/scripts/browser_test.sh" "$root/build/test"
echo "== install, consumers, Python example, Debian package =="
bash "$root/scripts/test_install.sh" "$root/build/test"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
echo "== fuzzing: a short burst per target (scripts/fuzz.sh SECONDS for longer) =="
bash "$root/scripts/fuzz.sh" "${TOLVU_FUZZ_SECONDS:-15}"
