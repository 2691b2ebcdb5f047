/*
 * Writes found sensors as JSON, reads them back, and merges what a file holds with the options a
 * person gave. The parser accepts sensor files, scan results and backups, and turns each into
 * FoundSensor entries in which a missing setting stays empty. loadSensorFile picks one entry, and
 * resolveSensor then fills the gaps from options and defaults or reports what is lacking. Parse
 * errors carry no file name; loadSensorFile adds it and throws them on as std::runtime_error.
 */
#include "session/SensorFile.h"

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "link/LinkSettings.h"
#include "session/BackupFile.h"
#include "session/JsonConvert.h"
#include "session/Session.h"

namespace Work {

using nlohmann::ordered_json;
using nlohmann::json;

namespace {

// Written by entryJson and compared by fromObject, so a change here makes sensor files already
// saved unreadable.
constexpr const char* kFormat = "kvs-scan sensor";
constexpr int kVersion = 1;
// What is nested deeper is discarded during the parse, and the whole file is then refused.
constexpr int kMaxDepth = 8;

// Two overloads, so that the generic lambda in resolveSensor can print text and whole-number
// settings alike.
std::string toString(const std::string& text) {
  return text;
}
std::string toString(int number) {
  return std::to_string(number);
}

// Callers count on this not returning: after `if (...) bad(...)` they use what the condition
// tested, such as an iterator that must not be the end.
[[noreturn]] void bad(const std::string& what) {
  throw SensorFileError(what);
}

// A missing value is written as null, which `text` and `setting` read back as no value.
ordered_json optionalJson(const std::optional<std::string>& text) {
  return text ? ordered_json(jsonText(*text)) : ordered_json(nullptr);
}

template <class T>
ordered_json optionalNumber(const std::optional<T>& number) {
  return number ? ordered_json(*number) : ordered_json(nullptr);
}

ordered_json entryJson(const FoundSensor& s) {
  ordered_json link;
  link["port"] = optionalJson(s.port);
  link["address"] = optionalNumber(s.address);
  link["baudrate"] = optionalNumber(s.baudrate);
  link["parity"] = optionalJson(s.parity);
  link["stopbits"] = optionalNumber(s.stopbits);
  link["byteorder"] = optionalNumber(s.byteorder);
  link["timeout_ms"] = optionalNumber(s.timeoutMs);
  ordered_json out;
  out["format"] = kFormat;
  out["version"] = kVersion;
  out["link"] = link;
  out["byteorder_confirmed"] = s.byteOrderConfirmed;
  out["dd"] = optionalJson(s.dd);
  out["identity"] = jsonText(s.identity);
  out["family"] = jsonText(s.family);
  out["serial_number"] = optionalJson(s.serialNumber);
  out["found"] = s.found;
  out["tool"] = s.tool;
  // Left out when unknown, unlike the other optional fields, which appear as null.
  if (s.accessLevel) out["access_level"] = jsonText(*s.accessLevel);
  return out;
}

// A whole-number setting where the object holds one that passes `problem`; no value where it is
// missing, null or a marker text ("Not valid"); refused where it is a number the rule refuses.
template <class Problem>
std::optional<int> setting(const json& object, const char* name, Problem problem) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_number()) return std::nullopt;
  if (!found->is_number_integer())
    bad("the setting \"" + std::string(name) + "\" " + found->dump() + " is not a whole number");
  // Read as 64 bits and narrowed to int only after `problem` has accepted it; 4294967297 cut to 32
  // bits first would pass as 1.
  const auto value = found->get<std::int64_t>();
  if (const auto why = problem(value))
    bad("the setting \"" + std::string(name) + "\" " + std::to_string(value) + " is " + *why);
  return static_cast<int>(value);
}

