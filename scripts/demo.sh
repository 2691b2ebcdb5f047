#!/usr/bin/env bash
# Demo of kvs-scan: a virtual NPX sensor at 115200 baud, no parity, address 17, byte order 2 and
# two stop bits (combination 1005 of the full search, about 35 s of real time-outs) is found by the
# full search, then connected to and read.
#
# Usage: scripts/demo.sh <build-dir>. Works without a terminal (plain progress lines); exits 0
# when the sensor was found.
set -euo pipefail

build=${1:?usage: scripts/demo.sh <build-dir>}
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
scan=$build/cli/kvs-scan
sim=$build/sim/kvs-sensor-sim
description=Engine.NPX-K4_V15.00.00.xml

for program in "$scan" "$sim"; do
  [ -x "$program" ] || { echo "demo: $program is missing; build first (make build)" >&2; exit 1; }
done

work=$(mktemp -d)
sim_pid=
cleanup() {
  if [ -n "$sim_pid" ]; then
    kill "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The sensor's family description sits in the scanner's working directory, as a technician's
# downloaded copy would.
cp "$root/tests/fixtures/$description" "$work/"

"$sim" --dd "$work/$description" --address 17 --baud 115200 --parity N --byteorder 2 \
  --stopbits 2 >"$work/sim.out" 2>"$work/sim.err" &
sim_pid=$!
for _ in $(seq 50); do
  [ -s "$work/sim.out" ] && break
  sleep 0.1
done
port=$(head -n 1 "$work/sim.out")
if [ -z "$port" ]; then
  echo "demo: the virtual sensor did not start" >&2
  cat "$work/sim.err" >&2
  exit 1
fi

echo "== Virtual sensor on $port (115200 baud, parity N, address 17, byte order 2, 2 stop bits)"
echo "== kvs-scan scan $port   (full search, real time-outs)"
cd "$work"
status=0
"$scan" scan "$port" | tee "$work/result.txt" || status=$?
if [ "$status" -ne 0 ]; then
  echo "demo: the sensor was not found (exit $status)" >&2
  exit "$status"
fi

field() { sed -n "s/^  $1: *//p" "$work/result.txt" | head -n 1; }
address=$(field Address)
baud=$(field 'Baud rate')
case "$(field Parity)" in Even) parity=E ;; Odd) parity=O ;; *) parity=N ;; esac
stopbits=$(field 'Stop bits')
byteorder=$(field 'Byte order' | cut -d' ' -f1)
link=(--port "$port" --address "$address" --baud "$baud" --parity "$parity"
  --stopbits "$stopbits" --byteorder "$byteorder" --dd "$work/$description")

echo
echo "== kvs-scan connect ${link[*]}"
"$scan" connect "${link[@]}"
echo
echo "== kvs-scan read \"Serial Number\" \"Device Tag\" Float0 Density Temperature"
"$scan" read "${link[@]}" "Serial Number" "Device Tag" Float0 Density Temperature
