// How long the settings search takes to find a sensor on a line as slow as a real one, against
// the sum of the time-outs of its unanswered attempts.
//
// The virtual sensor runs with line-true timing (every byte at the baud rate, a 5 ms turnaround)
// at one combination of the search: the first of each baud rate of the fixed order (even parity,
// the plan's first address), and the last combination of all (1200 baud, odd parity, address
// 247). To keep the run within minutes the plan is narrowed to the addresses 238 to 247 (every
// baud rate and parity: 240 combinations); the cost of one attempt does not depend on how many
// there are.
//
// A bare select() timer of the attempt's time-out runs before every attempt and is timed on its
// own (left out of every figure below): on a loaded machine the timer itself overshoots, so the
// attempt is judged against it, measured under the same load, as well as against its time-out.
//
// Reported per scan: `time` (start of the search to its end, detection included), `attempts`,
// `timeouts_s` (the floor: the sum of the response time-outs of the unanswered attempts),
// `to_answer_s` (start of the search to the start of the attempt that was answered), `detect_s`
// (from there to the end: confirmation, matching and detection, all answered reads); per
// unanswered attempt: `overhead_ms` beyond the bare timer, `beyond_timeout_ms` beyond the
// nominal time-out, and `timer_ms` how far the bare timer itself overshot (means), and
// `median_overhead_ms`, `median_beyond_timeout_ms` as medians over the attempts.

#include <benchmark/benchmark.h>
#include <sys/select.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "discovery/SupportFunctions.h"
#include "sensor/ClassDefinition.h"
#include "sim/VirtualSensor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFirstAddress = 238;
constexpr int kLastAddress = 247;
constexpr std::chrono::milliseconds kTurnaround{5};
const char* const kParities[] = {"E", "N", "O"};

double seconds(Clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

void BM_ScanLineTrue(benchmark::State& state) {
  const int baudrate = static_cast<int>(state.range(0));
  const std::string parity = kParities[state.range(1)];
  const int address = static_cast<int>(state.range(2));
  Sim::Config config;
  config.address = address;
  config.baudrate = baudrate;
  config.parity = parity.front();
  config.byteorder = 1;
  config.ddFile = KVS_NPX_DESCRIPTION;
  config.lineTiming = true;
  config.turnaround = kTurnaround;
  Sim::VirtualSensor sensor(config);
  sensor.start();

  SupportFunctions::SearchPlan plan =
      SupportFunctions::SearchPlan{}.onlyAddresses(kFirstAddress, kLastAddress);
  plan.companionFolder = KVS_FIXTURES_DIR;
  const auto combinations = plan.combinations();

  for (auto _ : state) {
    ClassDefinition::Sensor record("not yet defined", sensor.devicePath(), 247);
    record.setOutput([](std::string_view) {});
    // Per attempt: when onAttempt was entered, and when the attempt itself began.
    std::vector<Clock::time_point> entered;
    std::vector<Clock::time_point> began;
    entered.reserve(combinations.size());
    began.reserve(combinations.size());
    double timers = 0.0;
    plan.onAttempt = [&](int, int, const std::string&, int) {
      entered.push_back(Clock::now());
      const double timeout = combinations[began.size()].timeoutSeconds;
      timeval wait{0, static_cast<suseconds_t>(timeout * 1e6)};
      select(0, nullptr, nullptr, nullptr, &wait);
      began.push_back(Clock::now());
      timers += seconds(began.back() - entered.back());
    };
    const auto begin = Clock::now();
    const auto outcome = SupportFunctions::findMBSettings(record, plan);
    const auto end = Clock::now();
    state.SetIterationTime(seconds(end - begin) - timers);
    if (outcome.sensors.empty() || began.empty()) {
      state.SkipWithError("the search did not find the sensor");
      break;
    }
    const std::size_t unanswered = began.size() - 1;
    double timeouts = 0.0;
    double attempts = 0.0;
    double bare = 0.0;
    for (std::size_t i = 0; i < unanswered; ++i) {
      timeouts += combinations[i].timeoutSeconds;
      attempts += seconds(entered[i + 1] - began[i]);
      bare += seconds(began[i] - entered[i]);
    }
    std::vector<double> attemptBeyond;  // per unanswered attempt: beyond its time-out, ms
    std::vector<double> timerBeyond;    // the bare timer before it: beyond the same time-out, ms
    for (std::size_t i = 0; i < unanswered; ++i) {
      attemptBeyond.push_back(
          (seconds(entered[i + 1] - began[i]) - combinations[i].timeoutSeconds) * 1e3);
      timerBeyond.push_back((seconds(began[i] - entered[i]) - combinations[i].timeoutSeconds) *
                            1e3);
    }
    const double perAttempt = unanswered > 0 ? 1e3 / static_cast<double>(unanswered) : 0.0;
    state.counters["attempts"] = static_cast<double>(began.size());
    state.counters["timeouts_s"] = timeouts;
    state.counters["to_answer_s"] = attempts;
    state.counters["detect_s"] = seconds(end - began.back());
    state.counters["overhead_ms"] = (attempts - bare) * perAttempt;
    state.counters["beyond_timeout_ms"] = (attempts - timeouts) * perAttempt;
    state.counters["timer_ms"] = (bare - timeouts) * perAttempt;
    // The same as medians: a few wake-ups that a busy host delays move the means, not these.
    state.counters["median_overhead_ms"] = median(attemptBeyond) - median(timerBeyond);
    state.counters["median_beyond_timeout_ms"] = median(attemptBeyond);
  }
}

void combinations(benchmark::internal::Benchmark* benchmark) {
  for (const auto& step : SupportFunctions::defaultBaudSteps())
    benchmark->Args({step.baudrate, 0, kFirstAddress});
  benchmark->Args({1200, 2, kLastAddress});
}

BENCHMARK(BM_ScanLineTrue)
    ->ArgNames({"baud", "parity", "address"})
    ->Apply(combinations)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
