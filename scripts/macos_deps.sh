#!/usr/bin/env bash
# Goes past scripts/macos_cross.sh: compiles ICU for macOS from its source, with its data, and links
# Mach-O files here: the static library libtolvu.a, the C program tests/install/consumer.c against
# it, and the `tolvu` program, for arm64 and x86_64. They cannot run here; the script checks what
# they are and that they load no library outside /usr/lib and /System.
# ICU's source is Debian's source package of the ICU whose headers the objects compile against
# (apt-get source, from the deb-src twins of this machine's package sources), unpacked once into the
# user's cache folder. It takes some minutes per architecture, so it is not in the test command.
# Usage: scripts/macos_deps.sh [arm64|x86_64...]   (default: both)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh" cmake make dpkg-dev llvm libicu-dev libtomlplusplus-dev libcli11-dev
zig_root=$("$root/scripts/macos_toolchain.sh")
jobs=${TOLVU_JOBS:-$(nproc)}

# ICU's source, of the version installed.
icu_version=$(dpkg-query -W -f='${source:Version}' libicu-dev)
icu_upstream=${icu_version%-*}
icu_source=${XDG_CACHE_HOME:-$HOME/.cache}/tolvu/icu-$icu_upstream
if [ ! -f "$icu_source/source/common/unicode/uvernum.h" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  # The machine's own sources, as source sources, in a list of this run's: nothing of apt's setup
  # changes.
  mkdir -p "$work/lists/partial" "$work/sources"
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$list" ] && sed -n 's/^deb /deb-src /p' "$list" >>"$work/sources/machine.list"
  done
  for list in /etc/apt/sources.list.d/*.sources; do
    [ -f "$list" ] && sed 's/^Types:.*/Types: deb-src/' "$list" >"$work/sources/$(basename "$list")"
  done
  touch "$work/sources/machine.list"
  apt_options=(-o "Dir::Etc::SourceList=$work/sources/machine.list" -o "Dir::Etc::SourceParts=$work/sources"
    -o "Dir::State::Lists=$work/lists" -o "APT::Sandbox::User=root")
  apt-get "${apt_options[@]}" update -qq
  (cd "$work" && apt-get "${apt_options[@]}" source --download-only -qq "icu=$icu_version")
  # apt checked the files against the signed lists; the upstream tarball is ICU's own release.
  mkdir -p "$work/unpacked"
  tar -xzf "$work"/icu_"$icu_upstream".orig.tar.gz -C "$work/unpacked"
  mkdir -p "$(dirname "$icu_source")"
  rm -rf "$icu_source"
  mv "$work/unpacked/icu" "$icu_source"
  rm -rf "$work"
  trap - EXIT
fi

architectures=("$@")
((${#architectures[@]})) || architectures=(arm64 x86_64)
for architecture in "${architectures[@]}"; do
  icu_build=$root/build/macos-icu-$architecture
  cmake -S "$root/cmake/icu" -B "$icu_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/macos-$architecture.cmake" \
    -DTOLVU_ZIG_ROOT="$zig_root" -DICU_SOURCE="$icu_source/source" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$icu_build" -j "$jobs"
  build=$root/build/macos-link-$architecture
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/macos-$architecture.cmake" \
    -DTOLVU_ZIG_ROOT="$zig_root" -DTOLVU_CROSS_CHECK=ON -DTOLVU_CROSS_ICU_LIBRARIES="$icu_build" \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$build" -j "$jobs" --target tolvu_cross tolvu_cross_consumer tolvu_cross_tolvu
  for program in "$build/tolvu_cross_consumer" "$build/tolvu"; do
    file "$program"
    file -b "$program" | grep -q "^Mach-O 64-bit.*executable" || { echo "macos deps: $program is no Mach-O program" >&2; exit 1; }
    # The libraries it loads: the system's only (zig links its libc++ into the program).
    libraries=$(llvm-objdump --macho --dylibs-used "$program" | tail -n +2 | awk '{print $1}')
    echo "macos deps: $(basename "$program") loads: $(paste -sd ' ' <<<"$libraries")"
    if echo "$libraries" | grep -v -E '^(/usr/lib/|/System/)' | grep -q .; then
      echo "macos deps: $program loads a library outside /usr/lib and /System" >&2
      exit 1
    fi
  done
  echo "macos deps: ICU, libtolvu.a, the C consumer and tolvu linked for macOS $architecture"
done
