/*
 * Registers the scan command and carries it out. addScanCommand binds the command line to one
 * ScanOptions; runScan turns that into a plan, a list of ports and one PortSearch for each port
 * that can be opened. Each search runs on a worker of its own over its own link, while the
 * progress lines read its atomics and its ScanProgress. One shared stop flag, asked through each
 * plan, ends them together. After the workers are joined, the outcomes go back into the order of
 * the ports named, are printed to standard output, saved if asked, and turned into an exit code.
 */
#include "cli/ScanCommand.h"

#include <atomic>
#include <filesystem>
#include <iostream>
#include <memory>
#include <set>

#include "cli/CoreLines.h"
#include "cli/ExitCodes.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/RunWithProgress.h"
#include "cli/ScanProgress.h"
#include "cli/ScanReport.h"
#include "cli/SensorSave.h"
#include "cli/Session.h"
#include "cli/TerminalOutput.h"
#include "session/TraceFile.h"
#include "cli/Worker.h"
#include "common/Files.h"
#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "discovery/LinePlan.h"
#include "discovery/SupportFunctions.h"
#include "link/ConverterLatency.h"
#include "link/Endpoint.h"
#include "link/Link.h"
#include "link/Ports.h"
#include "sensor/ClassDefinition.h"

namespace Cli {
namespace {

using SupportFunctions::SearchPlan;

// Filled by the option parser and then read by runScan and its helpers. The initial values are
// also the defaults shown in the help, where capture_default_str is called, so changing one here
// changes both.
struct ScanOptions {
  std::vector<std::string> ports;
  std::string linesFile;  // --lines FILE: one line a line
  bool allPorts = false;
  bool json = false;
  bool csv = false;
  bool all = false;
  std::string order = "fixed";
  std::string pace = "spec";
  int timeoutMs = 0;  // 0: the built-in time-out of each baud rate
  // As given, each a checked comma-separated list ("19200,9600"); one per --baud or --parity.
  std::vector<std::string> baudrates;
  std::vector<std::string> parities;
  std::string addresses;  // "A-B" or "A"
  std::string ddFolder;   // empty: the built-in companion folder
  std::string save;       // --save FILE: the sensors found, for --sensor; empty: not saved
  LineOptions line;
};

// Parses "A-B" or "A" into a range within 1..247; throws std::invalid_argument.
std::pair<int, int> parseAddressRange(const std::string& text) {
  // Parses one end of the range. A sign or a blank is refused explicitly, so "+5" or "1 - 10"
  // fails whatever parseWhole would accept. The message quotes the whole argument, not just the
  // part at fault.
  const auto number = [&](const std::string& part) {
    const auto value = Numbers::parseWhole(part);
    // The test for a missing value has to come first, since the later ones read *value.
    if (!value || part.empty() || part.find_first_of(" \t+-") != std::string::npos ||
        *value < SupportFunctions::kFirstAddress || *value > SupportFunctions::kLastAddress)
      throw std::invalid_argument("--address: \"" + Text::escapeControl(text) +
                                  "\" is not an address range within 1-247");
    return int(*value);
  };
  // Splits at the first dash. "1-10" gives {1, 10}; "-5" leaves an empty first part and "1-5-9"
  // leaves "5-9" as the second, and number() refuses both.
  const auto dash = text.find('-');
  // A single address is a range of one: "17" gives {17, 17}.
  if (dash == std::string::npos) return {number(text), number(text)};
  const int first = number(text.substr(0, dash));
  const int last = number(text.substr(dash + 1));
  if (first > last)
    throw std::invalid_argument("--address: " + Text::escapeControl(text) + " is an empty range");
  return {first, last};
}

// Starts from the default plan and narrows it by each option that was given; an option left out
// leaves its part of the plan alone. A std::invalid_argument thrown here is printed by runScan and
// ends the command as a usage error.
SearchPlan planFor(const ScanOptions& options) {
  SearchPlan plan;
  std::vector<int> baudrates;
  // Repeated options are joined in the order given: --baud 19200 --baud 9600 means the same as
  // --baud 19200,9600. The value() call relies on the listRule check in addScanCommand; an item
  // that is no number would throw std::bad_optional_access, which runScan does not catch.
  for (const std::string& list : options.baudrates)
    for (const std::string& item : listItems(list))
      baudrates.push_back(int(Numbers::parseWhole(item).value()));  // checked by its rule
  std::vector<std::string> parities;
  for (const std::string& list : options.parities)
    for (std::string& item : listItems(list)) parities.push_back(std::move(item));
  if (!baudrates.empty()) plan = plan.onlyBaudrates(baudrates);
  if (!parities.empty()) plan = plan.onlyParities(parities);
  if (!options.addresses.empty()) {
    // The range is checked here and not by the option parser, so a bad --address surfaces only
    // when the plan is made.
    const auto [first, last] = parseAddressRange(options.addresses);
    plan = plan.onlyAddresses(first, last);
  }
  // The plan counts in seconds. Dividing by 1000.0 keeps the fraction: 250 ms becomes 0.25, where
  // a division of integers would give 0.
  if (options.timeoutMs > 0) plan = plan.withTimeout(options.timeoutMs / 1000.0);
  if (!options.ddFolder.empty()) plan.companionFolder = options.ddFolder;
  // Anything but "likely" means the fixed order, and below anything but "fast" means the specified
  // pace. The IsMember checks in addScanCommand keep other words from getting this far.
  plan.order = options.order == "likely" ? SupportFunctions::SearchOrder::Likely
                                         : SupportFunctions::SearchOrder::Fixed;
  plan.pace = options.pace == "fast" ? SupportFunctions::SearchPace::Fast
                                     : SupportFunctions::SearchPace::Specified;
  // A list of lines is an inventory: every sensor and other device on each.
  plan.findAll = options.all || !options.linesFile.empty();
  // Never report a foreign device as a sensor of ours.
  plan.sortOutOthers = true;
  return plan;
}

// The most lines one --lines file may name, and its largest size.
constexpr std::size_t kMostLines = 256;
// 65536 bytes. The line limit above counts only the names kept, so a file with long comments can
// reach this limit first.
constexpr std::uintmax_t kMostLinesFileBytes = 64 * 1024;

// The lines named in a --lines file: one a line, blank lines and what follows a # left out.
// Throws std::invalid_argument naming the file and the line at fault.
std::vector<std::string> readLinesFile(const std::string& file) {
  std::string bytes;
  try {
    // A file that cannot be read becomes the same exception type as a bad line, so portsToSearch
    // needs a single handler for both.
    bytes = Files::readRegularFile(SystemText::pathFromUtf8(file), kMostLinesFileBytes).bytes;
  } catch (const Files::ReadError& e) {
    throw std::invalid_argument(std::string("--lines: ") + e.what());
  }
  std::vector<std::string> names;
  // Counts the lines of the file as an editor does, blank and comment lines included, so that the
  // number in a message leads to the right place.
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < bytes.size()) {
    auto end = bytes.find('\n', start);
    // A last line without a line break still counts: its end is the end of the file, and start
    // then lies past it, which ends the loop.
    if (end == std::string::npos) end = bytes.size();
    std::string text = bytes.substr(start, end - start);
    start = end + 1;
    ++number;
    // The cut is made at the first # wherever it stands, so a name that contains a # cannot be
    // given in this file.
    if (const auto hash = text.find('#'); hash != std::string::npos) text.resize(hash);
    // The carriage return is among the characters trimmed, so a file with Windows line ends reads
    // the same. A line left with nothing is skipped but has already been counted.
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    text = text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
    const std::string where = "--lines " + Text::escapeControl(file) + ", line " +
                              std::to_string(number) + ": ";
    // Comparing the text with its escaped form refuses whatever escapeControl would have to
    // change. This runs after the trimming, so blanks around a name do no harm.
    if (!Text::isValidUtf8(text) || Text::escapeControl(text) != text)
      throw std::invalid_argument(where + "control characters or bytes that are no text");
    if (const auto problem = Modbus::Endpoint::problem(text))
      throw std::invalid_argument(where + *problem);
    // Tested before the name is added: 256 names pass and the 257th is refused. A name given twice
    // counts twice here, since duplicates are dropped later, in portsToSearch.
    if (names.size() == kMostLines)
      throw std::invalid_argument(where + "more than " + std::to_string(kMostLines) +
                                  " lines in one file");
    names.push_back(text);
  }
  // A file of nothing but blanks and comments is an error and not an empty search.
  if (names.empty())
    throw std::invalid_argument("--lines " + Text::escapeControl(file) +
                                ": names no line (one a line, e.g. /dev/ttyUSB0 or "
                                "rfc2217://127.0.0.1:4001; # starts a comment)");
  return names;
}

// The ports to search, each once (a symbolic link and its target are one port); empty after a
// usage error, which is printed.
std::optional<std::vector<std::string>> portsToSearch(const ScanOptions& options) {
  // Names from the command line come first and those from the file after them. This order carries
  // through to the results.
  std::vector<std::string> names = options.ports;
  if (!options.linesFile.empty()) {
    try {
      const auto listed = readLinesFile(options.linesFile);
      names.insert(names.end(), listed.begin(), listed.end());
    } catch (const std::invalid_argument& e) {
      std::cerr << e.what() << '\n';
      return std::nullopt;
    }
  }
  if (options.allPorts) {
    for (const auto& port : Modbus::listPorts()) names.push_back(port.name);
    if (names.empty()) {
      std::cerr << "No serial ports found: plug in the converter, or name its port "
                   "(kvs-scan scan PORT).\n";
      // Finding no port is no usage error: the empty list, unlike nullopt, lets runScan still
      // print an empty JSON or CSV result and exit with kExitPort.
      return std::vector<std::string>{};
    }
  }
  if (names.empty()) {
    std::cerr << "No serial port given: kvs-scan scan PORT [PORT...], or kvs-scan scan "
                 "--all-ports (kvs-scan ports lists them).\n";
    return std::nullopt;
  }
  // Keeps the first spelling of each line, in the order given. The names left are distinct, which
  // runScan needs when it matches results to ports by name, and no line is searched by two links
  // at once.
  std::vector<std::string> ports;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (name.empty()) {
      std::cerr << "A port name is empty: name the port as in kvs-scan scan /dev/ttyUSB0 "
                   "(kvs-scan ports lists them).\n";
      return std::nullopt;
    }
    // Must come before parse() below, which is thus called only on names found to be without a
    // problem. Names from a --lines file have passed this test once already; those from the
    // command line have not.
    if (const auto problem = Modbus::Endpoint::problem(name)) {
      std::cerr << *problem << ".\n";
      return std::nullopt;
    }
    // insert().second is true only for a key not seen before. If a link and its target are both
    // named, they share a key and the one named second is dropped.
    if (seen.insert(Modbus::Endpoint::parse(name).sameLineKey()).second) ports.push_back(name);
  }
  return ports;
}

