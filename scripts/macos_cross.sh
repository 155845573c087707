#!/usr/bin/env bash
# Compiles the library and the one-file program for macOS, arm64 and x86_64, on this Linux machine:
# every source of theirs, with the project's warning flags, against the dependencies' public headers
# only (ICU, toml++ and CLI11 staged from Debian's, the vendored C libraries from third_party/).
# It compiles, it does not link: no macOS ICU is at hand (scripts/macos_deps.sh goes further).
# The compiler is zig's clang with its libc++ and macOS C headers (scripts/macos_toolchain.sh).
# Usage: scripts/macos_cross.sh [arm64|x86_64...]   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" cmake make libicu-dev libtomlplusplus-dev libcli11-dev

zig_root=$("$root/scripts/macos_toolchain.sh")

jobs=${TOLVU_JOBS:-$(nproc)}
architectures=("$@")
((${#architectures[@]})) || architectures=(arm64 x86_64)
for architecture in "${architectures[@]}"; do
  build=$root/build/macos-$architecture
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/macos-$architecture.cmake" \
    -DTOLVU_ZIG_ROOT="$zig_root" -DTOLVU_CROSS_CHECK=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build "$build" -j "$jobs"
  echo "macos cross: the library and the program compile for macOS $architecture"
done
