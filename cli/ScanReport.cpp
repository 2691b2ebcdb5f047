/*
 * Turns the outcome of each port's search into the three forms the scan prints: text for a person,
 * one JSON object per port, and CSV rows. The three share small helpers for the byte order's label
 * and the notes, so that they agree on what is confirmed. Text from devices passes through an
 * escaping helper on its way out, since it may hold control characters. Nothing here changes a
 * result or keeps state between calls.
 */
#include "cli/ScanReport.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <vector>

#include "session/JsonConvert.h"
#include "cli/Messages.h"
#include "common/Numbers.h"
#include "common/Text.h"
#include "link/Link.h"

namespace Cli {

using nlohmann::ordered_json;
using SupportFunctions::FoundDevice;
using SupportFunctions::UnusableAnswer;

// For the text report only; JSON and CSV keep the single letter. A letter it does not know is
// returned as it is.
std::string parityName(const std::string& letter) {
  if (letter == "E") return "Even";
  if (letter == "O") return "Odd";
  if (letter == "N") return "None";
  return letter;
}

namespace {

// A label exists only for a byte order held as an int from 0 to 3. Anything else gives no value,
// which becomes null in JSON, an empty field in CSV and no brackets in the text.
std::optional<std::string> byteOrderLabel(const Modbus::ByteOrderValue& order) {
  const int* code = std::get_if<int>(&order);
  if (!code || *code < 0 || *code > 3) return std::nullopt;
  return Modbus::byteOrderLabel(*code);
}

// Keeps a missing text apart from an empty one: the first becomes null, the second "".
ordered_json optionalJson(const std::optional<std::string>& text) {
  return text ? ordered_json(jsonText(*text)) : ordered_json(nullptr);
}

// The notes of a found sensor as shown: the byte order's note first, then the detection's.
std::string notesOf(const FoundDevice& sensor) {
  // Relies on byteOrderNote ending its text with a line break; without it the detection's first
  // note would run on in the same line.
  return byteOrderNote(sensor) + sensor.notes;
}

// portScanJson copies ten of these keys by name to the top level of its object. Renaming or
// dropping one here means changing the list there as well.
ordered_json sensorJson(const FoundDevice& sensor) {
  const auto& s = sensor.settings;
  ordered_json out;
  out["combination"] = sensor.combination;
  out["combinations_tried"] = sensor.attempts;
  out["device"] = jsonText(sensor.identity);
  out["family"] = sensor.family;
  out["address"] = s.MBadress;
  out["baudrate"] = s.baudrate;
  out["parity"] = s.parity;
  out["stopbits"] = Work::toPlainJson(s.stopbits);
  out["byteorder"] = Work::toPlainJson(s.byteorder);
  out["byteorder_label"] = optionalJson(byteOrderLabel(s.byteorder));
  out["byteorder_confirmed"] = sensor.byteOrderConfirmed;
  out["dd"] = optionalJson(sensor.dd);
  out["notes"] = jsonText(notesOf(sensor));
  return out;
}

// These words are values in the JSON output, so scripts may depend on them. The switch names each
// kind without a default, which lets a compiler point out a kind added later.
const char* unusableKind(UnusableAnswer::Kind kind) {
  switch (kind) {
    case UnusableAnswer::Kind::BadChecksum:
      return "bad checksum";
    case UnusableAnswer::Kind::OtherSlave:
      return "other slave";
    case UnusableAnswer::Kind::NotAFrame:
      return "no frame";
    case UnusableAnswer::Kind::Unconfirmed:
      return "unconfirmed";
  }
  return "";
}

ordered_json unusableJson(const UnusableAnswer& heard) {
  ordered_json out;
  out["kind"] = unusableKind(heard.kind);
  out["baudrate"] = heard.baudrate;
  out["parity"] = heard.parity;
  out["address"] = heard.address;
  // A slave number is given only for the kinds where a slave's answer was understood; for a bad
  // checksum or bytes that form no frame it is null.
  const bool fromSlave = heard.kind == UnusableAnswer::Kind::OtherSlave ||
                         heard.kind == UnusableAnswer::Kind::Unconfirmed;
  out["slave"] = fromSlave ? ordered_json(heard.slave) : ordered_json(nullptr);
  out["count"] = heard.count;
  out["text"] = jsonText(heard.text());
  return out;
}

ordered_json otherJson(const FoundDevice& other) {
  const auto& s = other.settings;
  ordered_json out;
  out["combination"] = other.combination;
  out["combinations_tried"] = other.attempts;
  out["address"] = s.MBadress;
  out["baudrate"] = s.baudrate;
  out["parity"] = s.parity;
  out["answer"] = jsonText(other.answer);
  return out;
}

// "at 19200 baud, parity Even, address 9".
std::string whereText(const FoundDevice& device) {
  const auto& s = device.settings;
  // Reads "address 9 at 19200 baud, parity Even".
  return "address " + std::to_string(s.MBadress) + " at " + std::to_string(s.baudrate) +
         " baud, parity " + parityName(s.parity);
}

// The two numbers differ when the search does not run in the fixed order. A sensor at 19200 baud,
// parity E, address 247 is combination 247, but with --order likely it is attempt 1.
std::string combinationText(const FoundDevice& device) {
  return std::to_string(device.combination) + " of the full search (attempt " +
         std::to_string(device.attempts) + ")";
}

// Splits first and escapes each line afterwards, so that the line breaks between the notes are
// kept. The first line that is not empty gets the label, the later ones 16 blanks to stand below
// its text.
void printNotes(std::ostream& out, const std::string& notes) {
  std::istringstream lines(notes);
  std::string line;
  bool first = true;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    out << (first ? "  Notes:        " : "                ") << Text::escapeControl(line) << '\n';
    first = false;
  }
}

void printSensor(std::ostream& out, const std::string& port, const FoundDevice& sensor) {
  const auto& s = sensor.settings;
  const auto label = byteOrderLabel(s.byteorder);
  out << "Sensor found\n"
      << "  Device:       " << Text::escapeControl(sensor.identity) << '\n'
      << "  Port:         " << Text::escapeControl(port) << '\n'
      << "  Address:      " << s.MBadress << '\n'
      << "  Baud rate:    " << s.baudrate << '\n'
      << "  Parity:       " << parityName(s.parity) << '\n'
      << "  Stop bits:    " << Modbus::toText(s.stopbits) << '\n'
      << "  Byte order:   " << Modbus::toText(s.byteorder);
  if (label) out << " (" << *label << ')';
  // Asks the note itself whether the order is confirmed, so this line and the note printed further
  // down cannot disagree.
  if (!byteOrderNote(sensor).empty()) out << ", not confirmed";
  out << '\n'
      << "  Description:  " << (sensor.dd ? Text::escapeControl(*sensor.dd) : "none matched")
      << '\n'
      << "  Combination:  " << combinationText(sensor) << '\n';
  // The time-out is held in seconds; 0.12 is shown as 120 ms. Rounding keeps a value just below a
  // whole number from losing a millisecond.
  if (sensor.late) {
    out << "  Time-out:     " << std::lround(s.MBTimeout * 1000)
        << " ms (it answers later than the search's time-out)\n";
  }
  printNotes(out, notesOf(sensor));
}

// What each kind of unusable answer may come from, and what to try.
std::string adviceFor(const UnusableAnswer& heard, const PortScan& scan) {
  // The advice on --echo depends on what was set: for a bad checksum it is given only when echo
  // was off, for bytes that are no frame with any setting but auto. For an unconfirmed answer it
  // spells out a command for that one combination, such as --baud 19200 --parity E --address 9.
  switch (heard.kind) {
    case UnusableAnswer::Kind::BadChecksum:
      return "A bad checksum comes from noise or a loose connection on the line, two devices at "
             "one address, or a converter that echoes" +
             std::string(scan.echo == "off" ? " (--echo off was given: try --echo auto)." : ".");
    case UnusableAnswer::Kind::NotAFrame:
      return "Bytes that are no Modbus frame come from two devices at one address, noise on the "
             "line, or a wrong --echo setting" +
             std::string(scan.echo != "auto"
                             ? " (--echo " + scan.echo + " was given: try --echo auto)."
                             : ".");
    case UnusableAnswer::Kind::OtherSlave:
      return "An answer from another slave comes from a device that answers for an address not "
             "its own, or a late answer of a slave outside this scan.";
    case UnusableAnswer::Kind::Unconfirmed:
      return "A device answered once and not again (a loose connection, or a device busy with "
             "something else): scan its settings once more, kvs-scan scan " +
             Text::escapeControl(scan.port) + " --baud " + std::to_string(heard.baudrate) +
             " --parity " + heard.parity + " --address " + std::to_string(heard.address) + ".";
  }
  return {};
}

// What the search heard but could not use, with what it may come from; nothing when it heard
// nothing of the kind.
void printUnusable(std::ostream& out, const PortScan& scan) {
  const auto& heard = scan.outcome.unusable;
  if (heard.empty()) return;
  // Only a hint when no sensor was found, since it may then explain why; after a find it is an
  // addition.
  out << (scan.found() ? "The search also heard what it could not use:\n"
                       : "Hint: the search heard what it could not use:\n");
  std::vector<std::string> advice;
  for (const UnusableAnswer& entry : heard) {
    out << "  " << Text::escapeControl(entry.text());
    if (entry.count > 1 && entry.kind != UnusableAnswer::Kind::BadChecksum) {
      out << " (" << entry.count << " times)";
    }
    out << '\n';
    std::string line = adviceFor(entry, scan);
    // The same advice is printed once, after the list: three bad checksums at different baud rates
    // share one line. Advice for unconfirmed answers holds the settings, so different combinations
    // each keep their own.
    if (std::find(advice.begin(), advice.end(), line) == advice.end()) advice.push_back(line);
  }
  for (const std::string& line : advice) out << "  " << line << '\n';
}

void printOther(std::ostream& out, const std::string& port, const FoundDevice& other) {
  const auto& s = other.settings;
  out << "Another Modbus device (not a sensor of ours)\n"
      << "  Port:         " << Text::escapeControl(port) << '\n'
      << "  Address:      " << s.MBadress << '\n'
      << "  Baud rate:    " << s.baudrate << '\n'
      << "  Parity:       " << parityName(s.parity) << '\n'
      << "  Answer:       " << Text::escapeControl(other.answer) << '\n'
      << "  Combination:  " << combinationText(other) << '\n';
}

}  // namespace

