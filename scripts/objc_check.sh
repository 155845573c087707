#!/usr/bin/env bash
# Compile-checks the macOS preview extension's Objective-C++ on Linux: clang against GNUstep's
# Foundation and a stand-in header for the platform's preview declarations
# (platform/macos/stand-in/QuickLookStandIn.h, which is not the SDK). It compiles, it does not
# link or run: a syntax or type slip shows before a Mac sees the code. GNUstep's runtime has no
# ARC, so the sources use manual reference counting, as they do on the Mac too.
# The property lists are parsed too (plutil -lint on the Mac). The app (AppKit) is not compiled
# here: GNUstep's AppKit headers would bring some 37 packages (Ghostscript among them).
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
flags=(-std=c++20 -fobjc-runtime=gcc -fblocks -fobjc-exceptions -fconstant-string-class=NSConstantString
  -DGNUSTEP -DGNUSTEP_BASE_LIBRARY=1 -DGNU_RUNTIME=1 -D_NATIVE_OBJC_EXCEPTIONS
  -Wall -Wextra -Wpedantic -Wshadow -Werror
  -isystem "$gnustep_include" -isystem "$gcc_include" -isystem "$work/shim"
  -I "$root/platform/macos/Sources/Extension" -I "$root/platform/macos/Sources/Thumbnail" -I "$root/platform/macos/stand-in" -I "$root/src" -I "$root/include")
for source in "$root"/platform/macos/Sources/*/*.mm; do
  clang++ -x objective-c++ "${flags[@]}" -c "$source" -o "$work/$(basename "$source").o"
  echo "objc check: $(basename "$source"): ok"
done
for plist in "$root"/platform/macos/Resources/*/*.plist "$root"/platform/macos/Resources/*/*.entitlements; do
  python3 -c 'import plistlib, sys; plistlib.load(open(sys.argv[1], "rb"))' "$plist"
  echo "objc check: ${plist#"$root/"}: a valid property list"
done
