// What one refresh of the window's port list costs: the walk of the kernel's tty class (what
// getComport() does on every call) against the watched list, which reads the pending events of
// its /dev watch and walks only after a change. Run on the machine's own /dev and
// /sys/class/tty; `ports` is the number of serial ports found.

#include <benchmark/benchmark.h>

#include "link/Modbus.h"
#include "link/PortWatch.h"

namespace {

void Walk(benchmark::State& state) {
  std::size_t found = 0;
  for (auto _ : state) {
    auto names = Modbus::getComport();
    found = names.size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["ports"] = static_cast<double>(found);
}
BENCHMARK(Walk);

void Watched(benchmark::State& state) {
  Modbus::PortWatch watch;
  if (!watch.watching()) {
    state.SkipWithError("no watch on /dev here: every call walks");
    return;
  }
  std::size_t found = Modbus::getComport(watch).size();
  for (auto _ : state) {
    auto names = Modbus::getComport(watch);
    found = names.size();
    benchmark::DoNotOptimize(names);
  }
  state.counters["ports"] = static_cast<double>(found);
}
BENCHMARK(Watched);

}  // namespace