// Gives an empty text when the order was confirmed or is not held as an int. Otherwise the text
// ends with a line break, which notesOf needs.
std::string byteOrderNote(const FoundDevice& sensor) {
  const int* order = std::get_if<int>(&sensor.settings.byteorder);
  if (order == nullptr || sensor.byteOrderConfirmed) return {};
  const auto label = byteOrderLabel(sensor.settings.byteorder);
  return "Byte order not confirmed: Float0 lay outside its limits in every byte order; " +
         std::to_string(*order) + (label ? " (" + *label + ")" : std::string()) +
         " is only the last one tried\n";
}

ordered_json portScanJson(const PortScan& scan) {
  ordered_json out;  // keys in the order a person reads them
  // Points into scan, so it holds as long as scan does. It is null when nothing was found, and the
  // branches below depend on that.
  const FoundDevice* first = scan.found() ? &scan.outcome.sensors.front() : nullptr;
  out["found"] = first != nullptr;
  // Taken from the whole search, not from the first sensor, whose own count stands in its entry
  // under "sensors". That is why this key is missing from the list copied below.
  out["combinations_tried"] = scan.outcome.attempts;
  out["combination"] = first ? ordered_json(first->combination) : nullptr;
  out["port"] = jsonText(scan.port);
  if (first) {
    // Being const, this object must already hold the keys read from it: looking up a missing key
    // in a const JSON object is undefined and does not add a null.
    const ordered_json sensor = sensorJson(*first);
    for (const char* key : {"device", "address", "baudrate", "parity", "stopbits", "byteorder",
                            "byteorder_label", "byteorder_confirmed", "dd", "notes"})
      out[key] = sensor[key];
  } else {
    // The same keys in every result, so that scripts need not test for them.
    for (const char* key : {"device", "address", "baudrate", "parity", "stopbits", "byteorder",
                            "byteorder_label", "byteorder_confirmed", "dd"})
      out[key] = nullptr;
    out["notes"] = "";
  }
  out["sensors"] = ordered_json::array();
  // The first sensor appears here again, so a script can go through this array without treating
  // the top level as a special case.
  for (const FoundDevice& sensor : scan.outcome.sensors)
    out["sensors"].push_back(sensorJson(sensor));
  out["others"] = ordered_json::array();
  for (const FoundDevice& other : scan.outcome.others) out["others"].push_back(otherJson(other));
  out["heard"] = ordered_json::array();
  for (const UnusableAnswer& heard : scan.outcome.unusable)
    out["heard"].push_back(unusableJson(heard));
  // One cause is reported, the earliest in the run: a port that could not be opened, then a search
  // that failed, then a port that went away.
  std::optional<std::string> error = scan.problem;
  if (!error) error = scan.failure;
  if (!error && scan.wentAway) error = "the port went away during the scan: " + *scan.wentAway;
  out["error"] = optionalJson(error);
  return out;
}

