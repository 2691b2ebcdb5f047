// How long one round of a watch of the NPX process values (density, temperature, pressure,
// concentration) takes at 9600 baud on a line as slow as a real one, so that a 1 s interval can be
// held: the round's reads batched (the four values stand in adjacent registers: one request), and
// one request per parameter for comparison.
//
// Reported: `time` per round, and `of_interval` (the round's share of a 1 s interval).

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "session/Session.h"
#include "session/Watch.h"
#include "sim/VirtualSensor.h"

namespace {

void BM_WatchRound(benchmark::State& state) {
  const bool batched = state.range(0) != 0;
  Sim::Config config;
  config.address = 5;
  config.baudrate = 9600;
  config.parity = 'E';
  config.byteorder = 3;
  config.ddFile = KVS_NPX_DESCRIPTION;
  config.lineTiming = true;
  config.turnaround = std::chrono::milliseconds(5);
  Sim::VirtualSensor sensor(config);
  sensor.start();
  Work::LinkSettings settings;
  settings.comport = sensor.devicePath();
  settings.dd = KVS_NPX_DESCRIPTION;
  settings.MBadress = 5;
  settings.baudrate = 9600;
  settings.parity = "E";
  settings.byteorder = 3;
  settings.MBTimeout = 1.0;
  Work::Session session(settings, {Modbus::Echo::Off, {}, {}, true});
  if (session.openDescription() || session.openLine()) {
    state.SkipWithError("the session could not be opened");
    return;
  }
  const std::vector<std::string> ids = Work::processValues(session.description());
  Work::Watch watch(session, ids);
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    if (batched) {
      benchmark::DoNotOptimize(watch.readRound());
    } else {
      for (const std::string& id : ids) benchmark::DoNotOptimize(session.sensor().ReadMB(id));
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["of_interval"] = seconds / static_cast<double>(state.iterations());
}

BENCHMARK(BM_WatchRound)->ArgName("batched")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