// Once per port: a converter that holds answers longer than the search can wait for them.
void warnOfLateAnswers(const Modbus::Endpoint& port) {
  // No value means there is no latency timer to judge, and a timer at or below kQuickLatencyMs is
  // quick enough; neither gives a warning.
  const auto timer = port.latencyInUse();
  if (!timer || *timer <= Modbus::kQuickLatencyMs) return;
  std::cerr << Text::escapeControl(port.text()) << ": the converter's latency timer is " << *timer
            << " ms, so answers will come up to " << *timer
            << " ms late and short time-outs may miss them; "
            << Text::escapeControl(port.latencyAdvice()) << ".\n";
}

// One port's search: the record on a link of its own, its plan and its progress.
struct PortSearch {
  // The record starts with a placeholder type and the last address, before the search has settled
  // anything. The plan is copied, so that runScan can hang this port's callbacks on it without
  // touching another port's. The atomics make the object impossible to move, which is why it is
  // held by unique_ptr.
  PortSearch(const std::string& port, const SearchPlan& plan)
      : own("not yet defined", port, SupportFunctions::kLastAddress), plan(plan), status(plan) {}

  // Used by this port's worker while the search runs. Its output, echo and trace are set up before
  // the worker starts.
  SensorLink own;
  SearchPlan plan;
  ScanProgress status;
  // The port and echo are set before the worker starts, and the progress lines read the port
  // meanwhile. The outcome is written by the worker and may be read only after the join.
  PortScan result;
  // For the progress lines while the other ports are still searched.
  std::atomic<int> sensorsFound{0};
  // Set by the worker after the outcome is stored; from then on statusLine shows the count in
  // place of the bar.
  std::atomic<bool> finished{false};
};