// Prints the sensors, then the other devices if they are to be listed, then a summary or hints.
// The caller puts the blank line between two ports; this puts those between the parts of one.
void printPortScan(std::ostream& out, const PortScan& scan, bool listOthers) {
  const auto& outcome = scan.outcome;
  bool first = true;
  // Called before each part, it writes a blank line except before the first, so no part needs to
  // know what came ahead of it.
  const auto separate = [&] {
    if (!first) out << '\n';
    first = false;
  };
  for (const FoundDevice& sensor : outcome.sensors) {
    separate();
    printSensor(out, scan.port, sensor);
  }
  if (listOthers) {
    for (const FoundDevice& other : outcome.others) {
      separate();
      printOther(out, scan.port, other);
    }
  }
  if (scan.found()) {
    // The total is stated only when the search ran to its end; after an early end the count could
    // be too low. An example: "2 sensors and 1 other Modbus device on /dev/ttyUSB0 (5928
    // combinations tried)."
    if (listOthers && outcome.end == SupportFunctions::SearchOutcome::End::Exhausted) {
      separate();
      out << outcome.sensors.size() << " sensor" << (outcome.sensors.size() == 1 ? "" : "s");
      if (!outcome.others.empty())
        out << " and " << outcome.others.size() << " other Modbus device"
            << (outcome.others.size() == 1 ? "" : "s");
      out << " on " << Text::escapeControl(scan.port) << " (" << outcome.attempts
          << " combinations tried).\n";
    }
    // Tested here although printUnusable tests it too, because otherwise separate() would leave a
    // blank line with nothing after it.
    if (!outcome.unusable.empty()) {
      separate();
      printUnusable(out, scan);
    }
    return;
  }
  separate();
  out << "No sensor answered on " << Text::escapeControl(scan.port) << " (" << outcome.attempts
      << " combinations tried).\n";
  // Only when the devices were not listed above, so they are not named twice.
  if (!listOthers && !outcome.others.empty()) {
    out << "Hint: "
        << (outcome.others.size() == 1 ? "another Modbus device" : "other Modbus devices")
        << " answered, but not as a sensor of ours:\n";
    for (const FoundDevice& other : outcome.others)
      out << "  " << whereText(other) << ": " << Text::escapeControl(other.answer) << '\n';
  }
  printUnusable(out, scan);
}

