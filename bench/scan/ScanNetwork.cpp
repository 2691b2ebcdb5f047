// The search over the network against the wire's floor plus the network's round trip, and many
// lines at once against one.
//
//   bench_scan_network KVS_SCAN DESCRIPTION
//
// Each line is a line-true virtual sensor at 19200 baud, even parity (every byte at the baud
// rate, a 5 ms turnaround), served over TCP on loopback by the sensor's own transparent server
// (socket://), as a serial device server serves a real line. kvs-scan runs as a user starts it.
//
// Rows:
//   socket://, sensor at 247, per pace   the search over addresses 1..247 at the server's framing
//   16 lines at once / one line          --lines with 16 such lines, each searched for every
//                                        device over addresses 230..247, against one line alone
//
// Floors: `wire` is the wire's time of the requests made (8 bytes and 3.5 characters of silence
// each); `+ round trips` adds one measured loopback round trip per request.

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/RunProgram.h"
#include "discovery/SupportFunctions.h"
#include "discovery/WirePace.h"
#include "link/Socket.h"
#include "sim/NetListen.h"
#include "sim/VirtualSensor.h"

namespace {

using SupportFunctions::Combination;
using SupportFunctions::SearchPlan;

struct ServedLine {
  ServedLine(const std::string& dd, int address) {
    Sim::Config config;
    config.address = address;
    config.byteorder = 1;
    config.ddFile = dd;
    config.lineTiming = true;
    config.turnaround = std::chrono::milliseconds(5);
    sensor = std::make_unique<Sim::VirtualSensor>(config);
    sensor->start();
    int port = 0;
    Sim::ListenConfig listen{Sim::listenEndpoint("socket://127.0.0.1:0", port), port,
                             sensor->devicePath(), 19200, 'E', 1,
                             std::chrono::milliseconds(100), -1, false};
    server = std::make_unique<Sim::NetListener>(std::move(listen));
    url = "socket://127.0.0.1:" + std::to_string(server->port());
  }
  std::unique_ptr<Sim::VirtualSensor> sensor;
  std::unique_ptr<Sim::NetListener> server;
  std::string url;
};

// One loopback round trip as the link measures it at connect, the median of a few.
double loopbackRoundTrip(int port) {
  std::vector<double> times;
  for (int i = 0; i < 9; ++i) {
    Modbus::detail::SystemFailure failure;
    double took = 0.0;
    if (const auto socket =
            Modbus::detail::connectTcp("127.0.0.1", port, 1.0, failure, took)) {
      Modbus::detail::closeSocket(*socket);
      times.push_back(took);
    }
  }
  if (times.empty()) return 0.0;
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

std::vector<Combination> addresses(int first, int last) {
  return SearchPlan{}.onlyBaudrates({19200}).onlyParities({"E"}).onlyAddresses(first, last)
      .combinations();
}

void row(const std::string& scan, const char* pace, double seconds,
         const std::vector<Combination>& tried, double roundTrip) {
  const double wire = SupportFunctions::wireFloorSeconds(tried);
  const double floor = wire + roundTrip * static_cast<double>(tried.size());
  if (seconds < 0) {
    std::printf("| %s | %s | failed after %.2f s | %.2f s | %.2f s | |\n", scan.c_str(), pace,
                -seconds, wire, floor);
    return;
  }
  std::printf("| %s | %s | %.2f s | %.2f s | %.2f s | %.2f |\n", scan.c_str(), pace, seconds,
              wire, floor, seconds / floor);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s KVS_SCAN DESCRIPTION\n", argv[0]);
    return 2;
  }
  const std::string program = argv[1];
  const std::string dd = argv[2];
  const std::string folder = dd.substr(0, dd.find_last_of('/'));

  std::printf("| Scan | Pace | Wall time | Wire floor | + round trips | × floor |\n");
  std::printf("|---|---|---|---|---|---|\n");
  {
    const ServedLine line(dd, 247);
    const double roundTrip = loopbackRoundTrip(line.server->port());
    for (const char* pace : {"fast", "spec"}) {
      const double seconds =
          Bench::timedRun(program, {"scan", line.url, "--baud", "19200", "--parity", "E",
                                    "--pace", pace, "--dd-folder", folder});
      row("socket://, sensor at 247", pace, seconds, addresses(1, 247), roundTrip);
    }
    std::printf("\nLoopback round trip at connect: %.3f ms\n\n", roundTrip * 1e3);
  }

  std::printf("| Lines | Wall time | One line alone | Ratio |\n|---|---|---|---|\n");
  std::vector<std::unique_ptr<ServedLine>> lines;
  for (int i = 0; i < 16; ++i) lines.push_back(std::make_unique<ServedLine>(dd, 240));
  const std::string file = "/tmp/kvs-bench-lines-" + std::to_string(::getpid()) + ".txt";
  {
    std::ofstream out(file);
    for (const auto& line : lines) out << line->url << '\n';
  }
  const std::vector<std::string> search{"--baud", "19200", "--parity", "E", "--address",
                                        "230-247", "--dd-folder", folder};
  std::vector<std::string> one{"scan", lines.front()->url, "--all"};
  one.insert(one.end(), search.begin(), search.end());
  std::vector<std::string> many{"scan", "--lines", file};
  many.insert(many.end(), search.begin(), search.end());
  const double alone = Bench::timedRun(program, one);
  const double together = Bench::timedRun(program, many);
  std::remove(file.c_str());
  std::printf("| 16 at once | %.2f s | %.2f s | %.2f |\n", together, alone, together / alone);
  return 0;
}
