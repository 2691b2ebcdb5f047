// How much an unanswered scan attempt costs beyond its response time-out.
//
// One baud rate of a scan: 3 parities x 247 addresses at 115200 baud with the 17 ms time-out,
// against a virtual sensor that never answers. The same number of bare 17 ms select() timers,
// taking turns with the attempts in the same run, is the reference: the difference per attempt is
// the link's overhead. CPU time is that of the scanning thread (the virtual sensor runs on a thread
// of its own).

#include <sys/resource.h>
#include <sys/select.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <string>

#include "link/Modbus.h"
#include "sim/VirtualSensor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kTimeoutSeconds = 0.017;
constexpr int kBaudrate = 115200;

double threadCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

void bareTimer() {
  timeval wait{0, static_cast<suseconds_t>(kTimeoutSeconds * 1e6)};
  select(0, nullptr, nullptr, nullptr, &wait);
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Scan pace on unanswered attempts at 115200 baud"};
  int attempts = 741;
  app.add_option("--attempts", attempts, "Attempts per measurement")
      ->check(CLI::PositiveNumber)
      ->capture_default_str();
  CLI11_PARSE(app, argc, argv);

  Sim::Config config;
  config.baudrate = kBaudrate;
  config.parity = 'E';
  config.fault = Sim::Fault::Silent;
  Sim::VirtualSensor sensor(config);
  sensor.start();
  const std::string port = sensor.devicePath();

  static const char* const kParities[] = {"E", "N", "O"};
  int unexpected = 0;
  const auto scanAttempt = [&](int i) {
    const int address = i % 247 + 1;
    const char* parity = kParities[(i / 247) % 3];
    Modbus::Config(port, address, kBaudrate, parity, 1, 3, kTimeoutSeconds);
    try {
      Modbus::Read("string", 101, 14);
      ++unexpected;
    } catch (const Modbus::LinkError& error) {
      if (error.kind() != Modbus::LinkError::Kind::Timeout) ++unexpected;
    }
  };

  // Bare timer and scan attempt take turns, so that both meet the same load on the machine.
  double bareSeconds = 0.0;
  double scanSeconds = 0.0;
  double scanCpuSeconds = 0.0;
  for (int i = 0; i < attempts; ++i) {
    const auto start = Clock::now();
    bareTimer();
    const auto between = Clock::now();
    const double cpuBefore = threadCpuSeconds();
    scanAttempt(i);
    scanCpuSeconds += threadCpuSeconds() - cpuBefore;
    scanSeconds += std::chrono::duration<double>(Clock::now() - between).count();
    bareSeconds += std::chrono::duration<double>(between - start).count();
  }
  Modbus::disconnectInstrument();
  const auto requests = sensor.requests().size();
  sensor.stop();

  const double bareMs = bareSeconds / attempts * 1e3;
  const double scanMs = scanSeconds / attempts * 1e3;
  const double cpuMs = scanCpuSeconds / attempts * 1e3;
  std::printf("Unanswered attempts at %d baud, response time-out %.0f ms, %d attempts\n", kBaudrate,
              kTimeoutSeconds * 1e3, attempts);
  std::printf("  bare select() timer      : %8.3f ms per attempt\n", bareMs);
  std::printf("  scan attempt (link)      : %8.3f ms per attempt\n", scanMs);
  std::printf("  overhead beyond the timer: %8.3f ms per attempt   (goal < 0.3 ms)\n",
              scanMs - bareMs);
  std::printf(
      "  CPU of the scanning thread: %7.3f ms per attempt = %.2f%% of one core   (goal < 3%%)\n",
      cpuMs, 100.0 * scanCpuSeconds / scanSeconds);
  std::printf("  requests seen by the sensor: %zu, attempts that did not time out: %d\n", requests,
              unexpected);
  return unexpected == 0 && requests == static_cast<std::size_t>(attempts) ? 0 : 1;
}
