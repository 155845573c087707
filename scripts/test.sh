#!/usr/bin/env bash
# Sets up, builds and runs every test: once plainly, once under AddressSanitizer and
# UndefinedBehaviorSanitizer.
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
echo "== plain build =="
run "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== install, consumers, Python example, Debian package =="
bash "$root/scripts/test_install.sh" "$root/build/test"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer =="
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 run "$root/build/sanitize" -DCMAKE_BUILD_TYPE=Debug -DSANITIZE=ON
echo "== fuzzing: a short burst per target (scripts/fuzz.sh SECONDS for longer) =="
bash "$root/scripts/fuzz.sh" "${TOLVU_FUZZ_SECONDS:-15}"
