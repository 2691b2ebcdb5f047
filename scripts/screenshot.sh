#!/bin/sh
# Pictures of the scanner's windows: idle, scanning, with a result found by a real scan of the
# virtual sensor, the sensor window on that sensor, and the instructions window. Runs the real
# windows under Xvfb.
#   scripts/screenshot.sh <build-dir>      (make screenshot)
# Writes docs/main-window.png, docs/main-window-scanning.png, docs/main-window-result.png,
# docs/sensor-window-live.png, docs/sensor-window-parameters.png, docs/sensor-window-restore.png
# and docs/instructions-window.png.
set -eu
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "${1:?usage: scripts/screenshot.sh <build-dir>}" && pwd)
SHOTS="$BUILD/app/kvs-scanner-shots"
SIM="$BUILD/sim/kvs-sensor-sim"
DD="$ROOT/tests/fixtures/Engine.RTA05_V2.03.00.xml"
OUT="$ROOT/docs"
for f in "$SHOTS" "$SIM"; do
  [ -x "$f" ] || { echo "missing $f: build first (make build)" >&2; exit 1; }
done

WORK=$(mktemp -d)
PIDS=""
cleanup() {
  for p in $PIDS; do kill "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT INT TERM

# Starts the virtual sensor with the given options, writing to the log $1, in this shell so that
# cleanup knows its process.
start_sim() {
  log=$1
  shift
  "$SIM" "$@" >"$log" 2>&1 &
  PIDS="$PIDS $!"
}
# The pty path of the sensor logging to $1: its first line.
pty_of() {
  i=0
  while [ ! -s "$1" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
  head -n 1 "$1"
}

start_sim "$WORK/sensor.log" --baud 19200 --parity E --address 5 --byteorder 2 --dd "$DD"
start_sim "$WORK/silent.log" --silent
SENSOR=$(pty_of "$WORK/sensor.log")
SILENT=$(pty_of "$WORK/silent.log")
[ -n "$SENSOR" ] && [ -n "$SILENT" ] || { echo "the virtual sensors did not start" >&2; exit 1; }
echo "sensor on $SENSOR, silent line on $SILENT"

cp "$DD" "$WORK/"   # the scan matches its device description in the working folder
mkdir -p "$OUT"
cd "$WORK"
xvfb-run -a -s "-screen 0 1280x1024x24" "$SHOTS" "$OUT" "$SENSOR" "$SILENT"
