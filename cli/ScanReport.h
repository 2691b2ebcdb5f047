#pragma once
// The results of a scan, from the search's values: for a person (text), as JSON and as CSV.

#include <nlohmann/json.hpp>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/SupportFunctions.h"
#include "session/Csv.h"

namespace Cli {

// What the scan of one port gave.
struct PortScan {
  std::string port;
  // Why the port was not searched (cannot be opened, busy); the search's outcome is empty then.
  std::optional<std::string> problem;
  SupportFunctions::SearchOutcome outcome;
  // The search failed half-way, or the port went away during it (every later attempt failed).
  // These texts are kept as the system gave them: the terminal output escapes them, JSON by itself.
  std::optional<std::string> failure;
  std::optional<std::string> wentAway;
  std::string wentAwayNoun = "port";  // "server", "gateway" for a network line
  // --echo as given ("auto", "on", "off"), for the hints about answers that could not be used.
  std::string echo = "auto";

  bool found() const { return !outcome.sensors.empty(); }
};

// "Even", "Odd", "None"; other texts unchanged.
std::string parityName(const std::string& letter);

// The note of a sensor whose byte order no order confirmed (empty where one did, or where the
// reads failed and the detection's own note says so).
std::string byteOrderNote(const SupportFunctions::FoundDevice& sensor);

// One port's result as one object. The first sensor found fills the top-level keys (those of a
// scan that stops at the first sensor); "sensors" and "others" list everything found, "heard"
// what the search heard but could not use.
nlohmann::ordered_json portScanJson(const PortScan& scan);

// One port's result for a person. `listOthers`: every other Modbus device as an entry of its own
// (--all); otherwise they are named in a hint when no sensor was found.
void printPortScan(std::ostream& out, const PortScan& scan, bool listOthers);

// One row per sensor or other device found, under a header row (RFC 4180: CRLF line ends,
// fields with commas, quotes or line breaks quoted, quotes doubled).
void writeScanCsv(std::ostream& out, const std::vector<PortScan>& scans);
using Work::csvField;

}  // namespace Cli
