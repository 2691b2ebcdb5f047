#!/bin/sh
# The desktop entry and the metainfo as the desktop's own tools read them, the metainfo's newest
# release is the project version, and the theme icons are the window icon's own pictures.
#   desktop-files.sh PACKAGING_DIR VERSION
set -eu
dir=$1 version=$2
id=com.korvane.DeviceScanner
failed=0
fail() { echo "FAILED: $*"; failed=1; }

desktop-file-validate "$dir/$id.desktop" || fail "desktop-file-validate $id.desktop"
appstreamcli validate --no-net "$dir/$id.metainfo.xml" || fail "appstreamcli validate"

grep -qx "Icon=$id" "$dir/$id.desktop" || fail "the desktop entry names another icon than $id"
newest=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$dir/$id.metainfo.xml" | head -n 1)
[ "$newest" = "$version" ] ||
  fail "the metainfo's newest release is '$newest', the project version $version: add a <release>"

# Every picture in the ICO has its PNG, pixel for pixel (packaging/make-icons.sh writes them).
ico="$dir/../resources/DeviceScannerIcon.ico"
n=0
for size in $(identify -format '%w\n' "$ico"); do
  png="$dir/icons/${size}x${size}.png"
  if [ ! -f "$png" ]; then
    fail "no $png for the ${size} px picture of the window icon (run packaging/make-icons.sh)"
  else
    differing=$(compare -metric AE "${ico}[$n]" "$png" null: 2>&1 || true)
    [ "$differing" = 0 ] || fail "$png differs from the window icon in $differing pixels (run packaging/make-icons.sh)"
  fi
  n=$((n + 1))
done
[ "$failed" -eq 0 ] && echo "ok: desktop entry, metainfo and icons"
exit $failed
