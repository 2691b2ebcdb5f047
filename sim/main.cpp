// kvs-sensor-sim: a virtual sensor (or a bus of devices) on a pseudo-terminal, for demos and
// benchmarks. Prints the device path as its first line, serves until SIGINT or SIGTERM, then
// removes its link. The access code written to a sensor goes only to --access-code-file
// (mode 0600).

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "common/Version.h"
#include "link/Link.h"
#include "sim/SlaveSpec.h"
#include "sim/VirtualBus.h"

namespace {

// The file the access code goes to: through a symlink to its target, never a device or a FIFO.
// Empty when it is fine (a regular file, or a new name in an existing folder), else the problem.
std::string accessCodeFileProblem(const std::string& path) {
  // Only the check is wanted: the target path is dropped, and a WriteError becomes the text main()
  // puts into its own message.
  try {
    (void)Files::atomicTarget(SystemText::pathFromUtf8(path));
  } catch (const Files::WriteError& error) {
    return error.what();
  }
  return {};
}

// Replaces the file's contents at once, readable by its owner only.
bool writeSecretFile(const std::string& path, long code) {
  // A WriteError ends here as false, so a failed write costs a message on standard error and the
  // devices go on being served.
  try {
    Files::writeAtomically(SystemText::pathFromUtf8(path), std::to_string(code) + "\n");
  } catch (const Files::WriteError&) {
    return false;
  }
  return true;
}

// The first flag set wins. The options exclude each other on the command line, so at most one is
// true when main() calls this; the exception code itself is already in config.exceptionCode.
Sim::Fault chosenFault(bool silent, bool garbage, bool badCrc, bool otherAddress, bool exception) {
  if (silent) return Sim::Fault::Silent;
  if (garbage) return Sim::Fault::Garbage;
  if (badCrc) return Sim::Fault::BadChecksum;
  if (otherAddress) return Sim::Fault::OtherAddress;
  if (exception) return Sim::Fault::ExceptionAnswer;
  return Sim::Fault::None;
}

// A whole number from `low` to `high` by the one rule for whole numbers; the option then holds
// its plain decimal form.
CLI::Validator wholeNumber(long low, long high) {
  // CLI11 takes an empty string as accepted and other text as the error message, so the exception
  // has to be caught and turned into its text. The rewritten `text` reaches the option only when
  // the validator is attached with transform(), not with check().
  return CLI::Validator(
      [low, high](std::string& text) -> std::string {
        try {
          text = std::to_string(SimProgram::wholeNumberWithin(text, low, high));
          return {};
        } catch (const std::invalid_argument& problem) {
          return problem.what();
        }
      },
      "[" + std::to_string(low) + " - " + std::to_string(high) + "]");
}

constexpr long kMostTurnaroundMs = 10'000;

// "70", "5,120" or "5-80" milliseconds, none above `most`.
CLI::Validator delaySpec(long most) {
  // Parses only to find errors; the result is dropped and the text stays as typed. main() parses
  // it again, and the limits in both places must agree, or a value accepted here could be refused
  // later.
  return CLI::Validator(
      [most](std::string& text) -> std::string {
        try {
          Sim::DelaySpec::parse(text, most);
          return {};
        } catch (const std::invalid_argument& problem) {
          return problem.what();
        }
      },
      "MS|MS,MS|LOW-HIGH");
}

CLI::Validator descriptionFile() {
  return CLI::Validator(
      [](std::string& file) -> std::string {
        try {
          SimProgram::checkDescriptionFile(file);
        } catch (const std::invalid_argument& error) {
          return error.what();
        }
        return {};
      },
      "FILE");
}

}  // namespace