// Gives the running line until the search is finished, then a short text such as "done: no sensor
// found", "done: 1 sensor found" or "done: 2 sensors found".
std::string statusLine(const PortSearch& search, int columns) {
  if (!search.finished.load()) return search.status.line(columns);
  const int found = search.sensorsFound.load();
  return "done: " + (found == 0 ? std::string("no sensor") : std::to_string(found) + " sensor") +
         (found > 1 ? "s" : "") + " found";
}

std::string statusLines(const std::vector<std::unique_ptr<PortSearch>>& searches, int columns) {
  // A lone port needs no name before its line, so the bar gets the full width.
  if (searches.size() == 1) return searches.front()->status.line(columns);
  // The longest name sets the width of the first column, so that the bars stand below one another.
  std::size_t width = 0;
  for (const auto& search : searches)
    width = std::max(width, Text::escapeControl(search->result.port).size());
  std::string lines;
  for (const auto& search : searches) {
    std::string name = Text::escapeControl(search->result.port);
    name.resize(width, ' ');
    // Two columns go to the gap after the name: with 80 columns and a name of 12, the rest is 66.
    // A column count of 0 means no limit and is passed on as 0. In a very narrow terminal the rest
    // is held at 1, because 0 or less would be taken for no limit.
    const int rest = columns > 0 ? std::max(1, columns - int(width) - 2) : 0;
    if (!lines.empty()) lines += '\n';
    lines += name + "  " + statusLine(*search, rest);
  }
  return lines;
}

