// kvs-sensor-sim: a virtual sensor on a pseudo-terminal, for demos and benchmarks.
// Prints the device path as its first line, serves until SIGINT or SIGTERM, then removes its
// link. The access code written to the sensor goes only to --access-code-file (mode 0600).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <map>
#include <string>

#include "common/Version.h"
#include "sim/VirtualSensor.h"

namespace {

bool writeSecretFile(const std::string& path, long code) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd == -1) return false;
  (void)::fchmod(fd, 0600);
  const std::string text = std::to_string(code) + "\n";
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

Sim::Fault chosenFault(bool silent, bool garbage, bool badCrc, bool otherAddress, bool exception) {
  if (silent) return Sim::Fault::Silent;
  if (garbage) return Sim::Fault::Garbage;
  if (badCrc) return Sim::Fault::BadChecksum;
  if (otherAddress) return Sim::Fault::OtherAddress;
  if (exception) return Sim::Fault::ExceptionAnswer;
  return Sim::Fault::None;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Virtual Korvane sensor: a Modbus RTU slave on a pseudo-terminal"};
  app.set_version_flag("--version", Version::line("kvs-sensor-sim"), "Print the version and exit");
  Sim::Config config;
  std::string parity = "E";
  std::string ddFile;
  bool silent = false, garbage = false, badCrc = false, otherAddress = false;
  long delayMs = 0;
  long vanishAfter = -1;
  std::string accessCodeFile;
  std::vector<std::string> ignoreWrites;

  app.add_option("--address", config.address, "Slave address (1-247)")->capture_default_str();
  app.add_option("--baud", config.baudrate, "Baud rate")->capture_default_str();
  app.add_option("--parity", parity, "Parity E, N or O")
      ->check(CLI::IsMember({"E", "N", "O"}))
      ->capture_default_str();
  app.add_option("--stopbits", config.stopbits, "Stop bits served by the stop-bit parameters")
      ->check(CLI::IsMember({1, 2}))
      ->capture_default_str();
  app.add_option("--byteorder", config.byteorder, "Byte order code 0-3 of 32-bit values")
      ->check(CLI::Range(0, 3))
      ->capture_default_str();
  app.add_option("--identity", config.identity, "Identity text at register 101 (14 characters)");
  app.add_option("--dd", ddFile, "Device description that gives the register map")
      ->check(CLI::ExistingFile);
  app.add_option("--link", config.linkPath, "Symlink to create to the pty's device path");
  auto* silentFlag = app.add_flag("--silent", silent, "Never answer");
  auto* garbageFlag = app.add_flag("--garbage", garbage, "Answer with random bytes");
  auto* crcFlag = app.add_flag("--bad-crc", badCrc, "Answer with a wrong checksum");
  auto* otherFlag = app.add_flag("--other-address", otherAddress, "Answer as another slave");
  auto* exceptionOption = app.add_option("--exception", config.exceptionCode,
                                         "Answer every request with this exception code")
                              ->check(CLI::Range(1, 255));
  const std::vector<CLI::Option*> faults{silentFlag, garbageFlag, crcFlag, otherFlag,
                                         exceptionOption};
  for (auto* fault : faults) {
    for (auto* other : faults) {
      if (fault != other) fault->excludes(other);
    }
  }
  app.add_option("--delay-ms", delayMs, "Delay every answer by this many milliseconds")
      ->check(CLI::NonNegativeNumber);
  app.add_flag("--wire-time", config.wireTime, "Delay answers by their time on the wire");
  app.add_option("--vanish-after", vanishAfter, "Stop answering for good after N requests")
      ->check(CLI::NonNegativeNumber);
  app.add_option("--ignore-writes", ignoreWrites,
                 "Identifier whose writes do not take effect (repeatable)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  app.add_option("--access-code-file", accessCodeFile,
                 "File (mode 0600) that receives the last access code written");
  CLI11_PARSE(app, argc, argv);

  config.parity = parity.front();
  if (!ddFile.empty()) config.ddFile = ddFile;
  config.fault = chosenFault(silent, garbage, badCrc, otherAddress, exceptionOption->count() > 0);
  config.answerDelay = std::chrono::milliseconds(delayMs);
  if (vanishAfter >= 0) config.vanishAfter = vanishAfter;
  config.ignoreWritesTo.insert(ignoreWrites.begin(), ignoreWrites.end());

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    Sim::VirtualSensor sensor(config);
    sensor.start();
    std::cout << sensor.devicePath() << std::endl;

    std::optional<long> reported;
    const auto reportAccessCode = [&] {
      const auto code = sensor.lastAccessCode();
      if (accessCodeFile.empty() || !code || code == reported) return;
      if (!writeSecretFile(accessCodeFile, *code))
        std::cerr << "Cannot write " << accessCodeFile << "\n";
      reported = code;
    };
    const timespec tick{0, 100'000'000};
    while (sigtimedwait(&stopSignals, nullptr, &tick) == -1) reportAccessCode();
    sensor.stop();
    reportAccessCode();
  } catch (const std::exception& error) {
    std::cerr << "kvs-sensor-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
