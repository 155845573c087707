#!/usr/bin/env bash
# Tolvu as others get it: installs a build into a temporary prefix and builds two programs of
# someone else's against it (one with CMake, one with pkg-config); does the same for a shared
# library build, through which the Python example also renders; then packs the .deb, installs it
# on this machine, renders with the installed program and removes the package again.
# Usage: scripts/test_install.sh [BUILD_DIR]   (a built plain build; default build/test)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build/test}" && pwd)
# pkg-config for the second consumer, python3 for the example, dpkg-dev and file for cpack's
# dependency search (dpkg-shlibdeps).
"$root/scripts/setup.sh" pkg-config python3 dpkg-dev file
jobs=$(nproc)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

check_install() {  # PREFIX NAME: the installed files are in place and both consumers work
  local prefix=$1 name=$2
  for file in bin/tolvu bin/tolvu-serve include/tolvu/tolvu.h share/man/man1/tolvu.1; do
    [ -f "$prefix/$file" ] || { echo "test_install: $name: $file is not installed" >&2; exit 1; }
  done
  local pc libdir
  pc=$(find "$prefix" -name tolvu.pc)
  libdir=$(cd "$(dirname "$pc")/.." && pwd)
  cmake -S "$root/tests/install" -B "$work/$name-cmake" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
  cmake --build "$work/$name-cmake" >/dev/null
  "$work/$name-cmake/consumer"
  # The consumer's flags first: a C program of someone else's, warnings as errors.
  cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$root/tests/install/consumer.c" -o "$work/$name-pkg-config" \
    $(PKG_CONFIG_PATH="$(dirname "$pc")" pkg-config --cflags --libs tolvu)
  LD_LIBRARY_PATH="$libdir" "$work/$name-pkg-config"
}

echo "== install: static library =="
cmake --install "$build" --prefix "$work/static" >/dev/null
check_install "$work/static" static
# A wholly static C program from the static pkg-config line: every library the archive needs, each
# after those that need it (ICU's archives before the C++ runtime). The linker's warning that a
# static program's dlopen needs this C library at run time is expected: the library does not load
# its highlighting plugin in such a program.
if ! cc -std=c11 -Wall -Wextra -Wpedantic -Werror -static "$root/tests/install/consumer.c" -o "$work/static-consumer" \
  $(PKG_CONFIG_PATH="$(dirname "$(find "$work/static" -name tolvu.pc)")" pkg-config --cflags --static --libs tolvu) \
  2>"$work/static.err"; then
  cat "$work/static.err" >&2
  echo "test_install: a static C program does not link from pkg-config --static --libs tolvu" >&2
  exit 1
fi
"$work/static-consumer"
printf '# hi\n' | "$work/static/bin/tolvu" - | grep -q '<h1 id="hi">hi</h1>'
# The GitHub dialect, inside the static program too; no other program for it is installed.
check_github() {  # PROGRAM
  printf '<kbd>x</kbd>\n' | "$1" --dialect github --body - | grep -q '<p><kbd>x</kbd></p>'
}
check_github "$work/static/bin/tolvu"
"$work/static/bin/tolvu" serve --help | grep -- --max-size >/dev/null  # the server program beside it
# The highlighting plugin, found from the installed program's folder.
check_highlight() {  # PROGRAM
  printf '```js\nconst a = 1;\n```\n' | "$1" --highlight --body - 2>"$work/highlight.err" |
    grep -q '<span class="hl-keyword">const</span>'
  [ ! -s "$work/highlight.err" ] || { cat "$work/highlight.err" >&2; exit 1; }
}
check_highlight "$work/static/bin/tolvu"

# Every C++ name the installed library defines lies in the namespace tolvu, so that it links beside
# anyone's code; besides the C API (tolvu_*) there are only the C++ runtime's templates as
# instantiated for it, and the settings parser's inline functions (toml++, header-only: weak).
archive=$(find "$work/static" -name libtolvu.a)
strays=$(nm --defined-only --extern-only "$archive" 2>/dev/null | awk 'NF >= 3 { print $3 }' |
  grep -v -E '^(_ZN5tolvu|_ZNK5tolvu|_ZZN5tolvu|_ZZNK5tolvu|_ZGVZN5tolvu|_ZGVZNK5tolvu|_ZGVN5tolvu|_ZT[ISVT]N5tolvu)' |
  grep -v -E '^(_ZT[ISV]St|_ZNSt|_ZNKSt|_ZSt|_ZZNSt|_ZN9__gnu_cxx|_ZNK9__gnu_cxx|_ZThn|tolvu_|DW\.ref\.)' |
  grep -v -E '^(_ZN4toml|_ZNK4toml|_ZT[ISV]N4toml|_ZZN4toml|_ZZNK4toml|_ZGVZN4toml)' | sort -u || true)