// A value of the wrong type counts as missing here, whereas `setting` refuses a number that breaks
// its rule.
std::optional<std::string> text(const json& object, const char* name) {
  const auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// The link settings of `link` (a sensor file's "link", or a scan's sensor object), with the port
// from `port` where the object holds none.
void takeLink(FoundSensor& sensor, const json& link) {
  sensor.port = text(link, "port");
  sensor.address = setting(link, "address", Modbus::slaveAddressProblem);
  sensor.baudrate = setting(link, "baudrate", Modbus::baudRateProblem);
  sensor.parity = text(link, "parity");
  if (sensor.parity)
    if (const auto why = Modbus::parityProblem(*sensor.parity))
      bad("the setting \"parity\" \"" + Text::escapeControl(*sensor.parity) + "\" is " + *why);
  sensor.stopbits = setting(link, "stopbits", Modbus::stopBitsProblem);
  sensor.byteorder = setting(link, "byteorder", Modbus::byteOrderProblem);
  sensor.timeoutMs = setting(link, "timeout_ms", Modbus::timeoutProblem);
}

FoundSensor fromSensorFile(const json& object) {
  const auto version = object.find("version");
  // Tested before the other fields are read, since they have a known meaning only in this version.
  // 1.0 and "1" are refused just like 2.
  if (version == object.end() || !version->is_number_integer() || *version != kVersion)
    bad("a sensor file version this kvs-scan does not know (it reads version 1); scan again "
        "with --save");
  FoundSensor sensor;
  const auto link = object.find("link");
  if (link == object.end() || !link->is_object()) bad("a sensor file without \"link\" settings");
  takeLink(sensor, *link);
  const auto confirmed = object.find("byteorder_confirmed");
  // Anything but a JSON true, a missing field included, counts as not confirmed.
  sensor.byteOrderConfirmed = confirmed != object.end() && confirmed->is_boolean() &&
                              confirmed->get<bool>();
  sensor.dd = text(object, "dd");
  sensor.identity = text(object, "identity").value_or("");
  sensor.family = text(object, "family").value_or("");
  sensor.serialNumber = text(object, "serial_number");
  sensor.found = text(object, "found").value_or("");
  sensor.tool = text(object, "tool").value_or("");
  sensor.accessLevel = text(object, "access_level");
  return sensor;
}

// The sensors of one port's scan result (a scan's --json output).
void fromScanResult(const json& result, std::vector<FoundSensor>& into) {
  const auto sensors = result.find("sensors");
  if (sensors == result.end() || !sensors->is_array()) bad("a scan result without \"sensors\"");
  const std::optional<std::string> port = text(result, "port");
  for (const json& found : *sensors) {
    if (!found.is_object()) bad("a scan result whose \"sensors\" are not objects");
    FoundSensor sensor;
    takeLink(sensor, found);
    // A scan result names the port once for all its sensors, so this replaces whatever takeLink
    // read from the single object.
    sensor.port = port;
    const auto confirmed = found.find("byteorder_confirmed");
    sensor.byteOrderConfirmed =
        confirmed != found.end() && confirmed->is_boolean() && confirmed->get<bool>();
    sensor.dd = text(found, "dd");
    // The identity is under "device" here, but under "identity" in a sensor file.
    sensor.identity = text(found, "device").value_or("");
    sensor.family = text(found, "family").value_or("");
    into.push_back(std::move(sensor));
  }
}

void fromObject(const json& object, std::vector<FoundSensor>& into) {
  if (!object.is_object()) bad("neither a sensor file nor a scan's result (no JSON object)");
  const std::optional<std::string> format = text(object, "format");
  // An object without "format" compares unequal and goes on to the scan test, which knows a result
  // by having both "sensors" and "found". One such result may add several sensors or none.
  if (format == std::string(kFormat)) {
    into.push_back(fromSensorFile(object));
  } else if (object.contains("sensors") && object.contains("found")) {
    fromScanResult(object, into);
  } else {
    bad("neither a sensor file, nor a scan's --json output, nor a backup file");
  }
}

}  // namespace