// One port gives a single sentence, "Scan interrupted after 67 of 494 combinations."; several give
// a line for each port below the heading. The counts come through ScanProgress's lock, so this may
// be called while the workers still run.
std::string interruptedNote(const std::vector<std::unique_ptr<PortSearch>>& searches) {
  std::string note = "Scan interrupted";
  for (const auto& search : searches) {
    note +=
        searches.size() == 1 ? " after " : "\n  " + Text::escapeControl(search->result.port) + ": ";
    note += std::to_string(search->status.tried()) + " of " +
            std::to_string(search->status.total()) + " combinations";
    note += searches.size() == 1 ? "." : "";
  }
  return note;
}

// Writes the results in the one format chosen. CSV and JSON include the ports that could not be
// opened, so that a script sees an entry for each; the plain text leaves them out.
void printResults(const ScanOptions& options, const std::vector<PortScan>& results) {
  if (options.csv) {
    writeScanCsv(std::cout, results);
  } else if (options.json) {
    // One object for the one port named; an array for several, and for --all-ports, whose
    // number of ports a script cannot know beforehand.
    if (results.size() == 1 && !options.allPorts && options.linesFile.empty()) {
      std::cout << dumpJson(portScanJson(results.front())) << '\n';
    } else {
      nlohmann::ordered_json list = nlohmann::ordered_json::array();
      for (const PortScan& result : results) list.push_back(portScanJson(result));
      std::cout << dumpJson(list) << '\n';
    }
  } else {
    // The blank line goes between reports and not after each, so a port that is skipped leaves no
    // stray gap.
    bool first = true;
    for (const PortScan& result : results) {
      if (result.problem) continue;  // said on standard error already
      if (!first) std::cout << '\n';
      first = false;
      printPortScan(std::cout, result, options.all);
    }
  }
  std::cout.flush();
}