if [ -n "$strays" ]; then
  echo "test_install: libtolvu.a defines names outside the namespace tolvu:" >&2
  echo "$strays" | head -20 >&2
  exit 1
fi
echo "namespace: every C++ name in tolvu::"

echo "== install: shared library, and the Python example =="
shared=$root/build/shared
cmake -S "$root" -B "$shared" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_SHARED_LIBS=ON -DTOLVU_TESTS=OFF >/dev/null
cmake --build "$shared" -j "$jobs" >/dev/null
cmake --install "$shared" --prefix "$work/shared" >/dev/null
check_install "$work/shared" shared
library=$(find "$work/shared" -name libtolvu.so)
# The shared library exports the C API and nothing else: no C++ of its own or of the runtime's
# templates, and so no GNU-unique symbol (nm's type u), which would keep it loaded after dlclose.
exported=$(nm -D --defined-only "$library" | awk '{ print $NF }')
if echo "$exported" | grep -v -q '^tolvu_'; then
  echo "test_install: libtolvu.so exports more than tolvu_*:" >&2
  echo "$exported" | grep -v '^tolvu_' | head -20 >&2
  exit 1
fi
if nm -D "$library" | awk '$(NF - 1) == "u"' | grep -q .; then
  echo "test_install: libtolvu.so has GNU-unique symbols" >&2
  exit 1
fi
echo "exports: $(echo "$exported" | wc -l) symbols, all tolvu_*"
# Loaded, used with every flag on two threads, and unloaded: then it is no longer mapped.
cc -std=c11 -Wall -Wextra -Wpedantic -Werror "$root/tests/install/unload.c" -o "$work/unload" -ldl -pthread
"$work/unload" "$library" 0x1f
printf '# hi\n' | python3 "$root/examples/render_with_ctypes.py" "$library" >"$work/python.html"
grep -q '<title>From Python</title>' "$work/python.html"
grep -q '<h1 id="hi">hi</h1>' "$work/python.html"
grep -q 'id="tolvu-deuteranopia"' "$work/python.html"
# The shared library loads the plugin from the tolvu folder beside it.
PYTHONPATH="$root/examples" python3 -c '
import sys, render_with_ctypes as tolvu
html = tolvu.render(tolvu.load(sys.argv[1]), "```py\nimport os\n```\n", flags=0x0010 | tolvu.FLAG_BODY)
assert "<span class=\"hl-preprocessor\">import</span>" in html, html
' "$library"
echo "python example: ok"

echo "== Debian package =="
(cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >/dev/null)
deb=$(find "$work/deb" -maxdepth 1 -name 'tolvu_*.deb')
plugin_deb=$(find "$work/deb" -maxdepth 1 -name 'tolvu-highlight_*.deb')
dpkg-deb --field "$deb" Package Version Architecture Depends
dpkg-deb --field "$plugin_deb" Package Depends
# The core package does without Qt; only the plugin's package needs it.
if dpkg-deb --field "$deb" Depends | grep -qi qt; then
  echo "test_install: the tolvu package depends on Qt" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' tolvu 2>/dev/null | grep -q "install ok installed"; then
  echo "test_install: a tolvu package is already installed here; not replacing it" >&2
  exit 1
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "test_install: installing the package needs root; only built $deb" >&2
  exit 1
fi
# Other set-up may hold the dpkg lock for a while: wait for it rather than fail.
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 -y -qq "$@" >/dev/null; }
apt_get install "$deb"
trap 'apt_get remove tolvu-highlight tolvu || true; rm -rf "$work"' EXIT
/usr/bin/tolvu --version
/usr/bin/tolvu serve --help >/dev/null
check_github /usr/bin/tolvu
# Without the plugin's package, --highlight says so and renders plain; with it, the code is coloured.
printf '```js\nconst a = 1;\n```\n' | /usr/bin/tolvu --highlight --body - 2>"$work/plain.err" | grep -q '>const a = 1;<'
grep -q 'cannot highlight code' "$work/plain.err"
apt_get install "$plugin_deb"
check_highlight /usr/bin/tolvu
apt_get remove tolvu-highlight
printf '# hi\n\n```palette\nInk #1D1D1F\n```\n' >"$work/hi.md"
/usr/bin/tolvu "$work/hi.md" -o "$work/hi.html"
grep -q '<title>hi</title>' "$work/hi.html"
grep -q 'class="swatch"' "$work/hi.html"
[ -f /usr/share/man/man1/tolvu.1 ] && [ -f /usr/include/tolvu/tolvu.h ]
cc -std=c11 "$root/tests/install/consumer.c" -o "$work/system-consumer" $(pkg-config --cflags --libs tolvu)
"$work/system-consumer"
apt_get remove tolvu
trap 'rm -rf "$work"' EXIT
if [ -e /usr/bin/tolvu ]; then
  echo "test_install: /usr/bin/tolvu is still there after removing the package" >&2
  exit 1
fi
echo "debian package: ok"