// One sensor becomes a bare object, any other number an array. An empty list gives "[]", which
// parses without error and which loadSensorFile then reports as holding no sensor.
std::string sensorFileText(const std::vector<FoundSensor>& sensors) {
  ordered_json document;
  if (sensors.size() == 1) {
    document = entryJson(sensors.front());
  } else {
    document = ordered_json::array();
    for (const FoundSensor& sensor : sensors) document.push_back(entryJson(sensor));
  }
  // The replace handler puts a substitute character where bytes are not UTF-8 instead of throwing.
  // That matters for `found` and `tool`, which entryJson stores without jsonText.
  return document.dump(2, ' ', false, ordered_json::error_handler_t::replace) + "\n";
}

std::vector<FoundSensor> parseSensorFile(std::string_view bytes) {
  int depth = 0;
  bool tooDeep = false;
  json document;
  try {
    // Returning false only discards a value and the parser goes on, so `tooDeep` has to carry the
    // finding to the test after the parse.
    document = json::parse(
        bytes.begin(), bytes.end(),
        [&](int level, json::parse_event_t, json&) {
          depth = level;
          if (depth > kMaxDepth) tooDeep = true;
          return !tooDeep;
        });
  } catch (const json::exception&) {
    // Also numbers beyond a double ("1e6000").
    bad("not valid JSON");
  }
  if (tooDeep) bad("nested deeper than a sensor file is");
  std::vector<FoundSensor> sensors;
  // Backups are picked out first because fromObject has no branch for their format. parseBackup
  // gets the raw bytes and not the document parsed above.
  if (document.is_object() && text(document, "format") == std::string("kvs-scan backup")) {
    Backup backup;
    try {
      // loadSensorFile catches only SensorFileError from the parse, so the backup's own error type
      // is converted here.
      backup = parseBackup(bytes);
    } catch (const BackupFormatError& e) {
      bad(std::string("a backup file that cannot be used: ") + e.what());
    }
    FoundSensor sensor;
    const LinkSettings& s = backup.link;
    sensor.port = s.comport;
    sensor.address = s.MBadress;
    sensor.baudrate = s.baudrate;
    sensor.parity = s.parity;
    // Stop bits and byte order can hold a marker text in place of a number. The field then stays
    // empty, and resolveSensor asks for the option.
    if (const int* bits = std::get_if<int>(&s.stopbits)) sensor.stopbits = *bits;
    if (const int* order = std::get_if<int>(&s.byteorder)) sensor.byteorder = *order;
    // Seconds to milliseconds, rounded to the nearest: 0.3 gives 300.5, cut to 300. Without the
    // added half, a product of 299.9999 would end as 299.
    sensor.timeoutMs = static_cast<int>(s.MBTimeout * 1000 + 0.5);
    sensor.dd = backup.dd;
    sensors.push_back(std::move(sensor));
    return sensors;
  }
  if (document.is_array()) {
    for (const json& item : document) fromObject(item, sensors);
  } else {
    fromObject(document, sensors);
  }
  return sensors;
}

