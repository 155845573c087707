#!/usr/bin/env bash
# Fuzzes every target with libFuzzer under ASan and UBSan for SECONDS each (default 60).
# Usage: scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: document inline colour design matchers sanitizer github maths diagrams)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang libclang-rt-14-dev
seconds=${1:-60}; shift || true
targets=("$@"); ((${#targets[@]})) || targets=(document inline colour design matchers sanitizer github maths diagrams)
dir=$root/build/fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSANITIZE=ON -DTOLVU_FUZZ=ON \
  -DTOLVU_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target $(printf 'fuzz_%s ' "${targets[@]}") >/dev/null
failed=0
for target in "${targets[@]}"; do
  work=$dir/corpus-$target; mkdir -p "$work"
  log=$dir/fuzz_$target.log
  echo "== fuzz_$target for ${seconds}s =="
  status=0
  dict=$root/tests/fuzz/$target.dict; options=(); [ -f "$dict" ] && options=(-dict="$dict")
  # A crash, leak, sanitizer report, timeout or property failure stops the run with a non-zero
  # status and leaves the input beside the log (crash-*, leak-*, timeout-*).
  "$dir/fuzz_$target" "${options[@]}" -max_total_time="$seconds" -max_len=65536 -timeout=20 -print_final_stats=1 \
    -artifact_prefix="$dir/fuzz_$target-" "$work" "$root/tests/fuzz/corpus/$target" >"$log" 2>&1 || status=$?
  grep -E '^(#[0-9]+ +DONE|stat::number_of_executed_units)' "$log" || true
  if [ "$status" -ne 0 ]; then
    echo "fuzz_$target FAILED (status $status):"
    # sed, not head: head closing the pipe early would fail it under pipefail and end the script
    # before the other targets had run.
    grep -E 'ERROR|SUMMARY|Test unit written|==[0-9]+==|^[a-z]+_fuzz: ' "$log" | sed -n 1,20p
    failed=1
  fi
done
exit "$failed"
