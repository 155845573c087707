#!/usr/bin/env bash
# Compile-checks the macOS Objective-C++ on Linux, with the project's warning flags: the preview
# and thumbnail extensions, the app and the harnesses, with clang against GNUstep's Foundation and
# stand-in headers for the platform's Quick Look and AppKit declarations (platform/macos/stand-in/,
# which is not the SDK; GNUstep's AppKit headers would bring some 37 packages, Ghostscript among
# them). It compiles, it does not link or run: a syntax or type slip shows before a Mac sees the
# code. GNUstep's runtime has no ARC, so the sources use manual reference counting, as they do on
# the Mac too. The property lists are parsed too (plutil -lint on the Mac).
# Usage: scripts/objc_check.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" clang gobjc++ libgnustep-base-dev libblocksruntime-dev python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
gnustep_include=$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS)
# GNUstep's headers, seeing clang's blocks, ask for libobjc2's blocks header; Debian's runtime is
# GCC's, whose blocks come from libBlocksRuntime (Block.h).
mkdir -p "$work/shim/objc"
printf '#include <Block.h>\n' >"$work/shim/objc/blocks_runtime.h"
# GCC's Objective-C runtime headers (objc/objc.h), which gobjc++ installs.
gcc_include=$(dirname "$(gcc -print-file-name=include/objc/objc.h)")/..
# The warning flags are the ones CMakeLists.txt gives every target, read from it, so the two agree.
read -r -a warnings < <(sed -n 's/^add_compile_options(\(-Wall [^)]*\))$/\1/p' "$root/CMakeLists.txt")
if ((${#warnings[@]} == 0)); then
  echo "objc check: no add_compile_options(-Wall ...) line in CMakeLists.txt" >&2
  exit 1
fi
flags=(-std=c++20 -fobjc-runtime=gcc -fblocks -fobjc-exceptions -fconstant-string-class=NSConstantString
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
  "${warnings[@]}"
  -isystem "$gnustep_include" -isystem "$gcc_include" -isystem "$work/shim"
  -I "$root/platform/macos/Sources/Extension" -I "$root/platform/macos/Sources/Thumbnail"
  -I "$root/platform/macos/stand-in" -I "$root/src" -I "$root/include")
echo "objc check: warnings ${warnings[*]}"
for source in "$root"/platform/macos/Sources/*/*.mm; do
  clang++ -x objective-c++ "${flags[@]}" -c "$source" -o "$work/$(basename "$source").o"
  echo "objc check: $(basename "$source"): ok"
done
for plist in "$root"/platform/macos/Resources/*/*.plist "$root"/platform/macos/Resources/*/*.entitlements; do
  python3 -c 'import plistlib, sys; plistlib.load(open(sys.argv[1], "rb"))' "$plist"
  echo "objc check: ${plist#"$root/"}: a valid property list"
done
