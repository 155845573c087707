#!/usr/bin/env bash
# Fuzzes every target with libFuzzer under ASan and UBSan for SECONDS each (default 60).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: document inline colour design matchers)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang libclang-rt-14-dev
seconds=${1:-60}; shift || true
targets=("$@"); ((${#targets[@]})) || targets=(document inline colour design matchers)
dir=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DTOLVU_FUZZ=ON \
  -DTOLVU_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null
for target in "${targets[@]}"; do
  work=$dir/corpus-$target; mkdir -p "$work"
  echo "== fuzz_$target for ${seconds}s =="
  "$dir/fuzz_$target" -max_total_time="$seconds" -max_len=65536 -timeout=10 -print_final_stats=1 \
    "$work" "$root/tests/fuzz/corpus/$target" 2>&1 | grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units|==|SUMMARY)' || true
  # A crash leaves crash-* files in the working folder and a non-zero status.
  "$dir/fuzz_$target" -runs=0 "$work" >/dev/null 2>&1
done
