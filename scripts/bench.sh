#!/usr/bin/env bash
# Runs the benchmarks of a (release) build folder: the scan pace on unanswered attempts and the
# device description lookup with and without reuse of the parsed document.
set -euo pipefail
build="${1:-build/release}"
echo "== Scan pace (741 unanswered attempts at 115200 baud, 17 ms time-out)"
"$build/bench/scan/bench_scan_pace"
echo
echo "== Device description lookups (full-size NPX description)"
"$build/bench/dd/bench_dd_lookup"
