#!/bin/sh
# Writes the desktop icons (hicolor theme PNGs) from the window icon, one per size the ICO file
# holds. Run it after changing resources/DeviceScannerIcon.ico and commit the output; the test
# packaging_icons_match checks that they still agree.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
ico="$here/../resources/DeviceScannerIcon.ico"
n=0
for size in $(identify -format '%w\n' "$ico"); do
  # -strip: no time stamps in the files, so that an unchanged icon gives unchanged bytes.
  convert "${ico}[$n]" -strip "$here/icons/${size}x${size}.png"
  n=$((n + 1))
done
ls "$here/icons"