// The checks that need no port come first, so a mistake on the command line is reported before any
// line is touched. Ports are then opened one by one, searched together and reported together.
int runScan(const ScanOptions& options) {
  SearchPlan plan;
  try {
    plan = planFor(options);
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << '\n';
    return kExitUsage;
  }
  // Done before the search, which may take minutes, so that a target that is refused does not cost
  // a whole scan.
  if (!options.save.empty())
    if (auto code = checkSaveTarget(options.save, options.line)) return *code;
  const auto ports = portsToSearch(options);
  if (!ports) return kExitUsage;
  // Only --all-ports without a single port leads here. JSON output is then an empty array and CSV
  // output the header row alone.
  if (ports->empty()) {
    if (options.json || options.csv) printResults(options, {});
    return kExitPort;
  }

  // One trace file serves every link. It is declared before the searches and so destroyed after
  // them, which keeps it alive as long as any link may write to it.
  std::unique_ptr<Work::TraceFile> trace;
  if (!options.line.trace.empty()) {
    try {
      trace = std::make_unique<Work::TraceFile>(SystemText::pathFromUtf8(options.line.trace));
    } catch (const std::exception& e) {
      std::cerr << Text::escapeControl(e.what()) << '\n';
      return kExitFailed;
    }
  }

  // The progress, the line sinks and the stop flag are used by the searches through pointers,
  // references and callbacks. They have to stay declared above the searches so that they outlive
  // them.
  Progress progress(rawErr(), stderrIsTerminal());
  CoreLines lines(options.line.verbose, &progress);
  std::atomic<bool> stop{false};
  // Judged by the ports named, not by those that open: with two named and one failing, the other's
  // output still carries its port name.
  const bool several = ports->size() > 1;

  // Ports that cannot be opened are reported and left out; the others are searched.
  std::vector<PortScan> unopened;
  std::vector<std::unique_ptr<PortSearch>> searches;
  for (const std::string& port : *ports) {
    const auto endpoint = Modbus::Endpoint::parse(port);
    SearchPlan linePlan;
    std::optional<std::string> problem;
    // The plan is fitted to the kind of line. A plan this line cannot take becomes the problem of
    // this port alone, and the remaining ports go on.
    try {
      linePlan = SupportFunctions::planForLine(plan, endpoint, !options.baudrates.empty(),
                                               !options.parities.empty());
    } catch (const std::invalid_argument& e) {
      problem = e.what();
    }
    // Each step runs only if the ones before it found no problem, so the first cause is the one
    // reported and a port that cannot be opened is never claimed.
    if (!problem) problem = endpoint.checkOpenable();
    if (!problem) problem = endpoint.claim();
    if (problem) {
      std::cerr << Text::escapeControl(*problem) << '\n';
      PortScan result;
      result.port = port;
      result.problem = *problem;
      unopened.push_back(result);
      continue;
    }
    warnOfLateAnswers(endpoint);
    // The note on the framing is of use only when the user left the baud rate or the parity open;
    // with both given there is nothing to explain.
    if (options.baudrates.empty() || options.parities.empty())
      if (const auto note = SupportFunctions::fixedFramingNote(linePlan, endpoint); !note.empty())
        std::cerr << Text::escapeControl(note) << ".\n";
    auto search = std::make_unique<PortSearch>(port, linePlan);
    // The callbacks below capture this reference. It stays valid when the unique_ptr is moved into
    // the vector, because the object itself stays where it is on the heap.
    PortSearch& s = *search;
    s.result.port = port;
    s.result.echo = options.line.echo;
    // Called from the search on its worker's thread; ScanProgress takes its own lock, so the
    // progress line can be built at the same time.
    s.plan.onAttempt = [&s](int number, int baudrate, const std::string& parity, int address) {
      s.status.attempt(number, baudrate, parity, address);
    };
    // The searches share one flag, so a single interruption ends them all.
    s.plan.stopRequested = [&stop] { return stop.load(); };
    // Counts sensors alone. Other Modbus devices are reported in the results but left out of the
    // count in the progress line.
    s.plan.onFound = [&s](const SupportFunctions::FoundDevice& device) {
      if (device.kind == SupportFunctions::FoundDevice::Kind::Sensor) ++s.sensorsFound;
    };
    // The port's name is put before its lines only when several were named, since their output is
    // mixed on one screen.
    s.own.sensor.setOutput(lines.sink(several ? Text::escapeControl(port) + ": " : ""));
    s.own.link.setEcho(echoSetting(options.line.echo));
    if (trace) s.own.link.setTrace(trace->sink());
    searches.push_back(std::move(search));
  }
  if (searches.empty()) {
    // --json and --csv still give a result for every port: its error.
    if (options.json || options.csv) printResults(options, unopened);
    return kExitPort;
  }

  // Without a terminal there is no line to redraw, so each port is announced once with the size of
  // its own plan, which can differ from port to port.
  if (!progress.terminal())
    for (const auto& search : searches)
      progress.show("Scanning " + Text::escapeControl(search->result.port) + ": " +
                        std::to_string(search->plan.size()) + " combination" +
                        (search->plan.size() == 1 ? "" : "s"),
                    true);
  // Hands over four callbacks: the work, the progress line, what to do on an interruption, and the
  // note for it. They capture local variables by reference, so those must stay in place until this
  // returns.
  const Ended ended = runWithProgress(
      progress, {[&] {
                   std::vector<std::unique_ptr<Worker>> workers;
                   // The pointer s is copied into each worker's function. Capturing the loop
                   // variable by reference would leave the worker with a reference that ends with
                   // the iteration.
                   for (const auto& search : searches) {
                     PortSearch* s = search.get();
                     workers.push_back(std::make_unique<Worker>([s] {
                       s->result.outcome = SupportFunctions::findMBSettings(s->own.sensor, s->plan);
                       s->finished.store(true);
                     }));
                   }
                   // The workers were made in the order of the searches, so index i means the same
                   // port in both. The try stands inside the loop: a failure in one search is
                   // noted with its port, and the others are still joined.
                   for (std::size_t i = 0; i < workers.size(); ++i) {
                     try {
                       workers[i]->join();
                     } catch (const std::exception& e) {
                       searches[i]->result.failure = std::string("the scan failed: ") + e.what();
                     }
                   }
                 },
                 [&](int columns) { return statusLines(searches, columns); },
                 [&] { stop.store(true); }, [&] { return interruptedNote(searches); }});

  // Merges the searched and the unopened ports back into the order in which they were named. As
  // the names are distinct, each port ends up in the list once.
  std::vector<PortScan> results;
  bool found = false;
  bool anything = false;
  for (const std::string& port : *ports) {
    for (const auto& search : searches) {
      if (search->result.port != port) continue;
      PortScan& result = search->result;
      // A converter pulled out mid-scan makes every later attempt fail at once: say so, since
      // "no answer" would send the person looking for the fault in the wrong place.
      if (!result.found() && ended == Ended::Done)
        if (const auto problem = Modbus::Endpoint::parse(port).checkOpenable())
          result.wentAway = *problem;
      result.wentAwayNoun = Modbus::Endpoint::parse(port).noun();
      found = found || result.found();
      // Foreign devices count here but not in found: they are worth printing after an
      // interruption, yet they neither trigger the saving nor make the scan a success.
      anything = anything || result.found() || !result.outcome.others.empty();
      results.push_back(result);
    }
    for (const PortScan& result : unopened)
      if (result.port == port) results.push_back(result);
  }

  if (ended == Ended::Stopped) {
    // What was found before the interruption is not lost.
    if (anything) printResults(options, results);
    // The code returned is dropped on purpose: an interrupted scan exits with kExitInterrupted
    // whether or not the saving worked.
    if (found && !options.save.empty()) (void)saveSensors(options.save, results, options.line);
    std::cerr << interruptedNote(searches) << '\n';
    return kExitInterrupted;
  }
  // Results go out before the file is written, so a failure to save cannot keep them from being
  // shown.
  printResults(options, results);
  if (!options.save.empty())
    if (auto code = saveSensors(options.save, results, options.line)) return *code;
  for (const PortScan& result : results) {
    if (result.failure)
      std::cerr << Text::escapeControl(result.port) << ": "
                << sentence(Text::escapeControl(*result.failure)) << '\n';
    if (result.wentAway)
      std::cerr << "The " << result.wentAwayNoun
                << " went away during the scan: " << Text::escapeControl(*result.wentAway) << '\n';
  }
  // One sensor on any port is enough for kExitOk, even if other ports failed or could not be
  // opened.
  return found ? kExitOk : kExitFailed;
}

}  // namespace

