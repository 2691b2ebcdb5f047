#!/bin/sh
# Renders the program's pictures with ImageMagick: the window icon (ICO, 16/32/48 px), the
# title-bar icon (GIF) and the logo (GIF). Run it after changing a picture and commit the output.
set -eu
cd "$(dirname "$0")"
BLUE='#025268'
LIGHT='#2E9CB8'
FONT=DejaVu-Sans-Bold

# The mark: a petrol-blue disc, a white K and a light wave under it (a sensor's measuring curve).
mark() {  # size output
  s=$1
  convert -size "${s}x${s}" xc:none \
    -fill "$BLUE" -draw "circle $((s / 2)),$((s / 2)) $((s / 2)),1" \
    -fill white -font "$FONT" -pointsize "$((s * 5 / 8))" -gravity center \
    -annotate +0-$((s / 16)) K \
    -stroke "$LIGHT" -strokewidth "$(((s + 15) / 16))" -fill none \
    -draw "bezier $((s / 5)),$((s * 3 / 4)) $((s * 2 / 5)),$((s * 3 / 5)) $((s * 3 / 5)),$((s * 9 / 10)) $((s * 4 / 5)),$((s * 3 / 4))" \
    "$2"
}

mark 16 /tmp/kvs-icon-16.png
mark 32 /tmp/kvs-icon-32.png
mark 48 /tmp/kvs-icon-48.png
convert /tmp/kvs-icon-16.png /tmp/kvs-icon-32.png /tmp/kvs-icon-48.png DeviceScannerIcon.ico
convert /tmp/kvs-icon-32.png -background none TaskLeisteIcon.gif

# Logo: the mark and the name, on the light window background the theme uses.
mark 36 /tmp/kvs-logo-mark.png
convert -size 150x40 xc:'#EEF3F5' \
  /tmp/kvs-logo-mark.png -geometry +2+2 -composite \
  -fill "$BLUE" -font "$FONT" -pointsize 19 -gravity west -annotate +42+0 KORVANE \
  korvaneSmall1.gif
rm -f /tmp/kvs-icon-16.png /tmp/kvs-icon-32.png /tmp/kvs-icon-48.png /tmp/kvs-logo-mark.png
