// How long `kvs-scan backup` of the full NPX description (500 parameters) takes on a line as
// slow as a real one, against the least time its requests need on that line.
//
// The virtual sensor runs with line-true timing (every byte at the baud rate, 11 bits a
// character with even parity, and a 5 ms turnaround between each request and its answer); the
// backup runs as the program a technician starts, from its start to its end, description
// reading and file writing included.
//
// Floor: for every request the sensor saw, its 8 bytes and the 5 + 2n bytes of its answer at the
// line's rate, plus one turnaround. Reported: `time` (the whole backup), `floor_s`, `x_floor`
// (time / floor), `requests`, `registers` (read in all), and `overhead_ms` per request (time
// beyond the floor, divided by the requests). `per_parameter` is the backup with one request per
// parameter (--per-parameter); `batched` the default, one request per run of adjacent registers.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/VirtualSensor.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSlave = 12;
constexpr int kByteOrder = 1;
constexpr char kParity = 'E';
constexpr int kStopBits = 1;
constexpr std::chrono::milliseconds kTurnaround{5};
constexpr int kRequestBytes = 8;    // function 3: slave, function, address, count, CRC
constexpr int kAnswerOverhead = 5;  // slave, function, byte count, CRC
constexpr int kBitsPerCharacter = 1 + 8 + 1 + kStopBits;  // start, data, parity, stop

double wireSeconds(long bytes, int baudrate) {
  return static_cast<double>(bytes * kBitsPerCharacter) / baudrate;
}

// Runs kvs-scan with `args`; its exit code (128 + signal when a signal ended it).
int runKvsScan(const std::vector<std::string>& args) {
  std::vector<std::string> storage{KVS_SCAN_PROGRAM};
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int quiet = ::open("/dev/null", O_RDWR);
    ::dup2(quiet, 0);
    ::dup2(quiet, 1);
    ::dup2(quiet, 2);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void BM_Backup(benchmark::State& state) {
  const int baudrate = static_cast<int>(state.range(0));
  const bool batched = state.range(1) != 0;
  Sim::Config config;
  config.address = kSlave;
  config.baudrate = baudrate;
  config.parity = kParity;
  config.stopbits = kStopBits;
  config.byteorder = kByteOrder;
  config.ddFile = KVS_NPX_DESCRIPTION;
  config.lineTiming = true;
  config.turnaround = kTurnaround;
  Sim::VirtualSensor sensor(config);
  sensor.start();
  const std::filesystem::path out = std::filesystem::temp_directory_path() /
                                    ("kvs-bench-backup-" + std::to_string(::getpid()) + ".json");
  std::vector<std::string> args{"backup",
                                "--port",
                                sensor.devicePath(),
                                "--address",
                                std::to_string(kSlave),
                                "--baud",
                                std::to_string(baudrate),
                                "--parity",
                                std::string(1, kParity),
                                "--stopbits",
                                std::to_string(kStopBits),
                                "--byteorder",
                                std::to_string(kByteOrder),
                                "--dd",
                                KVS_NPX_DESCRIPTION,
                                "--out",
                                out.string()};
  if (!batched) args.push_back("--per-parameter");

  double floor = 0.0;
  long requests = 0;
  long registers = 0;
  double seconds = 0.0;
  for (auto _ : state) {
    sensor.clearRequests();
    const auto start = Clock::now();
    const int code = runKvsScan(args);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (code != 0) {
      state.SkipWithError(("kvs-scan backup ended with " + std::to_string(code)).c_str());
      break;
    }
    floor = 0.0;
    requests = 0;
    registers = 0;
    for (const Sim::Request& request : sensor.requests()) {
      ++requests;
      long bytes = kRequestBytes;
      if (request.answered) {
        bytes += kAnswerOverhead + 2L * request.count;
        registers += request.count;
        floor += std::chrono::duration<double>(kTurnaround).count();
      }
      floor += wireSeconds(bytes, baudrate);
    }
  }
  std::filesystem::remove(out);
  state.counters["floor_s"] = floor;
  state.counters["x_floor"] = floor > 0 ? seconds / floor : 0.0;
  state.counters["requests"] = static_cast<double>(requests);
  state.counters["registers"] = static_cast<double>(registers);
  state.counters["overhead_ms"] = requests > 0 ? (seconds - floor) / requests * 1e3 : 0.0;
  state.SetLabel(batched ? "batched" : "per_parameter");
}

BENCHMARK(BM_Backup)
    ->ArgNames({"baud", "batched"})
    ->Args({19200, 0})
    ->Args({19200, 1})
    ->Args({1200, 0})
    ->Args({1200, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
