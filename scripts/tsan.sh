#!/usr/bin/env bash
# Builds the tests with ThreadSanitizer in build/tsan and runs them: first the concurrent tests
# alone (previews, the C API's and the server's GitHub-dialect renders from many threads), in a
# fresh process where every pattern meets its first use under contention, then the whole suite.
# Any data race fails the run (halt_on_error). Suppressions: tests/tsan.supp.
# Usage: scripts/tsan.sh [GTEST_FILTER]   (the filter limits the second, whole-suite run)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
dir=$root/build/tsan
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
# The program the tests run is linked dynamically: a static-pie program under ThreadSanitizer
# crashes as it starts.
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTOLVU_TESTS=ON -DTOLVU_STATIC_PROGRAM=OFF \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$dir" --target tolvu_tests -j "$(nproc)"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 history_size=4 suppressions=$root/tests/tsan.supp"
echo "== concurrent renders, fresh process =="
"$dir/tolvu_tests" --gtest_filter='ConcurrentPreviews.*:CApi.Threads*:ServeFixture.Concurrent*' --gtest_brief=1
echo "== whole suite =="
"$dir/tolvu_tests" --gtest_filter="${1:-*}" --gtest_brief=1
