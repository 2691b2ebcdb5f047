#!/bin/sh
# Installs the build into a scratch prefix and checks the layout a desktop and a packager expect:
# the programs, the pictures in the data folder the window looks in, the desktop entry with its
# icons and metainfo, the man pages and the shell completion.
#   install.sh BUILD_DIR WITH_GUI(0|1)
set -eu
build=$1 gui=$2
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

expected="bin/kvs-scan bin/kvs-sensor-sim
share/man/man1/kvs-scan.1.gz share/man/man1/kvs-sensor-sim.1.gz
share/bash-completion/completions/kvs-scan"
if [ "$gui" = 1 ]; then
  expected="$expected bin/kvs-scanner share/man/man1/kvs-scanner.1.gz
share/kvs-scanner/korvaneSmall1.gif share/kvs-scanner/TaskLeisteIcon.gif
share/kvs-scanner/DeviceScannerIcon.ico
share/applications/com.korvane.DeviceScanner.desktop
share/metainfo/com.korvane.DeviceScanner.metainfo.xml
share/icons/hicolor/16x16/apps/com.korvane.DeviceScanner.png
share/icons/hicolor/32x32/apps/com.korvane.DeviceScanner.png
share/icons/hicolor/48x48/apps/com.korvane.DeviceScanner.png"
fi
failed=0
for file in $expected; do
  [ -f "$prefix/$file" ] || { echo "FAILED: $file is not installed"; failed=1; }
done
for program in kvs-scan kvs-sensor-sim kvs-scanner; do
  if [ -f "$prefix/bin/$program" ] && [ ! -x "$prefix/bin/$program" ]; then
    echo "FAILED: bin/$program is not executable"
    failed=1
  fi
done
# Nothing but programs in bin/ (the pictures used to land there).
extra=$(find "$prefix/bin" -type f ! -name 'kvs-*' | head -n 1)
[ -z "$extra" ] || { echo "FAILED: $extra is not a program"; failed=1; }

# The man page of kvs-scan holds every command's help, its version and the generated sections.
page=$(gzip -dc "$prefix/share/man/man1/kvs-scan.1.gz")
for text in '.SH COMMANDS' 'kvs-scan scan' 'kvs-scan dd catalog' 'kvs-scan restore' \
  'kvs-scan move' 'kvs-scan watch' '--to-address' '--sensor' 'modbus-tcp://' 'access_level' \
  '.SH ENVIRONMENT' 'KVS_SCANNER_SETTINGS' '--timeout-ms'; do
  printf '%s' "$page" | grep -qF -- "$text" || { echo "FAILED: kvs-scan.1 lacks '$text'"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "ok: installed layout under $prefix"
exit $failed
