#pragma once
// The sensor file: what a scan found, so that every later command talks to the sensor with the
// settings found instead of settings typed again. `kvs-scan scan --save FILE` writes it; the
// window opens it.
//
//   {"format": "kvs-scan sensor", "version": 1,
//    "link": {"port": "/dev/ttyUSB0", "address": 17, "baudrate": 115200, "parity": "N",
//             "stopbits": 2, "byteorder": 2, "timeout_ms": 300},
//    "byteorder_confirmed": true, "dd": "/abs/Engine.NPX-K4_V15.00.00.xml",
//    "identity": "...", "family": "NPX-K4", "serial_number": "VK-S 1",
//    "found": "2027-01-05T03:10:00Z", "tool": "kvs-scan 0.1.0 (git 1234567)"}
//
// With several sensors (several ports, --all) the file holds an array of such objects, and a
// reader picks one by its number (from 1).
//
// Also read as sensor files: the --json output of a scan (one port's object, or an array of them;
// each sensor found is an entry), and a backup file (its link settings and description).

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/SupportFunctions.h"
#include "link/Link.h"
#include "session/SessionSettings.h"

namespace Work {

// One sensor as found. A setting that the file does not hold (or holds as a marker of a failed
// detection) has no value: the reader names it, and a setting given beside the file fills it.
struct FoundSensor {
  std::optional<std::string> port;
  std::optional<int> address;
  std::optional<int> baudrate;
  std::optional<std::string> parity;
  std::optional<int> stopbits;
  std::optional<int> byteorder;
  std::optional<int> timeoutMs;
  bool byteOrderConfirmed = false;
  std::optional<std::string> dd;
  std::string identity;
  std::string family;
  std::optional<std::string> serialNumber;
  std::string found;  // ISO 8601, UTC
  std::string tool;   // the program and version that wrote it
  // The access level a command left the sensor at ("service" after a move that entered it);
  // none where no command changed it. Written as "access_level" only when known.
  std::optional<std::string> accessLevel;
};

// What is wrong with a sensor file's content, as the end of a sentence.
class SensorFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The file's text: one object for one sensor, an array for several. Never fails on a sensor's
// bytes (a text that is not UTF-8 is kept in its escaped form).
std::string sensorFileText(const std::vector<FoundSensor>& sensors);

// The entries of a sensor file, a scan's --json output or a backup file, from its bytes. Values
// present must pass the link settings' rules. Throws SensorFileError.
std::vector<FoundSensor> parseSensorFile(std::string_view bytes);

// Reads `file` (a regular file of at most 16 MiB) and gives entry `entry` (from 1); without
// `entry`, a file with one entry gives it and one with several is refused, naming them and how
// to pick one. Throws std::runtime_error with a sentence naming the file, the cause and the fix.
FoundSensor loadSensorFile(const std::filesystem::path& file, std::optional<std::size_t> entry);

// The settings of the entry with `given` over them (a setting `given` holds wins; `taken` says
// for each such setting that the file's value was set aside, "--address 7 over 17 from the
// file"). Throws std::runtime_error naming a setting neither holds and what to do.
struct ResolvedSensor {
  LinkSettings settings;
  std::vector<std::string> setAside;
};
struct GivenSettings {
  std::optional<std::string> port, dd, parity;
  std::optional<int> address, baudrate, stopbits, byteorder, timeoutMs;
};
ResolvedSensor resolveSensor(const FoundSensor& sensor, const GivenSettings& given,
                             const std::string& fileName);

// The entry for a sensor a scan found on `port` now; `tool` names the program and its version.
// The serial number is not read here (readSerialNumber).
FoundSensor foundSensorOf(const SupportFunctions::FoundDevice& device, const std::string& port,
                          const std::string& tool);

// Reads the serial number of `sensor` with the settings found (one request), for its entry.
// Gives why not where it cannot (no description, a port or line failure), as a plain sentence.
std::optional<std::string> readSerialNumber(FoundSensor& sensor, Modbus::Echo echo);

// A time as ISO 8601 in UTC ("2027-01-05T03:10:00Z", with `milliseconds`
// "2027-01-05T03:10:00.250Z"), and the time now.
std::string isoTime(std::chrono::system_clock::time_point when, bool milliseconds = false);
std::string isoTimeNow();

}  // namespace Work
