/*
 * Reads a set of sensor parameters in repeated rounds and shows each round as a redrawn table, or
 * as a plain line where standard output is no terminal, with an optional CSV row. addWatchCommand
 * registers the options; once they are parsed, runWatch works from them. It settles the parameters
 * and the CSV file first, then opens the line and loops until the count is reached or Ctrl-C is
 * seen. The watch object and the round it returns feed the table, whose row count is remembered so
 * that the next one lands on top. Failed reads do not stop the loop but decide the exit code.
 */
#include "cli/WatchCommand.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/ExitCodes.h"
#include "cli/Interrupt.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Progress.h"
#include "cli/Session.h"
#include "cli/TerminalOutput.h"
#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "session/SensorFile.h"
#include "session/Watch.h"

namespace Cli {
namespace {

struct WatchOptions {
  LinkOptions link;
  std::vector<std::string> identifiers;
  int intervalMs = 1000;
  int count = 0;  // 0: until Ctrl-C
  std::string csv;
};

// A value that is absent shows as "-", so a column is never blank.
std::string shown(const std::optional<Modbus::RegisterValue>& value) {
  return value ? displayValue(*value) : std::string("-");
}

// Wrapped as a RegisterValue so that the number gets the same text form as Modbus::toText gives
// register values.
std::string shownNumber(const std::optional<double>& number) {
  return number ? Modbus::toText(Modbus::RegisterValue{*number}) : std::string("-");
}

// Cuts the eight characters after the "T" from the ISO text: "2027-01-05T03:10:00Z" gives
// "03:10:00". The date is dropped, and the cut relies on isoTime keeping that layout.
std::string clockTime(const std::optional<std::chrono::system_clock::time_point>& at) {
  if (!at) return "-";
  const std::string iso = Work::isoTime(*at);  // "2027-01-05T03:10:00Z"
  return iso.substr(11, 8);
}

// Pads but never cuts: a text longer than `width` comes back whole and pushes the later columns
// right. The width counts bytes, not characters.
std::string padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

// The table of a terminal: one line per parameter, drawn over the previous one.
std::vector<std::string> tableLines(const Work::Watch& watch, const Work::Round& round) {
  // 9 is the length of the heading "Parameter". Names are measured after escaping, since the
  // escaped form is what gets printed and can be longer.
  std::size_t width = 9;
  for (const std::string& id : watch.ids()) width = std::max(width, Text::escapeControl(id).size());
  std::vector<std::string> lines;
  lines.push_back(padded("Parameter", width) + "  " + padded("Value", 16) + "  " +
                  padded("Lowest", 12) + "  " + padded("Highest", 12) + "  Last good (UTC)");
  // ids(), seen() and the round's readings are matched by index, so all three must keep the same
  // order and length.
  for (std::size_t i = 0; i < watch.ids().size(); ++i) {
    const Work::Seen& seen = watch.seen()[i];
    const Work::Reading& reading = round.readings[i];
    std::string line = padded(Text::escapeControl(watch.ids()[i]), width) + "  " +
                       padded(reading.value ? shown(reading.value) : "(failed)", 16) + "  " +
                       padded(shownNumber(seen.lowest), 12) + "  " +
                       padded(shownNumber(seen.highest), 12) + "  " + clockTime(seen.lastGood);
    // The cause goes after the last column, where its length cannot shift the others.
    if (!reading.value) line += "  " + Text::escapeControl(reading.failure);
    lines.push_back(line);
  }
  return lines;
}

// One plain line a round, where no terminal shows the table.
std::string plainLine(const Work::Watch& watch, const Work::Round& round) {
  std::string line = Work::isoTime(round.at, true);
  for (std::size_t i = 0; i < watch.ids().size(); ++i) {
    const Work::Reading& reading = round.readings[i];
    line += "  " + Text::escapeControl(watch.ids()[i]) + " = " +
            (reading.value ? displayValue(*reading.value)
                           : "(failed: " + Text::escapeControl(reading.failure) + ")");
  }
  return line;
}

// Returns the exit code of the process. Each step that can refuse returns early, and the checks on
// the parameters come before the line is opened.
int runWatch(const WatchOptions& options) {
  if (!options.csv.empty())
    if (auto code = traceOverFile(options.link.line, "--csv", options.csv)) return *code;
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link);
  if (auto code = session.openDescription()) return *code;
  std::vector<std::string> ids = options.identifiers;
  if (ids.empty()) {
    ids = Work::processValues(session.description());
    if (ids.empty()) {
      std::cerr << "The description " << Text::escapeControl(session.settings().dd)
                << " holds no process values; name the parameters to watch.\n";
      return kExitFailed;
    }
  }
  // One identifier that cannot be watched ends the command; the others are not watched without it.
  for (const std::string& id : ids)
    if (const auto why = Work::unwatchable(session.description(), id)) {
      std::cerr << Text::escapeControl(*why) << ". Nothing was read.\n";
      return kExitFailed;
    }
  // Stays null without --csv, which toCsv tests. Creating the file empties an earlier one of that
  // name, so this comes after the identifiers are checked: a mistyped one leaves the old log
  // intact.
  std::unique_ptr<Files::FreshFile> csv;
  if (!options.csv.empty()) {
    try {
      csv = std::make_unique<Files::FreshFile>(SystemText::pathFromUtf8(options.csv));
    } catch (const std::exception& e) {
      std::cerr << Text::escapeControl(e.what()) << " Nothing was read.\n";
      return kExitFailed;
    }
  }
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(false)) return *code;

