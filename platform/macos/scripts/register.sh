#!/bin/sh
# Registers the preview extension inside a built Tolvu.app, enables it and resets the preview
# cache, so that the next press of space in the Finder uses it. Launching the app once from
# /Applications registers it too; this is for a build folder and for CI.
# Usage: platform/macos/scripts/register.sh [PATH/Tolvu.app]   (default: build/platform/macos/Tolvu.app)
set -eu
app=${1:-build/platform/macos/Tolvu.app}
id=org.tolvu.Tolvu.Preview
appex="$app/Contents/PlugIns/TolvuPreview.appex"
[ -d "$appex" ] || { echo "register: no $appex; build the Tolvu target first" >&2; exit 1; }
codesign --verify --strict "$appex"
codesign --verify --strict "$app"
pluginkit -a "$appex"
pluginkit -e use -i "$id"
qlmanage -r >/dev/null
qlmanage -r cache >/dev/null
pluginkit -m -v -i "$id"