FoundSensor loadSensorFile(const std::filesystem::path& file, std::optional<std::size_t> entry) {
  const std::string name = Files::escapedPath(file);
  std::string bytes;
  try {
    // The limit is the one for backups, because a backup is accepted here too. The message for
    // TooLarge spells the size out and has to be kept in step with the constant.
    bytes = Files::readRegularFile(file, kMaxBackupFileBytes).bytes;
  } catch (const Files::ReadError& e) {
    switch (e.problem()) {
      case Files::ReadError::Problem::NotRegular:
        throw std::runtime_error("The sensor file " + name + " is " + e.detail() +
                                 ", not a sensor file; give the file that `kvs-scan scan --save` "
                                 "wrote.");
      case Files::ReadError::Problem::TooLarge:
        throw std::runtime_error("The sensor file " + name +
                                 " is larger than 16 MiB: not a sensor file.");
      // Both leave the switch for the common message below it.
      case Files::ReadError::Problem::Missing:
      case Files::ReadError::Problem::Unreadable:
        break;
    }
    throw std::runtime_error("Cannot read the sensor file " + name + ": " + e.detail() +
                             ". Scan with --save FILE to make one.");
  }
  std::vector<FoundSensor> sensors;
  try {
    sensors = parseSensorFile(bytes);
  } catch (const SensorFileError& e) {
    throw std::runtime_error("The sensor file " + name + " cannot be used: " + e.what() + ".");
  }
  // Has to come before the --entry test, whose message would otherwise offer a range of 1 to 0.
  if (sensors.empty())
    throw std::runtime_error("The sensor file " + name +
                             " holds no sensor (the scan found none); scan again.");
  // Entries count from 1, so --entry 3 picks sensors[2]. Zero is refused before the subtraction,
  // which would wrap around in an unsigned type.
  if (entry) {
    if (*entry < 1 || *entry > sensors.size())
      throw std::runtime_error("The sensor file " + name + " holds " +
                               std::to_string(sensors.size()) + " sensors; --entry " +
                               std::to_string(*entry) + " is not one of them (1 to " +
                               std::to_string(sensors.size()) + ").");
    return sensors[*entry - 1];
  }
  // Without --entry only a single sensor is taken; with several, a silent choice could reach the
  // wrong device, so the error lists them.
  if (sensors.size() == 1) return sensors.front();
  std::string list;
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    const FoundSensor& s = sensors[i];
    // The number shown is the index plus 1, the same that --entry expects.
    list += "\n  " + std::to_string(i + 1) + ": " +
            Text::escapeControl(s.port.value_or("(no port)")) + ", address " +
            (s.address ? std::to_string(*s.address) : std::string("?")) +
            (s.family.empty() ? std::string() : ", " + Text::escapeControl(s.family));
  }
  throw std::runtime_error("The sensor file " + name + " holds " + std::to_string(sensors.size()) +
                           " sensors; pick one with --entry N:" + list);
}

ResolvedSensor resolveSensor(const FoundSensor& sensor, const GivenSettings& given,
                             const std::string& fileName) {
  ResolvedSensor out;
  LinkSettings& s = out.settings;
  const auto missing = [&](const char* what, const char* option) {
    return std::runtime_error("The sensor file " + Text::escapeControl(fileName) + " holds no " +
                              what + " (the scan could not tell it); give " + option +
                              ", or scan again with --save.");
  };
  // Settles one setting: the option wins, then the file's value. With neither, a non-null `what`
  // makes it an error, while a null `what` leaves the default already in `into`.
  const auto take = [&](const char* option, const auto& fromFile, const auto& fromOption,
                        auto& into, const char* what) {
    if (fromOption) {
      // Only a real difference is noted: 9600 in the file with --baud 9600 adds nothing, with
      // --baud 19200 it adds a line.
      if (fromFile && *fromFile != *fromOption)
        out.setAside.push_back(std::string(option) + " " + Text::escapeControl(toString(*fromOption)) +
                               " is used in place of the file's " +
                               Text::escapeControl(toString(*fromFile)));
      into = *fromOption;
    } else if (fromFile) {
      into = *fromFile;
    } else if (what) {
      throw missing(what, option);
    }
  };
  take("--port", sensor.port, given.port, s.comport, "port");
  take("--dd", sensor.dd, given.dd, s.dd, "description file");
  take("--address", sensor.address, given.address, s.MBadress, "slave address");
  take("--baud", sensor.baudrate, given.baudrate, s.baudrate, "baud rate");
  take("--parity", sensor.parity, given.parity, s.parity, "parity");
  // Plain numbers, because `take` compares and assigns ints, while the settings hold variants and
  // a timeout in seconds. The first two starting values never reach the settings, as `take`
  // overwrites them or throws; the 300 does when neither file nor option gives a timeout, and
  // becomes 0.3 seconds below.
  int stopbits = 1, byteorder = 3, timeout = 300;
  take("--stopbits", sensor.stopbits, given.stopbits, stopbits, "stop bits");
  take("--byteorder", sensor.byteorder, given.byteorder, byteorder, "byte order");
  take("--timeout-ms", sensor.timeoutMs, given.timeoutMs, timeout, nullptr);
  s.stopbits = stopbits;
  s.byteorder = byteorder;
  s.MBTimeout = timeout / 1000.0;
  return out;
}

