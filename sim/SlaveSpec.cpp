/*
 * Turns the command-line text for one device into a Sim::SlaveConfig in two passes.
 * parseSlaveSpec() first cuts the text at its commas into pairs, refusing unknown and repeated
 * keys, and then converts each value with helpers that check ranges or look up names. Rules that
 * join two keys come last, when both values are known. A bad spec ends in std::invalid_argument,
 * and text from the user is escaped before a message quotes it.
 */
#include "sim/SlaveSpec.h"

#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string_view>

#include "common/Numbers.h"
#include "common/Text.h"
#include "link/Link.h"

namespace SimProgram {
namespace {

// Has to agree with the branches in parseSlaveSpec(): a key listed here without a branch there
// would be accepted and do nothing. The set is sorted, so messages list the keys alphabetically.
const std::set<std::string, std::less<>> kKeys{
    "kind",  "address",   "dd",       "identity",     "byteorder",    "stopbits",
    "fault", "exception", "delay-ms", "vanish-after", "ignore-writes",
    "apply", "moved-answer", "revert-on-restart"};

std::string keyList() {
  std::string list;
  for (const auto& key : kKeys) list += (list.empty() ? "" : ", ") + key;
  return list;
}

// Puts the key in front of the message: byteorder=4 gives "byteorder must be a whole number from 0
// to 3, not "4"".
long whole(const std::string& key, const std::string& text, long low, long high) {
  try {
    return wholeNumberWithin(text, low, high);
  } catch (const std::invalid_argument& problem) {
    throw std::invalid_argument(key + " " + problem.what());
  }
}

}  // namespace

Sim::ApplyMode applyMode(const std::string& text) {
  if (text == "never") return Sim::ApplyMode::Never;
  if (text == "immediately") return Sim::ApplyMode::Immediately;
  if (text == "on-restart") return Sim::ApplyMode::OnRestart;
  throw std::invalid_argument("apply must be never, immediately or on-restart, not \"" +
                              Text::escapeControl(text) + "\"");
}

Sim::MovedAnswer movedAnswer(const std::string& text) {
  if (text == "old") return Sim::MovedAnswer::FromOld;
  if (text == "new") return Sim::MovedAnswer::FromNew;
  if (text == "none") return Sim::MovedAnswer::None;
  throw std::invalid_argument("moved-answer must be old, new or none, not \"" +
                              Text::escapeControl(text) + "\"");
}

long wholeNumberWithin(const std::string& text, long low, long high) {
  const auto value = Numbers::parseWhole(text);
  // Both ends are allowed. Text that does not parse gets the same message as a number out of
  // range.
  if (!value || *value < low || *value > high) {
    throw std::invalid_argument("must be a whole number from " + std::to_string(low) + " to " +
                                std::to_string(high) + ", not \"" + Text::escapeControl(text) +
                                "\"");
  }
  return static_cast<long>(*value);
}

void checkDescriptionFile(const std::string& file) {
  std::error_code error;
  // With an error_code, status() reports a missing file as a result instead of throwing, so it
  // gets the message below just as a folder does. Links are followed: one that leads to a regular
  // file passes.
  if (!std::filesystem::is_regular_file(std::filesystem::status(file, error))) {
    throw std::invalid_argument("the device description " + Text::escapeControl(file) +
                                " is not a regular file; give the path of a description file");
  }
}

Sim::SlaveConfig parseSlaveSpec(const std::string& spec) {
  // A multimap, because ignore-writes may come more than once.
  std::multimap<std::string, std::string> pairs;
  std::string_view rest(spec);
  // The pair added last; inserting more pairs does not invalidate it. It starts at end(), so a
  // first item without "=" has nothing to join and is refused.
  auto last = pairs.end();
  while (!rest.empty()) {
    const std::size_t comma = rest.find(',');
    const std::string_view item = rest.substr(0, comma);
    // After the last item rest is empty and the loop ends. A single comma at the very end has the
    // same effect and is accepted.
    rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    const std::size_t equals = item.find('=');
    // A list of delays goes on over the commas: delay-ms=5,120,80.
    if (equals == std::string_view::npos && last != pairs.end() && last->first == "delay-ms") {
      // For delay-ms=5,120,dd=F the item 120 has no "=", so the value grows to "5,120"; dd=F has
      // one and starts a new pair.
      last->second += "," + std::string(item);
      continue;
    }
    if (equals == std::string_view::npos || equals == 0) {
      throw std::invalid_argument("\"" + Text::escapeControl(item) +
                                  "\" is not key=value; keys are " + keyList());
    }
    const std::string key(item.substr(0, equals));
    if (!kKeys.contains(key)) {
      throw std::invalid_argument("unknown key \"" + Text::escapeControl(key) + "\"; keys are " +
                                  keyList());
    }
    if (key != "ignore-writes" && pairs.contains(key)) {
      throw std::invalid_argument(key + " is given twice; give it once");
    }
    // Only the first "=" splits the item, so a value may hold others: dd=a=b gives the value a=b.
    last = pairs.emplace(key, std::string(item.substr(equals + 1)));
  }
  if (!pairs.contains("address")) {
    throw std::invalid_argument("address is missing; add address=N (" +
                                std::to_string(Modbus::kLowestSlaveAddress) + " to " +
                                std::to_string(Modbus::kHighestSlaveAddress) + ")");
  }

  Sim::SlaveConfig config;
  // Goes through the keys in sorted order, not as typed, so of two bad values the one whose key
  // sorts first is reported.
  for (const auto& [key, value] : pairs) {
    if (key == "kind") {
      static const std::map<std::string, Sim::DeviceKind, std::less<>> kKinds{
          {"sensor", Sim::DeviceKind::Sensor},
          {"foreign-exception", Sim::DeviceKind::ForeignException},
          {"foreign-identity", Sim::DeviceKind::ForeignIdentity}};
      const auto kind = kKinds.find(value);
      if (kind == kKinds.end()) {
        throw std::invalid_argument(
            "kind must be sensor, foreign-exception or foreign-identity, "
            "not \"" +
            Text::escapeControl(value) + "\"");
      }
      config.kind = kind->second;
    } else if (key == "address") {
      config.address = static_cast<int>(
          whole(key, value, Modbus::kLowestSlaveAddress, Modbus::kHighestSlaveAddress));
    } else if (key == "dd") {
      checkDescriptionFile(value);
      config.ddFile = value;
    } else if (key == "identity") {
      if (value.size() > 14) {
        throw std::invalid_argument("identity must be at most 14 characters");
      }
      config.identity = value;
    } else if (key == "byteorder") {
      config.byteorder = static_cast<int>(whole(key, value, 0, 3));
    } else if (key == "stopbits") {
      config.stopbits = static_cast<int>(whole(key, value, 1, 2));
    } else if (key == "fault") {
      // ExceptionAnswer is not among these names; it is set after the loop, from exception=.
      static const std::map<std::string, Sim::Fault, std::less<>> kFaults{
          {"silent", Sim::Fault::Silent},
          {"garbage", Sim::Fault::Garbage},
          {"bad-crc", Sim::Fault::BadChecksum},
          {"other-address", Sim::Fault::OtherAddress}};
      const auto fault = kFaults.find(value);
      if (fault == kFaults.end()) {
        throw std::invalid_argument(
            "fault must be silent, garbage, bad-crc or other-address, "
            "not \"" +
            Text::escapeControl(value) + "\" (exception answers: exception=CODE)");
      }
      config.fault = fault->second;
    } else if (key == "exception") {
      // Only stores the code. Its effect depends on the kind, and "exception" sorts before "kind",
      // so that is not known yet.
      config.exceptionCode = static_cast<int>(whole(key, value, 1, 255));
    } else if (key == "delay-ms") {
      try {
        config.answerDelay = Sim::DelaySpec::parse(value, kMaxDelayMs);
      } catch (const std::invalid_argument& problem) {
        throw std::invalid_argument(key + " " + problem.what());
      }
    } else if (key == "vanish-after") {
      config.vanishAfter = whole(key, value, 0, kMaxVanishAfter);
    } else if (key == "ignore-writes") {
      // The name is not checked here; Slave::covers() passes over one it does not find.
      config.ignoreWritesTo.insert(value);
    } else if (key == "apply") {
      config.apply = applyMode(value);
    } else if (key == "moved-answer") {
      config.movedAnswer = movedAnswer(value);
    } else if (key == "revert-on-restart") {
      if (value != "yes" && value != "no") {
        throw std::invalid_argument("revert-on-restart must be yes or no, not \"" +
                                    Text::escapeControl(value) + "\"");
      }
      config.revertOnRestart = value == "yes";
    }
  }
  // Asks pairs, not config, because config holds a fault and a code even when neither key was
  // given.
  if (pairs.contains("exception") && config.kind == Sim::DeviceKind::Sensor) {
    if (pairs.contains("fault")) {
      throw std::invalid_argument("a sensor takes fault or exception, not both; keep one");
    }
    config.fault = Sim::Fault::ExceptionAnswer;
  }
  // Has to wait until after the loop, since "dd" sorts before "kind".
  if (config.kind != Sim::DeviceKind::Sensor && config.ddFile) {
    throw std::invalid_argument(
        "a foreign device has no device description; drop dd= or use "
        "kind=sensor");
  }
  return config;
}

}  // namespace SimProgram
