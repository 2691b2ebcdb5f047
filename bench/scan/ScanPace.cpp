// How much an unanswered scan attempt costs beyond its response time-out.
//
// One baud rate of a scan: 3 parities x 247 addresses = 741 attempts at 115200 baud with the real
// 17 ms time-out, against a virtual sensor that never answers. A bare 17 ms select() timer runs
// before every attempt and is timed on its own: on these machines the timer itself overshoots by
// a few tenths of a millisecond, so the overhead is judged against it, measured under the same
// load, and not against the nominal 17 ms.
//
// - LinkAttempt: the link alone, as the search drives it (Config, then the identity read), with
//   the link's quiet guard off as in the search (guard:0); with it on (guard:1) every attempt
//   after an unanswered one first waits for the line to stay quiet for one more time-out, which
//   is why the search turns it off and confirms its answers instead.
// - SearchAtOneBaudRate: the settings search itself on the 115200 baud step of its fixed lists
//   (record, counter, stop test, attempt); the bare timer runs in its per-attempt callback.
//
// Reported per attempt: `time` is the attempt without the timer; `overhead_ms` the attempt beyond
// the bare timer; `cpu_ms` and `cpu_pct` the CPU time of the scanning thread (the virtual sensor
// runs on a thread of its own and is not counted) and its share of one core.

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/select.h>

#include <chrono>
#include <memory>
#include <string>

#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "sensor/ClassDefinition.h"
#include "sim/VirtualSensor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBaudrate = 115200;
constexpr int kAttempts = 741;
constexpr double kTimeoutSeconds = 0.017;

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::unique_ptr<Sim::VirtualSensor> silentSensor() {
  Sim::Config config;
  config.baudrate = kBaudrate;
  config.fault = Sim::Fault::Silent;
  auto sensor = std::make_unique<Sim::VirtualSensor>(config);
  sensor->start();
  return sensor;
}

// Wall and CPU time of the bare timers, taken out of the measured span.
struct BareTimer {
  double wallSeconds = 0.0;
  double cpuSeconds = 0.0;
  int runs = 0;

  void run() {
    const auto start = Clock::now();
    const double cpu = threadCpuSeconds();
    timeval wait{0, static_cast<suseconds_t>(kTimeoutSeconds * 1e6)};
    select(0, nullptr, nullptr, nullptr, &wait);
    cpuSeconds += threadCpuSeconds() - cpu;
    wallSeconds += secondsSince(start);
    ++runs;
  }
};

// `attemptSeconds` and `attemptCpuSeconds`: totals over `attempts`, the bare timers left out.
void report(benchmark::State& state, const BareTimer& bare, double attemptSeconds,
            double attemptCpuSeconds, int attempts) {
  state.counters["bare_timer_ms"] = bare.wallSeconds / bare.runs * 1e3;
  state.counters["overhead_ms"] = (attemptSeconds - bare.wallSeconds) / attempts * 1e3;
  state.counters["cpu_ms"] = attemptCpuSeconds / attempts * 1e3;
  state.counters["cpu_pct"] = 100.0 * attemptCpuSeconds / attemptSeconds;
  state.counters["attempts"] = attempts;
}

void BM_LinkAttempt(benchmark::State& state) {
  const auto sensor = silentSensor();
  const std::string port = sensor->devicePath();
  static const char* const kParities[] = {"E", "N", "O"};
  BareTimer bare;
  double attemptSeconds = 0.0;
  double attemptCpuSeconds = 0.0;
  int attempts = 0;
  int answered = 0;
  Modbus::Link& link = Modbus::defaultLink();
  const bool guardBefore = link.quietGuard();
  link.setQuietGuard(state.range(0) != 0);
  for (auto _ : state) {
    bare.run();
    const auto start = Clock::now();
    const double cpu = threadCpuSeconds();
    Modbus::Config(port, attempts % 247 + 1, kBaudrate, kParities[(attempts / 247) % 3], 1, 3,
                   kTimeoutSeconds);
    try {
      Modbus::Read("string", 101, 14);
      ++answered;
    } catch (const Modbus::LinkError& error) {
      if (error.kind() != Modbus::LinkError::Kind::Timeout) ++answered;
    }
    attemptCpuSeconds += threadCpuSeconds() - cpu;
    const double seconds = secondsSince(start);
    attemptSeconds += seconds;
    state.SetIterationTime(seconds);
    ++attempts;
  }
  Modbus::disconnectInstrument();
  link.setQuietGuard(guardBefore);
  if (answered != 0) state.SkipWithError("an attempt ended otherwise than by its time-out");
  report(state, bare, attemptSeconds, attemptCpuSeconds, attempts);
}
BENCHMARK(BM_LinkAttempt)
    ->ArgName("guard")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(kAttempts)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_SearchAtOneBaudRate(benchmark::State& state) {
  const auto sensor = silentSensor();
  for (auto _ : state) {
    ClassDefinition::Sensor record("not yet defined", sensor->devicePath(), 247);
    BareTimer bare;
    SupportFunctions::SearchPlan plan = SupportFunctions::SearchPlan{}.onlyBaudrates({kBaudrate});
    plan.onAttempt = [&bare](int, int, const std::string&, int) { bare.run(); };
    const auto start = Clock::now();
    const double cpu = threadCpuSeconds();
    SupportFunctions::findMBSettings(record, plan);
    const double attemptCpuSeconds = threadCpuSeconds() - cpu - bare.cpuSeconds;
    const double attemptSeconds = secondsSince(start) - bare.wallSeconds;
    const int attempts = record.Counter.load();
    state.SetIterationTime(attemptSeconds / attempts);
    if (attempts != kAttempts || record.StopSearch.load()) {
      state.SkipWithError("the search did not try every combination unanswered");
    }
    report(state, bare, attemptSeconds, attemptCpuSeconds, attempts);
  }
}
BENCHMARK(BM_SearchAtOneBaudRate)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
