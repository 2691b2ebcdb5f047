// The search at both paces on the line-true virtual sensor, against the wire's own floor.
//
//   bench_scan_wire KVS_SCAN DESCRIPTION [ROW...]
//
// The sensor behaves like a real installation: every byte at the baud rate, a 5 ms turnaround,
// a USB converter that holds what it receives for 16 ms, one RS-485 pair on which a request that
// meets an answer garbles it (kvs-sensor-sim --line-timing --half-duplex --converter-latency-ms 16
// --turnaround-ms 5). kvs-scan runs as a user starts it, from program start to end.
//
// Rows (all when none is named; each runs on its own, so they can run side by side):
//   sweep-fast, sweep-spec   the full search with nobody answering (the sensor listens at a
//                            baud rate the search never tries)
//   find-fast, find-spec     the sensor at the first (19200/E/1), the middle (57600/O/247,
//                            number 2964) and the last combination (1200/O/247, number 5928)
//   likely-fast              --order likely --pace fast, the sensor at the last combination
//
// Floors: `wire` is the wire's time of every request made up to the sensor's (its 8 bytes and
// 3.5 characters of silence at each combination's baud rate and parity); `time-outs` is the sum
// of the specified time-outs of the unanswered ones.

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/RunProgram.h"
#include "discovery/SupportFunctions.h"
#include "discovery/WirePace.h"
#include "sim/VirtualSensor.h"

namespace {

using SupportFunctions::Combination;
using SupportFunctions::SearchOrder;
using SupportFunctions::SearchPlan;

constexpr int kExitNotFound = 1;

struct Place {
  const char* name;
  int baudrate;
  char parity;
  int address;
};

std::unique_ptr<Sim::VirtualSensor> lineTrueSensor(const std::string& dd, const Place& place) {
  Sim::Config config;
  config.baudrate = place.baudrate;
  config.parity = place.parity;
  config.address = place.address;
  config.byteorder = 1;
  config.ddFile = dd;
  config.lineTiming = true;
  config.halfDuplex = true;
  config.converterLatency = std::chrono::milliseconds(16);
  config.turnaround = std::chrono::milliseconds(5);
  auto sensor = std::make_unique<Sim::VirtualSensor>(config);
  sensor->start();
  return sensor;
}

// The combinations tried up to and including the sensor's, in the plan's order (all of them when
// the sensor is at no combination of the plan).
std::vector<Combination> triedUpTo(SearchOrder order, const Place& place) {
  SearchPlan plan;
  plan.order = order;
  std::vector<Combination> tried;
  for (const Combination& c : plan.combinations()) {
    tried.push_back(c);
    if (c.baudrate == place.baudrate && c.parity == std::string(1, place.parity) &&
        c.address == place.address)
      break;
  }
  return tried;
}

// `answered`: the last combination tried is the sensor's.
void row(const std::string& scan, const char* pace, double seconds,
         const std::vector<Combination>& tried, bool answered) {
  const double wire = SupportFunctions::wireFloorSeconds(tried);
  double timeouts = 0.0;
  for (const Combination& c : tried) timeouts += c.timeoutSeconds;
  if (answered && !tried.empty()) timeouts -= tried.back().timeoutSeconds;
  if (seconds < 0) {
    std::printf("| %s | %s | failed after %.1f s | %.1f s | %.1f s | |\n", scan.c_str(), pace,
                -seconds, wire, timeouts);
    return;
  }
  // Against a floor of a second or more; a find near the start is matching and detection.
  char ratio[32] = "–";
  if (wire >= 1.0) std::snprintf(ratio, sizeof ratio, "%.2f", seconds / wire);
  std::printf("| %s | %s | %.1f s | %.1f s | %.1f s | %s |\n", scan.c_str(), pace, seconds, wire,
              timeouts, ratio);
  std::fflush(stdout);
}

bool wanted(const std::vector<std::string>& rows, const std::string& name) {
  return rows.empty() || std::find(rows.begin(), rows.end(), name) != rows.end();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KVS_SCAN DESCRIPTION [ROW...]\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string dd = argv[2];
  const std::string folder = dd.substr(0, dd.find_last_of('/'));
  const std::vector<std::string> rows(argv + 3, argv + argc);

  std::printf("| Scan | Pace | Wall time | Wire floor | Time-outs | × wire floor |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const char* pace : {"fast", "spec"}) {
    if (!wanted(rows, std::string("sweep-") + pace)) continue;
    // 230400 baud: a rate the search never tries, so nothing ever answers.
    const Place nowhere{"nobody answers", 230400, 'E', 1};
    const auto sensor = lineTrueSensor(dd, nowhere);
    const double seconds = Bench::timedRun(
        program, {"scan", sensor->devicePath(), "--pace", pace, "--dd-folder", folder},
        kExitNotFound);
    row("full search, nobody answers", pace, seconds, triedUpTo(SearchOrder::Fixed, nowhere),
        false);
  }
  const Place places[] = {{"first (19200/E/1)", 19200, 'E', 1},
                          {"middle (57600/O/247, 2964)", 57600, 'O', 247},
                          {"last (1200/O/247, 5928)", 1200, 'O', 247}};
  for (const char* pace : {"fast", "spec"}) {
    if (!wanted(rows, std::string("find-") + pace)) continue;
    for (const Place& place : places) {
      const auto sensor = lineTrueSensor(dd, place);
      const double seconds = Bench::timedRun(
          program, {"scan", sensor->devicePath(), "--pace", pace, "--dd-folder", folder});
      row(std::string("sensor at the ") + place.name, pace, seconds,
          triedUpTo(SearchOrder::Fixed, place), true);
    }
  }
  if (wanted(rows, "likely-fast")) {
    const Place& last = places[2];
    const auto sensor = lineTrueSensor(dd, last);
    const double seconds =
        Bench::timedRun(program, {"scan", sensor->devicePath(), "--pace", "fast", "--order",
                                  "likely", "--dd-folder", folder});
    row(std::string("--order likely, sensor at the ") + last.name, "fast", seconds,
        triedUpTo(SearchOrder::Likely, last), true);
  }
  return 0;
}
