#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing (run as root). The
# highlighting plugin's engine (libkf5syntaxhighlighting-dev, with Qt) is optional for a build by
# hand, but the tests build and check it.
set -euo pipefail
packages=(cmake make g++ lld pkg-config libicu-dev libgtest-dev libcli11-dev libtomlplusplus-dev
  libkf5syntaxhighlighting-dev "$@")
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
fi