FoundSensor foundSensorOf(const SupportFunctions::FoundDevice& device, const std::string& port,
                          const std::string& tool) {
  const Modbus::LinkSettings& s = device.settings;
  FoundSensor sensor;
  sensor.port = port;
  sensor.address = s.MBadress;
  sensor.baudrate = s.baudrate;
  sensor.parity = s.parity;
  if (const int* bits = std::get_if<int>(&s.stopbits)) sensor.stopbits = *bits;
  if (const int* order = std::get_if<int>(&s.byteorder)) sensor.byteorder = *order;
  // The default timeout is stored, not the one in device.settings; the added half rounds as in
  // parseSensorFile.
  sensor.timeoutMs = LinkSettings{}.MBTimeout * 1000 + 0.5;
  sensor.byteOrderConfirmed = device.byteOrderConfirmed;
  // Made absolute so that the file still leads to the description when it is used from another
  // working directory.
  if (device.dd)
    sensor.dd = SystemText::utf8FromPath(std::filesystem::absolute(SystemText::pathFromUtf8(*device.dd)));
  sensor.identity = device.identity;
  sensor.family = device.family;
  sensor.found = isoTimeNow();
  sensor.tool = tool;
  return sensor;
}

// Returns the text of the problem, or no value on success. The number goes into `sensor`, which
// stays as it was on failure.
std::optional<std::string> readSerialNumber(FoundSensor& sensor, Modbus::Echo echo) {
  if (!sensor.dd) return "no description matched, so the serial number is unknown";
  GivenSettings none;
  // With no options to fill gaps, resolveSensor throws where the sensor lacks a required setting.
  // This stands outside the try block, so that exception reaches the caller.
  Session session(resolveSensor(sensor, none, "").settings, SessionOptions{echo, {}, {}});
  // The description comes before the line, so a problem with it is returned without openLine being
  // called.
  if (auto problem = session.openDescription()) return problem->text;
  if (auto problem = session.openLine()) return problem->text;
  try {
    const Identity identity = readIdentity(session);
    if (!identity.serialNumber)
      return identity.lineFailure ? std::string(identity.lineFailure->what())
                                  : std::string("the serial number could not be read");
    sensor.serialNumber = Modbus::toText(*identity.serialNumber);
  } catch (const std::exception& e) {
    return failureText(e);
  }
  return std::nullopt;
}

std::string isoTime(std::chrono::system_clock::time_point when, bool milliseconds) {
  using namespace std::chrono;
  // floor rounds downwards before 1970 too, which keeps the time of day and the milliseconds from
  // going negative. For 90061.25 seconds after the epoch, day is 1 and 3661 seconds remain, giving
  // "1970-01-02T01:01:01", and ".250" with milliseconds.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto day = floor<days>(seconds);
  const year_month_day date(day);
  const hh_mm_ss<std::chrono::seconds> time(seconds - day);
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                int(time.minutes().count()), int(time.seconds().count()));
  std::string out = text;
  if (milliseconds) {
    const auto ms = duration_cast<std::chrono::milliseconds>(when - seconds).count();
    std::snprintf(text, sizeof text, ".%03d", int(ms));
    out += text;
  }
  // system_clock counts in UTC and no time zone is applied above, so the Z holds.
  return out + "Z";
}

std::string isoTimeNow() {
  return isoTime(std::chrono::system_clock::now());
}

}  // namespace Work