// The option parser keeps references to the fields and runs the callback after this function has
// returned. The options must therefore live in the command set, through keep(), and not in a local
// variable.
void addScanCommand(CommandSet& commands) {
  auto& options = commands.keep<ScanOptions>();
  CLI::App* command =
      commands.add("scan", "Find the link settings of the sensor on PORT (or on several ports)",
                   [&options] { return runScan(options); });
  command->add_option("PORT", options.ports,
                      "Serial ports, e.g. /dev/ttyUSB0, or network lines: socket://HOST:PORT, "
                      "rfc2217://HOST:PORT, modbus-tcp://HOST:PORT; searched at once");
  CLI::Option* allPorts =
      command->add_flag("--all-ports", options.allPorts, "Search every serial port present");
  // get_option looks PORT up by name and throws if it is not there, so PORT has to be added first.
  allPorts->excludes(command->get_option("PORT"));
  // Barred only together with --all-ports: ports named on the command line may be combined with a
  // file, and portsToSearch joins the two.
  command
      ->add_option("--lines", options.linesFile,
                   "Search every line named in FILE (one a line, # starts a comment) at once, "
                   "each for every sensor and other device (as --all)")
      ->type_name("FILE")
      ->excludes(allPorts);
  CLI::Option* json =
      command->add_flag("--json", options.json,
                        "Print the result as JSON: one object for one port, an array for several "
                        "(and for --all-ports)");
  command->add_flag("--csv", options.csv, "Print one CSV row per sensor or device found")
      ->excludes(json);
  command->add_flag("--all", options.all,
                    "Go on after a sensor is found: every sensor on the bus, each once, and other "
                    "Modbus devices");
  command->add_option("--order", options.order, "Order of the combinations: fixed or likely")
      ->check(CLI::IsMember({"fixed", "likely"}))
      ->capture_default_str();
  command
      ->add_option("--pace", options.pace,
                   "How long each combination is given: spec (its baud rate's time-out) or fast "
                   "(the wire's time; see below)")
      ->check(CLI::IsMember({"spec", "fast"}))
      ->capture_default_str();
  // Without this option timeoutMs stays 0, which planFor reads as keeping the time-out of each
  // baud rate.
  command
      ->add_option("--timeout-ms", options.timeoutMs,
                   "One response time-out for every baud rate (default: per baud rate)")
      ->check(timeoutRule());
  command->add_option("--baud", options.baudrates, "Only these baud rates, e.g. 19200,9600")
      ->check(
          listRule(settingRule(Modbus::baudRateProblem, "a serial port's baud rate"), "19200,9600"))
      ->type_name("BAUD,...");
  command->add_option("--parity", options.parities, "Only these parities, e.g. E,N")
      ->check(listRule(parityRule(), "E,N"))
      ->type_name("PARITY,...");
  command->add_option("--address", options.addresses, "Only these addresses, e.g. 1-10 or 17")
      ->type_name("A-B");
  command
      ->add_option("--dd-folder", options.ddFolder,
                   "Folder searched first for device descriptions (default: "
                   "the companion program's folder)")
      ->type_name("DIR");
  command
      ->add_option("--save", options.save,
                   "Write the settings found to FILE (JSON, readable by its owner only), for "
                   "--sensor FILE")
      ->type_name("FILE");
  addLineOptions(*command, options.line);
  // Fixed text: its numbers do not follow the code and must be changed along with it. For the full
  // search, 8 x 3 x 247 is 5928; the time-outs listed add up to 732 ms, and 732 ms x 741
  // combinations a baud rate is about 542 s, the nine minutes stated.
  command->footer(
      "A full search tries 8 baud rates x 3 parities x 247 addresses (5928 combinations) and\n"
      "takes up to about nine minutes (under three with --pace fast); the options above narrow\n"
      "it, in the same order.\n"
      "Device descriptions are looked for in the --dd-folder, then in the working directory.\n"
      "Progress goes to standard error. Ctrl-C stops the search and releases the port.\n"
      "\n"
      "Orders: fixed tries the baud rates 19200, 115200, 38400, 57600, 9600, 4800, 2400, 1200,\n"
      "each with parities E, N, O, each with addresses 1 to 247. likely tries first the settings\n"
      "a sensor most likely still has: 19200 baud, even parity, address 247 (a new sensor's\n"
      "settings), then addresses 1 to 246 at 19200 baud and even parity, then the rest in the\n"
      "fixed order, none twice. Either way a result's combination is its number in the fixed\n"
      "order (1-5928); combinations_tried counts the requests made.\n"
      "\n"
      "Paces: spec waits each baud rate's response time-out after every request (19200: 40 ms,\n"
      "115200: 17 ms, 38400: 25 ms, 57600: 20 ms, 9600: 50 ms, 4800: 80 ms, 2400: 200 ms,\n"
      "1200: 300 ms). fast waits only what the wire needs: the request's 8 bytes at the baud\n"
      "rate and 3.5 characters of silence (2.5 minutes of wire for all 5928 combinations). A late\n"
      "answer, or any byte heard, however garbled, sends fast back over the combinations asked\n"
      "in the last 2 s, latest first, with spec's time-outs, and a sensor found there is\n"
      "confirmed at its true settings. What fast costs: a sensor that stays silent when the\n"
      "next request comes before it has begun to answer (one that drops its answer when the\n"
      "line is busy) leaves nothing to hear, and only --pace spec finds it. With --timeout-ms,\n"
      "fast goes back with that time-out.\n"
      "\n"
      "Several ports are searched at the same time, each on its own; the exit code is 0 when a\n"
      "sensor was found on any of them. A port that cannot be opened is reported and the others\n"
      "are searched. Devices that answer but are no sensor of ours (no description matched, and\n"
      "neither \"NPX-K4\" nor \"RTA05\" in their identity) are never taken for one: with --all\n"
      "they are listed, otherwise named in a hint when no sensor was found. Answers that could\n"
      "not be used (a bad checksum, another slave, no Modbus frame, no second answer) are named\n"
      "in a hint, and a byte order that no reference value confirmed is marked so.\n"
      "\n"
      "Network lines: socket://HOST:PORT is a transparent serial server (raw TCP): its framing\n"
      "is fixed, so only addresses are searched, at the one --baud and --parity its serial\n"
      "side runs at (default 19200, E). rfc2217://HOST:PORT is a server that takes the framing\n"
      "(RFC 2217): the whole plan is searched, each combination's settings sent to it.\n"
      "modbus-tcp://HOST:PORT is a Modbus TCP gateway (unit id = slave address; its exceptions\n"
      "10 and 11 mean nobody answered), searched by address like socket://, --pace spec only.\n"
      "Every time-out adds the network's measured round trip. --lines FILE searches every line\n"
      "it names at once and gives one inventory of all sensors and other devices (--json, --csv).\n"
      "\n"
      "Examples:\n"
      "  kvs-scan scan /dev/ttyUSB0\n"
      "  kvs-scan scan rfc2217://192.168.1.50:4001 --order likely\n"
      "  kvs-scan scan socket://192.168.1.50:4002 --baud 9600 --parity N\n"
      "  kvs-scan scan --lines plant-lines.txt --csv > inventory.csv\n"
      "  kvs-scan scan /dev/ttyUSB0 --baud 19200,9600 --parity E --address 1-10\n"
      "  kvs-scan scan /dev/ttyUSB0 --order likely\n"
      "  kvs-scan scan /dev/ttyUSB0 --pace fast --order likely\n"
      "  kvs-scan scan /dev/ttyUSB0 /dev/ttyUSB1 --json > results.json\n"
      "  kvs-scan scan --all-ports --baud 19200\n"
      "  kvs-scan scan /dev/ttyUSB0 --all --csv > bus.csv\n"
      "  kvs-scan scan /dev/ttyUSB0 --trace scan-trace.txt\n"
      "  kvs-scan scan /dev/ttyUSB0 --save sensor.json\n"
      "  kvs-scan read Density --sensor sensor.json\n"
      "\n"
      "Exit codes: 0 found, 1 not found, 2 bad command line, 3 no port could be opened,\n"
      "            130 interrupted.");
}

}  // namespace Cli