namespace {

// Notes are ours, one per line: the line breaks stay (in a quoted field), the texts are escaped.
std::string notesField(const std::string& notes) {
  // Drops empty lines and puts breaks only between the notes, so "A", an empty line and "B" become
  // two lines with no break at the end.
  std::istringstream lines(notes);
  std::string line, field;
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    if (!field.empty()) field += '\n';
    field += Text::escapeControl(line);
  }
  return field;
}

// The columns of numbers: combination, combinations_tried, address, baudrate, stopbits, byteorder.
bool numericColumn(std::size_t column) {
  // The indexes follow the header row in writeScanCsv, counted from 0. Inserting or moving a
  // column there means changing them here.
  return (column >= 2 && column <= 5) || column == 7 || column == 8;
}

// Fields belong to columns by position alone, and csvField is told for each whether its column
// holds numbers. Rows end in a carriage return and a line feed on every platform.
void csvRow(std::ostream& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i)
    out << (i ? "," : "") << csvField(fields[i], numericColumn(i));
  out << "\r\n";
}

}  // namespace

// The header is written even when there are no scans. A port that was searched without finding a
// device or failing adds no row.
void writeScanCsv(std::ostream& out, const std::vector<PortScan>& scans) {
  csvRow(out,
         {"port", "kind", "combination", "combinations_tried", "address", "baudrate", "parity",
          "stopbits", "byteorder", "byteorder_label", "byteorder_confirmed", "device", "family",
          "dd", "answer", "notes"});
  for (const PortScan& scan : scans) {
    for (const FoundDevice& sensor : scan.outcome.sensors) {
      const auto& s = sensor.settings;
      csvRow(
          out,
          {Text::escapeControl(scan.port), "sensor", std::to_string(sensor.combination),
           std::to_string(sensor.attempts), std::to_string(s.MBadress), std::to_string(s.baudrate),
           s.parity, Modbus::toText(s.stopbits),
           Modbus::toText(s.byteorder),
           byteOrderLabel(s.byteorder).value_or(""), sensor.byteOrderConfirmed ? "true" : "false",
           Text::escapeControl(sensor.identity), Text::escapeControl(sensor.family),
           sensor.dd ? Text::escapeControl(*sensor.dd) : "", "", notesField(notesOf(sensor))});
    }
    for (const FoundDevice& other : scan.outcome.others) {
      const auto& s = other.settings;
      // The empty fields stand for the columns from stopbits to dd, which are not known for a
      // foreign device; they keep its answer below the right heading.
      csvRow(out, {Text::escapeControl(scan.port), "other", std::to_string(other.combination),
                   std::to_string(other.attempts), std::to_string(s.MBadress),
                   std::to_string(s.baudrate), s.parity, "", "", "", "", "", "", "",
                   Text::escapeControl(other.answer), ""});
    }
    // A port that could not be used is a row of its own, its cause in the notes.
    if (const std::optional<std::string> error = scan.problem ? scan.problem : scan.failure) {
      csvRow(out,
             {Text::escapeControl(scan.port), "error", "", std::to_string(scan.outcome.attempts),
              "", "", "", "", "", "", "", "", "", "", *error});
    }
  }
}

}  // namespace Cli
