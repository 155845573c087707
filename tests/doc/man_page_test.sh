#!/usr/bin/env bash
# The manual page keeps up with the program: every option that `tolvu --help` (and `tolvu serve
# --help`, once there is a subcommand) lists appears in it, and it names the program's version.
# Usage: man_page_test.sh PROGRAM MAN_PAGE
set -euo pipefail
program=$1
page=$2

# Options are the tokens starting with "-" at the start of an indented help line, before the
# description: "  -o, --output PATH   ...", "  --font TEXT:{sans,serif}", "  -h,--help".
options_in_help() {
  sed -nE 's/^[[:space:]]+(-.*)$/\1/p' | sed -E 's/[[:space:]]{2,}.*$//' | tr ',=[' '   ' |
    grep -oE '(^|[[:space:]])--?[A-Za-z0-9][A-Za-z0-9_-]*' | sed -E 's/^[[:space:]]+//' || true
}
help=$("$program" --help)
options=$(printf '%s\n' "$help" | options_in_help | sort -u)
if serve_help=$("$program" serve --help 2>/dev/null); then
  options=$(printf '%s\n%s\n' "$options" "$(printf '%s\n' "$serve_help" | options_in_help)" | sort -u)
fi
for required in --help --version; do
  grep -qx -- "$required" <<<"$options" || { echo "no $required found in the help; cannot check the page" >&2; exit 1; }
done

text=$(sed 's/\\-/-/g' "$page")
missing=0
while read -r option; do
  if ! grep -qE -- "(^|[^A-Za-z0-9_-])${option}([^A-Za-z0-9_-]|$)" <<<"$text"; then
    echo "$page does not describe $option, which the help lists" >&2
    missing=1
  fi
done <<<"$options"

version=$("$program" --version)
if ! grep -qE "^\.TH TOLVU 1 \"[^\"]*\" \"${version}\"" "$page"; then
  echo "$page does not name the version '$version' in its .TH line" >&2
  missing=1
fi
exit $missing