  installInterruptHandler();
  Work::Watch watch(session.core(), ids);
  const bool terminal = stdoutIsTerminal();
  const auto interval = std::chrono::milliseconds(options.intervalMs);
  // Set at the first failed write and never cleared: later rows are skipped, the message appears
  // once, and the exit code remembers it.
  std::optional<std::string> csvLost;
  const auto toCsv = [&](const std::string& text) {
    if (!csv || csvLost) return;
    if (auto why = csv->write(text)) {
      csvLost = *why;
      std::cerr << "Cannot write to " << Text::escapeControl(options.csv) << ": "
                << Text::escapeControl(*why) << "; watching goes on without it.\n";
    }
  };
  toCsv(Work::csvHeader(ids));
  std::size_t drawn = 0;
  // A steady clock, so that setting the system time does not disturb the pace.
  const auto start = std::chrono::steady_clock::now();
  int rounds = 0;
  bool anyFailed = false;
  while (!interrupted() && (options.count == 0 || rounds < options.count)) {
    const Work::Round round = watch.readRound();
    ++rounds;
    // Sticky: one failed read in any round gives exit code 1, even if all later rounds succeed.
    for (const auto& reading : round.readings) anyFailed = anyFailed || !reading.value;
    toCsv(Work::csvRow(round));
    if (terminal) {
      const std::vector<std::string> lines = tableLines(watch, round);
      std::string text;
      // Moves the cursor up over the previous table: three parameters make four lines with the
      // heading, so "\x1b[4A". Nothing is drawn yet in the first round, so it does not move.
      if (drawn > 0) text += "\x1b[" + std::to_string(drawn) + "A";
      // Each line is cleared before it is written, or a shorter text would leave the end of the
      // old one standing.
      for (const std::string& line : lines) text += "\r\x1b[2K" + line + "\n";
      rawOut() << text << std::flush;
      drawn = lines.size();
    } else {
      // std::endl flushes, so a program reading from a pipe gets each round as it happens.
      std::cout << plainLine(watch, round) << std::endl;
    }
    // Leaves before the wait, so the last round is not followed by an idle interval.
    if (options.count != 0 && rounds >= options.count) break;
    // Paced by the schedule, not by the end of the round; Ctrl-C is looked at every 50 ms.
    const auto next = Work::nextRound(start, interval, std::chrono::steady_clock::now());
    // With 120 ms left it sleeps 50, 50 and then 20 ms. If `next` passes between the test and the
    // subtraction, the negative duration makes sleep_for return at once.
    while (!interrupted() && std::chrono::steady_clock::now() < next)
      std::this_thread::sleep_for(
          std::min<std::chrono::steady_clock::duration>(std::chrono::milliseconds(50),
                                                        next - std::chrono::steady_clock::now()));
  }
  csv.reset();  // flushed and closed
  // Ctrl-C outranks the other results: the exit code is 130 even when reads failed.
  if (interrupted()) {
    std::cerr << "Watch ended after " << rounds << (rounds == 1 ? " round" : " rounds")
              << (options.csv.empty() ? std::string()
                                      : "; " + Text::escapeControl(options.csv) + " holds them")
              << ".\n";
    return kExitInterrupted;
  }
  if (session.unconfirmed() || csvLost) return kExitFailed;
  return anyFailed ? kExitFailed : kExitOk;
}

}  // namespace

// The callback runs after this function has returned and holds `options` by reference, so they are
// kept by `commands` rather than in a local variable.
void addWatchCommand(CommandSet& commands) {
  auto& options = commands.keep<WatchOptions>();
  CLI::App* command = commands.add("watch", "Read the sensor's process values round after round",
                                   [&options] { return runWatch(options); });
  command->add_option("ID", options.identifiers,
                      "Parameters to watch (default: the process values of the description)");
  command->add_option("--interval-ms", options.intervalMs, "Time from one round to the next")
      ->check(CLI::Range(100, 3600000))
      ->capture_default_str();
  // The range starts at 1, so a typed 0 is refused and the 0 that means "no limit" only comes from
  // leaving the option out.
  command->add_option("--count", options.count, "Stop after N rounds (default: until Ctrl-C)")
      ->check(CLI::Range(1, 100000000))
      ->type_name("N");
  command
      ->add_option("--csv", options.csv,
                   "Also write one row per round to FILE: an ISO 8601 time, then one column per "
                   "parameter")
      ->type_name("FILE");
  addLinkOptions(*command, options.link, true);
  command->footer(
      "Without IDs, watches the process values the description holds: density, temperature,\n"
      "and pressure, viscosity or concentration where present. Parameters in adjacent registers\n"
      "are read in one request, so that a round takes a few tens of milliseconds even at 9600\n"
      "baud. On a terminal a table shows each value, the lowest and highest seen and the time of\n"
      "the last good read, redrawn in place; elsewhere one line per round. A read that fails\n"
      "shows its cause and the watch goes on (exit code 1 at the end). Ctrl-C ends it: the CSV\n"
      "file keeps every round (exit code 130).\n\n"
      "Examples:\n"
      "  kvs-scan watch --sensor sensor.json\n"
      "  kvs-scan watch Density Temperature --sensor sensor.json --interval-ms 500 --csv log.csv\n"
      "  kvs-scan watch --sensor sensor.json --count 3");
}

}  // namespace Cli
