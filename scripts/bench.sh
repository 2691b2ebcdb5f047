#!/usr/bin/env bash
# Runs the benchmarks of a (release) build folder: the scan pace on unanswered attempts, the
# device description lookup with and without reuse of the parsed document, the CPU share of
# the idle main window, several ports and the likely order, the search and the backup on a
# line-true virtual sensor, and the search at both paces against the wire's floor.
set -euo pipefail
build="${1:-build/release}"
echo "== Scan pace (741 unanswered attempts at 115200 baud, 17 ms time-out)"
"$build/bench/scan/bench_scan_pace"
echo
echo "== Device description lookups (full-size NPX description)"
"$build/bench/dd/bench_dd_lookup"
echo
echo "== Port list refresh (the window's, once every pass): walk against watched list"
"$build/bench/window/bench_port_list"
echo
echo "== Idle main window (kvs-scanner on the offscreen platform, 30 s without input)"
"$build/bench/window/bench_window_idle" "$build/app/kvs-scanner"
echo
echo "== Several ports at once, and the likely order (kvs-scan against virtual sensors)"
"$build/bench/ports/bench_scan_ports" "$build/cli/kvs-scan" "$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/Engine.NPX-K4_V15.00.00.xml"
echo
echo "== Time to find on a line-true virtual sensor (first combination of each baud rate, the last)"
"$build/bench/scan/bench_scan_line_time"
echo
echo "== kvs-scan backup of the full NPX description on a line-true virtual sensor"
"$build/bench/backup/bench_backup_wire"
echo
echo "== One round of watch (the NPX process values) at 9600 baud on a line-true virtual sensor"
"$build/bench/watch/bench_watch_round"
echo
echo "== The search at both paces on the line-true sensor (half duplex, 16 ms converter), against the wire"
"$build/bench/scan/bench_scan_wire" "$build/cli/kvs-scan" "$(cd "$(dirname "$0")/.." && pwd)/tests/fixtures/Engine.NPX-K4_V15.00.00.xml"
