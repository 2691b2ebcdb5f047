#include "cli/ScanCommand.h"

#include <atomic>
#include <cstdlib>
#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/LinkOptions.h"
#include "cli/Progress.h"
#include "cli/ScanProgress.h"
#include "cli/ScanReport.h"
#include "cli/Worker.h"
#include "common/DiagnosticOutput.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "link/Ports.h"

namespace Cli {

using SupportFunctions::SearchPlan;

CLI::App* registerScan(CLI::App& app, ScanOptions& options) {
  CLI::App* command = app.add_subcommand("scan", "Find the link settings of the sensor on PORT");
  command->add_option("PORT", options.port, "Serial port, e.g. /dev/ttyUSB0")->required();
  command->add_flag("--json", options.json, "Print the result as one JSON object");
  command
      ->add_option("--timeout-ms", options.timeoutMs,
                   "One response time-out for every baud rate (default: per baud rate)")
      ->check(CLI::Range(1, 60000));
  command->add_option("--baud", options.baudrates, "Only these baud rates, e.g. 19200,9600")
      ->delimiter(',');
  command->add_option("--parity", options.parities, "Only these parities, e.g. E,N")
      ->delimiter(',')
      ->check(CLI::IsMember({"E", "N", "O"}));
  command->add_option("--address", options.addresses, "Only these addresses, e.g. 1-10 or 17");
  command->add_option("--dd-folder", options.ddFolder,
                      "Folder searched first for device descriptions (default: "
                      "the companion program's folder)");
  command->footer(
      "A full search tries 8 baud rates x 3 parities x 247 addresses (5928 combinations) and\n"
      "takes up to about nine minutes; the options above narrow it, in the same order.\n"
      "Device descriptions are looked for in the --dd-folder, then in the working directory.\n"
      "Progress goes to standard error. Ctrl-C stops the search and releases the port.\n"
      "\n"
      "Examples:\n"
      "  kvs-scan scan /dev/ttyUSB0\n"
      "  kvs-scan scan /dev/ttyUSB0 --baud 19200,9600 --parity E --address 1-10\n"
      "  kvs-scan scan /dev/ttyUSB0 --json > result.json\n"
      "\n"
      "Exit codes: 0 found, 1 not found, 2 bad command line, 3 the port cannot be opened,\n"
      "            130 interrupted.");
  return command;
}

namespace {

// Parses "A-B" or "A" into a range within 1..247; throws std::invalid_argument.
std::pair<int, int> parseAddressRange(const std::string& text) {
  const auto number = [&](const std::string& part) {
    std::size_t used = 0;
    int value = 0;
    try {
      value = std::stoi(part, &used);
    } catch (const std::exception&) {
      used = std::string::npos;
    }
    if (used != part.size() || part.empty() || value < SupportFunctions::kFirstAddress ||
        value > SupportFunctions::kLastAddress)
      throw std::invalid_argument("--address: \"" + text +
                                  "\" is not an address range within 1-247");
    return value;
  };
  const auto dash = text.find('-');
  if (dash == std::string::npos) return {number(text), number(text)};
  const int first = number(text.substr(0, dash));
  const int last = number(text.substr(dash + 1));
  if (first > last) throw std::invalid_argument("--address: " + text + " is an empty range");
  return {first, last};
}

SearchPlan planFor(const ScanOptions& options) {
  SearchPlan plan;
  if (!options.baudrates.empty()) plan = plan.onlyBaudrates(options.baudrates);
  if (!options.parities.empty()) plan = plan.onlyParities(options.parities);
  if (!options.addresses.empty()) {
    const auto [first, last] = parseAddressRange(options.addresses);
    plan = plan.onlyAddresses(first, last);
  }
  if (options.timeoutMs > 0) plan = plan.withTimeout(options.timeoutMs / 1000.0);
  if (!options.ddFolder.empty()) plan.companionFolder = options.ddFolder;
  return plan;
}

void releasePort() {
  try {
    Modbus::disconnectInstrument();
  } catch (const std::exception&) {
    // Already closed or gone with the converter: nothing left to release.
  }
}

// Waits for the search while drawing its progress. Ctrl-C raises StopSearch, and the search
// ends after its current attempt; a second Ctrl-C does not wait for that. True when stopped.
bool waitForSearch(Worker& search, ClassDefinition::Sensor& sensor, Progress& progress,
                   const ScanProgress& status) {
  bool stopped = false;
  while (!search.waitFor(std::chrono::milliseconds(100))) {
    if (stopped && interruptedTwice()) {
      progress.clear();
      std::cerr << "Scan interrupted after " << status.tried() << " of " << status.total()
                << " combinations.\n";
      std::_Exit(kExitInterrupted);  // the system releases the port
    }
    if (stopped) continue;
    progress.show(status.line(progress.columns()));
    if (interrupted()) {
      sensor.StopSearch.store(1, std::memory_order_release);
      stopped = true;
      progress.show("Interrupted: waiting for the current attempt to end (Ctrl-C again: quit now)",
                    true);
    }
  }
  return stopped;
}

void printNotFound(const ScanOptions& options, const ScanProgress& status) {
  std::cout << "No sensor answered on " << options.port << " (" << status.tried()
            << " combinations tried).\n";
}

}  // namespace

int runScan(const ScanOptions& options) {
  SearchPlan plan;
  try {
    plan = planFor(options);
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return kExitUsage;
  }
  if (auto code = checkPort(options.port)) return *code;

  Progress progress(std::cerr, stderrIsTerminal());
  std::ostream& diagnosticsTarget = options.json ? std::cerr : std::cout;
  LineStream lines(diagnosticsTarget, progress);
  std::ostream diagnostics(&lines);
  Diagnostics::ScopedRedirect redirect(diagnostics);

  ScanProgress status(plan);
  plan.onAttempt = [&status](int number, int baudrate, const std::string& parity, int address) {
    status.attempt(number, baudrate, parity, address);
  };

  ClassDefinition::Sensor sensor("not yet defined", options.port, SupportFunctions::kLastAddress);
  installInterruptHandler();
  if (!progress.terminal())
    progress.show("Scanning " + options.port + ": " + std::to_string(plan.size()) + " combinations",
                  true);
  Worker search([&] { SupportFunctions::findMBSettings(sensor, plan); });
  const bool stoppedByUs = waitForSearch(search, sensor, progress, status);
  try {
    search.join();
  } catch (const std::exception& e) {
    progress.clear();
    std::cerr << "The scan failed: " << e.what() << '\n';
    releasePort();
    return kExitFailed;
  }
  progress.clear();

  if (stoppedByUs) {
    releasePort();
    std::cerr << "Scan interrupted after " << status.tried() << " of " << status.total()
              << " combinations.\n";
    return kExitInterrupted;
  }

  const bool found = sensor.StopSearch.load(std::memory_order_acquire) != 0;
  if (!found) releasePort();
  if (options.json)
    std::cout << scanResultJson(sensor, found, status.latestNumber()).dump(2) << '\n';
  else if (found)
    printScanResult(std::cout, sensor);
  else
    printNotFound(options, status);
  // A converter pulled out mid-scan makes every later attempt fail at once: say so, since
  // "no answer" would send the person looking for the fault in the wrong place.
  if (!found)
    if (const auto problem = Modbus::checkPortOpenable(options.port))
      std::cerr << "The port went away during the scan: " << *problem << '\n';
  return found ? kExitOk : kExitFailed;
}

}  // namespace Cli