// Works in three stages: options are read into plain variables and `config`, these are turned into
// a BusConfig, and the bus serves until a stop signal. The exit status tells failures apart:
// CLI11's own code for a command-line error, 2 for a setting refused during the conversion, 1 for
// a failure to build, start or serve the bus, and 0 after a stop signal.
int main(int argc, char** argv) {
  CLI::App app{
      "Virtual Korvane sensor: a Modbus RTU slave on a pseudo-terminal, or several devices on "
      "one (--slave)"};
  app.set_version_flag("--version", Version::line("kvs-sensor-sim"), "Print the version and exit");
  Sim::Config config;  // the line, and the one sensor when no --slave is given
  std::string parity = "E";
  std::string ddFile;
  bool silent = false, garbage = false, badCrc = false, otherAddress = false;
  std::string delays = "0";
  // -1 stands for not given, because 0 is a valid choice for --vanish-after.
  long vanishAfter = -1;
  std::string turnaround = std::to_string(Sim::kDefaultTurnaround.count());
  long converterLatencyMs = 0;
  std::string accessCodeFile;
  std::vector<std::string> ignoreWrites;
  std::vector<std::string> refuseWrites;
  std::vector<int> missingRegisters;
  // 0 stands for not given; the option itself accepts 1 to 125.
  int longestRead = 0;
  std::string apply = "never";
  std::string movedAnswer = "old";
  std::vector<std::string> slaveSpecs;

  // The line: options for one sensor and for several devices alike.
  const std::string line = "The line";
  app.add_option("--baud", config.baudrate, "Baud rate")
      ->transform(wholeNumber(50, 460800))
      ->capture_default_str()
      ->group(line);
  app.add_option("--parity", parity, "Parity E, N or O")
      ->check(CLI::IsMember({"E", "N", "O"}))
      ->capture_default_str()
      ->group(line);
  auto* lineTimingFlag =
      app.add_flag("--line-timing", config.lineTiming,
                   "Take the time of a real line: request and answer bytes at the baud rate, "
                   "and the turnaround between them")
          ->group(line);
  app.add_option("--turnaround-ms", turnaround,
                 "With --line-timing: milliseconds between the end of a request and its answer: "
                 "MS; a list MS,MS,... one per answer in turn; or a range LOW-HIGH from which "
                 "each answer draws its own (a slow sensor: 5-80)")
      ->check(delaySpec(kMostTurnaroundMs))
      ->needs(lineTimingFlag)
      ->capture_default_str()
      ->group(line);
  app.add_flag("--half-duplex", config.halfDuplex,
               "With --line-timing: one RS-485 pair for both directions. A request sent while a "
               "device answers garbles the rest of that answer and is not understood; bytes "
               "sent while the scanner's converter transmits do not reach the scanner")
      ->needs(lineTimingFlag)
      ->group(line);
  // 0 hands bytes on as soon as they have crossed the wire. Unlike the turnaround, this option
  // works without --line-timing.
  app.add_option("--converter-latency-ms", converterLatencyMs,
                 "The scanner's USB converter hands received bytes on only when its latency "
                 "timer fires, every this many milliseconds (16 is the usual chip's default)")
      ->transform(wholeNumber(0, 1'000))
      ->capture_default_str()
      ->group(line);
  app.add_flag("--echo", config.echo,
               "Send every request's bytes back before the answer, as an echoing RS-485 "
               "converter does")
      ->group(line);
  app.add_option("--link", config.linkPath, "Symlink to create to the pty's device path")
      ->group(line);
  app.add_option("--access-code-file", accessCodeFile,
                 "File (mode 0600) that receives the last access code written")
      ->group(line);

  // One sensor alone on the line.
  const std::string sensor = "One sensor";
  std::vector<CLI::Option*> sensorOptions;
  // Marks an option as belonging to the single sensor: it gets the help group and joins the list
  // that --slave excludes below. An option added without this call would be accepted next to
  // --slave and then ignored, since only the line settings of `config` are used in that case.
  const auto sensorOption = [&sensorOptions, &sensor](CLI::Option* option) {
    sensorOptions.push_back(option->group(sensor));
    return option;
  };
  sensorOption(
      app.add_option("--address", config.address, "Slave address")
          ->transform(wholeNumber(Modbus::kLowestSlaveAddress, Modbus::kHighestSlaveAddress))
          ->capture_default_str());
  sensorOption(
      app.add_option("--stopbits", config.stopbits, "Stop bits served by the stop-bit parameters")
          ->transform(wholeNumber(1, 2))
          ->capture_default_str());
  sensorOption(app.add_option("--byteorder", config.byteorder, "Byte order code of 32-bit values")
                   ->transform(wholeNumber(0, 3))
                   ->capture_default_str());
  sensorOption(app.add_option("--identity", config.identity,
                              "Identity text at register 101 (at most 14 characters)"));
  sensorOption(app.add_option("--dd", ddFile, "Device description that gives the register map")
                   ->check(descriptionFile()));
  auto* silentFlag = sensorOption(app.add_flag("--silent", silent, "Never answer"));
  auto* garbageFlag = sensorOption(app.add_flag("--garbage", garbage, "Answer with random bytes"));
  auto* crcFlag = sensorOption(app.add_flag("--bad-crc", badCrc, "Answer with a wrong checksum"));
  auto* otherFlag =
      sensorOption(app.add_flag("--other-address", otherAddress, "Answer as another slave"));
  // Kept as a pointer because its presence, not its value, selects the fault: count() is asked
  // after parsing.
  auto* exceptionOption =
      sensorOption(app.add_option("--exception", config.exceptionCode,
                                  "Answer every request with this exception code")
                       ->transform(wholeNumber(1, 255)));
  const std::vector<CLI::Option*> faults{silentFlag, garbageFlag, crcFlag, otherFlag,
                                         exceptionOption};
  // Each pair is declared, so two faults on one command line are an error rather than a silent
  // choice by chosenFault(). The test for equality is needed because CLI11 throws when an option
  // excludes itself.
  for (auto* fault : faults) {
    for (auto* other : faults) {
      if (fault != other) fault->excludes(other);
    }
  }
  sensorOption(app.add_option("--delay-ms", delays,
                              "Delay each answer: MS; a list MS,MS,... one per answer in turn (the "
                              "last repeats); or a range LOW-HIGH, drawn at random per answer")
                   ->check(delaySpec(SimProgram::kMaxDelayMs))
                   ->type_name("MS"));
  sensorOption(app.add_option("--vanish-after", vanishAfter,
                              "Stop answering for good after N requests on the line")
                   ->transform(wholeNumber(0, SimProgram::kMaxVanishAfter)));
  // expected(1) limits each use of the option to one value, where a vector would otherwise take
  // the arguments that follow as well; TakeAll gathers the values of repeated uses. The other
  // repeatable options do the same.
  sensorOption(app.add_option("--ignore-writes", ignoreWrites,
                              "Identifier whose writes do not take effect (repeatable)")
                   ->expected(1)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  sensorOption(app.add_option("--refuse-writes", refuseWrites,
                              "Identifier whose writes get exception 4 (repeatable)")
                   ->expected(1)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  sensorOption(app.add_option("--missing-register", missingRegisters,
                              "Register that does not exist: exception 2 (repeatable)")
                   ->transform(wholeNumber(0, 65535))
                   ->expected(1)
                   ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll));
  sensorOption(app.add_option("--longest-read", longestRead,
                              "Refuse reads of more registers than this with exception 3")
                   ->transform(wholeNumber(1, 125)));

  sensorOption(app.add_option("--apply", apply,
                              "When writes to the sensor's own address, baud-rate, parity, "
                              "stop-bit and byte-order parameters move it: never (kept as values), "
                              "immediately (after the answer) or on-restart (after the answer to "
                              "a write of its restart parameter)")
                   ->check(CLI::IsMember({"never", "immediately", "on-restart"}))
                   ->capture_default_str());
  sensorOption(app.add_option("--moved-answer", movedAnswer,
                              "With --apply immediately: the write that moves the sensor is "
                              "answered at the old settings (old), from the new address (new), "
                              "or not at all (none)")
                   ->check(CLI::IsMember({"old", "new", "none"}))
                   ->capture_default_str());
  sensorOption(app.add_flag("--revert-on-restart", config.revertOnRestart,
                            "A restart brings back the settings the sensor started with"));

  // Several devices on the line instead of the one sensor.
  auto* slaveOption =
      app.add_option("--slave", slaveSpecs,
                     "A device on the line (repeat for each), as key=value pairs separated by "
                     "commas, e.g. address=3,dd=FILE,byteorder=1 or "
                     "address=9,kind=foreign-exception. Keys: address (required), kind (sensor, "
                     "foreign-exception, foreign-identity), dd, identity, byteorder, stopbits, "
                     "fault (silent, garbage, bad-crc, other-address), exception, delay-ms (MS, "
                     "MS,MS,... or LOW-HIGH), vanish-after, ignore-writes")
          ->expected(1)
          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
          ->group("Several devices");
  // Has to follow the last sensorOption() call, or options added later would miss the exclusion.
  for (auto* option : sensorOptions) slaveOption->excludes(option);

  // The macro returns from main() on a parse error and also after --help or --version, so the code
  // below sees only accepted values.
  CLI11_PARSE(app, argc, argv);

  Sim::BusConfig bus;
  try {
    config.parity = parity.front();
    config.turnaround = Sim::DelaySpec::parse(turnaround, kMostTurnaroundMs);
    config.converterLatency = std::chrono::milliseconds(converterLatencyMs);
    if (!ddFile.empty()) config.ddFile = ddFile;
    config.fault = chosenFault(silent, garbage, badCrc, otherAddress, exceptionOption->count() > 0);
    config.answerDelay = Sim::DelaySpec::parse(delays, SimProgram::kMaxDelayMs);
    if (vanishAfter >= 0) config.vanishAfter = vanishAfter;
    config.ignoreWritesTo.insert(ignoreWrites.begin(), ignoreWrites.end());
    config.refuseWritesTo.insert(refuseWrites.begin(), refuseWrites.end());
    config.missingRegisters.insert(missingRegisters.begin(), missingRegisters.end());
    if (longestRead > 0) config.longestRead = longestRead;
    config.apply = SimProgram::applyMode(apply);
    config.movedAnswer = SimProgram::movedAnswer(movedAnswer);
    // Tested before the bus starts, so an unusable path ends the program at once with status 2
    // rather than showing up when the first code is written.
    if (!accessCodeFile.empty()) {
      if (const auto problem = accessCodeFileProblem(accessCodeFile); !problem.empty()) {
        throw std::invalid_argument("--access-code-file " + Text::escapeControl(accessCodeFile) +
                                    ": " + problem);
      }
    }
    // Copies only the LineConfig part; the sensor's own settings travel with push_back() below,
    // and only when no --slave was given. A single sensor is thus a bus with one device, and both
    // cases run the same code from here on.
    static_cast<Sim::LineConfig&>(bus) = config;
    if (slaveSpecs.empty()) bus.slaves.push_back(config);
    for (const auto& spec : slaveSpecs) {
      // Adds which --slave was refused, as several may be given; the outer handler prints the text
      // and returns 2.
      try {
        bus.slaves.push_back(SimProgram::parseSlaveSpec(spec));
      } catch (const std::invalid_argument& error) {
        throw std::invalid_argument("--slave \"" + Text::escapeControl(spec) +
                                    "\": " + error.what());
      }
    }
  } catch (const std::exception& error) {
    std::cerr << "kvs-sensor-sim: " << error.what() << "\n";
    return 2;
  }

  // Block the stop signals before any thread starts, then wait for them here.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads started later inherit this mask, so none of them takes the signal. Left unblocked,
  // SIGINT or SIGTERM would end the process by default, the destructor would not run and the link
  // would stay behind.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  try {
    Sim::VirtualBus sensors(bus);
    sensors.start();
    // start() comes first because the path is known only once the pty is open; endl flushes, so a
    // program reading this through a pipe gets the line at once.
    std::cout << sensors.devicePath() << std::endl;

    // The most recent access code written to any sensor on the line.
    std::map<int, std::optional<long>> reported;
    const auto reportAccessCode = [&] {
      if (accessCodeFile.empty()) return;
      // The sensors share one file. If two get a new code within the same tick, the one later in
      // addresses() order is what remains, since each write replaces the contents.
      for (const int address : sensors.addresses()) {
        const auto code = sensors.lastAccessCode(address);
        // reported[address] starts as an empty optional, so the first code differs from it and is
        // written; the same code found again causes no new write.
        if (!code || code == reported[address]) continue;
        if (!writeSecretFile(accessCodeFile, *code)) {
          std::cerr << "kvs-sensor-sim: cannot write " << Text::escapeControl(accessCodeFile)
                    << "\n";
        }
        // Noted even when the write failed, so the message appears once for a new code and not on
        // every tick.
        reported[address] = code;
      }
    };
    // A tenth of a second. sigtimedwait() returns -1 on the timeout, which leads to another look
    // at the codes, and the signal's number when one arrives, which ends the loop.
    const timespec tick{0, 100'000'000};
    while (sigtimedwait(&stopSignals, nullptr, &tick) == -1) reportAccessCode();
    // Serving stops first, so the last report also catches a code written since the latest tick.
    sensors.stop();
    reportAccessCode();
  } catch (const std::exception& error) {
    std::cerr << "kvs-sensor-sim: " << error.what() << "\n";
    return 1;
  }
  return 0;
}
