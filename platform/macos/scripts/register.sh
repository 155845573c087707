#!/bin/sh
# Registers a built Tolvu.app with LaunchServices and the extensions inside it (the preview and
# the thumbnail) with PlugInKit, enables them and resets Quick Look's caches, so that the next
# press of space, and the next icon, in the Finder use them. Launching the app once from
# /Applications registers it too; this is for a build folder and for CI.
# Usage: platform/macos/scripts/register.sh [PATH/Tolvu.app]   (default: build/platform/macos/Tolvu.app)
set -eu
app=${1:-build/platform/macos/Tolvu.app}
lsregister=/System/Library/Frameworks/CoreServices.framework/Frameworks/LaunchServices.framework/Support/lsregister
[ -d "$app" ] || { echo "register: no $app; build the Tolvu target first" >&2; exit 1; }
app=$(cd "$app" && pwd)  # LaunchServices keeps the path it is given
codesign --verify --strict "$app"
"$lsregister" -f -R "$app"
for extension in TolvuPreview:org.tolvu.Tolvu.Preview TolvuThumbnail:org.tolvu.Tolvu.Thumbnail; do
  appex="$app/Contents/PlugIns/${extension%%:*}.appex"
  id=${extension#*:}
  [ -d "$appex" ] || { echo "register: no $appex; build the Tolvu target first" >&2; exit 1; }
  codesign --verify --strict "$appex"
  pluginkit -a "$appex"
  pluginkit -e use -i "$id"
done
qlmanage -r >/dev/null
qlmanage -r cache >/dev/null
pluginkit -m -v -i org.tolvu.Tolvu.Preview
pluginkit -m -v -i org.tolvu.Tolvu.Thumbnail
