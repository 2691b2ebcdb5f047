// How long `kvs-scan scan` takes on several ports at once, and how soon the likely order finds a
// sensor that still has its initial settings. Runs the real program against virtual sensors on
// pseudo-terminals, with the real time-outs.
//
//   bench_scan_ports KVS_SCAN DESCRIPTION
//
// - One port against four: each port holds a sensor at the last combination of the 19200 baud
//   plan (odd parity, address 247), so every port's search runs its whole plan (741 attempts with
//   the 40 ms time-out) before it finds its sensor. Four ports searched at once should take about
//   as long as one (goal: within 1.25 times).
// - The likely order against the fixed one, for a sensor at 19200 baud, even parity, address 247:
//   the likely order tries that combination first (goal: under 1 s); the fixed order reaches it
//   after 246 unanswered attempts.

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/RunProgram.h"
#include "sim/VirtualSensor.h"

namespace {

std::unique_ptr<Sim::VirtualSensor> sensorAt(const std::string& dd, char parity, int address) {
  Sim::Config config;
  config.baudrate = 19200;
  config.parity = parity;
  config.address = address;
  config.byteorder = 1;
  config.ddFile = dd;
  auto sensor = std::make_unique<Sim::VirtualSensor>(config);
  sensor->start();
  return sensor;
}

void row(const char* what, double seconds, const std::string& note) {
  if (seconds < 0) {
    std::printf("| %s | failed after %.2f s | |\n", what, -seconds);
  } else {
    std::printf("| %s | %.2f s | %s |\n", what, seconds, note.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s KVS_SCAN DESCRIPTION\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string dd = argv[2];
  const std::string folder = dd.substr(0, dd.find_last_of('/'));
  const std::vector<std::string> plan{"--baud", "19200", "--dd-folder", folder};

  std::vector<std::unique_ptr<Sim::VirtualSensor>> sensors;
  for (int i = 0; i < 4; ++i) sensors.push_back(sensorAt(dd, 'O', 247));
  std::vector<std::string> one{"scan", sensors[0]->devicePath()};
  one.insert(one.end(), plan.begin(), plan.end());
  std::vector<std::string> four{"scan"};
  for (const auto& sensor : sensors) four.push_back(sensor->devicePath());
  four.insert(four.end(), plan.begin(), plan.end());

  std::printf("| Scan | Wall time | |\n|---|---|---|\n");
  const double single = Bench::timedRun(program, one);
  row("one port, 741 combinations at 19200 baud", single, "");
  const double several = Bench::timedRun(program, four);
  char ratio[64];
  std::snprintf(ratio, sizeof ratio, "%.2fx one port (goal: under 1.25x)", several / single);
  row("four ports at once, the same plan each", several, single > 0 && several > 0 ? ratio : "");

  sensors.clear();
  const auto fresh = sensorAt(dd, 'E', 247);
  const std::vector<std::string> fixedOrder{"scan", fresh->devicePath(), "--dd-folder", folder};
  std::vector<std::string> likelyOrder = fixedOrder;
  likelyOrder.insert(likelyOrder.end(), {"--order", "likely"});
  row("sensor at 19200/E/247, --order likely", Bench::timedRun(program, likelyOrder),
      "(goal: under 1 s)");
  row("sensor at 19200/E/247, fixed order", Bench::timedRun(program, fixedOrder), "");
  return 0;
}
