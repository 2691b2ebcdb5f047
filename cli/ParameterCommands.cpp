#include "cli/ParameterCommands.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "session/JsonConvert.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Session.h"
#include "session/ParameterWork.h"
#include "common/Numbers.h"
#include "common/Text.h"
#include "dd/ZandelNames.h"
#include "sensor/AccessCodeParameters.h"
#include "sensor/SensorValue.h"
#include "sensor/ValueRules.h"

namespace Cli {
namespace {

struct ConnectOptions {
  LinkOptions link;
};

struct ReadOptions {
  LinkOptions link;
  std::vector<std::string> identifiers;
  bool json = false;
};

struct WriteOptions {
  LinkOptions link;
  std::string identifier;
  std::string value;
  // Must be set before runWrite runs, which reads the leftover arguments through it.
  CLI::App* command = nullptr;
};

int runConnect(const ConnectOptions& options) {
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link);
  if (auto code = session.openDescription()) return *code;
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(false)) return *code;
  Work::Identity connected;
  try {
    connected = Work::readIdentity(session.core());
  } catch (const std::exception& e) {
    std::cerr << "Connect failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  // The family is taken from the description before the probe: without the serial number it
  // means nothing.
  if (!connected.serialNumber) {
    std::cerr << "No answer from the sensor: "
              << (connected.lineFailure ? Text::escapeControl(connected.lineFailure->what())
                                        : std::string("the serial number could not be read"))
              << '\n';
    return kExitFailed;
  }
  std::cout << "Family:         " << Text::escapeControl(connected.family) << '\n'
            << "Serial number:  " << Text::escapeControl(Modbus::toText(*connected.serialNumber))
            << '\n';
  return session.unconfirmed() ? kExitFailed : kExitOk;
}

constexpr const char* kNotShown = " (not shown: access codes are entered through it)";

int runRead(const ReadOptions& options) {
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link);
  if (auto code = session.openDescription()) return *code;
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(false)) return *code;
  const std::string& dd = session.settings().dd;
  nlohmann::json values = nlohmann::json::object();
  int result = kExitOk;
  using Status = Work::ParameterRead::Status;
  for (const std::string& id : options.identifiers) {
    const Work::ParameterRead read = Work::readParameter(session.core(), id);
    switch (read.status) {
      case Status::Unknown:
        std::cerr << "No parameter \"" << Text::escapeControl(id) << "\" in "
                  << Text::escapeControl(dd) << '\n';
        result = kExitFailed;
        break;
      case Status::Secret:
        if (options.json)
          values[jsonText(id)] = nullptr;
        else
          std::cout << Text::escapeControl(id) << kNotShown << std::endl;
        break;
      case Status::Read:
        if (options.json)
          values[jsonText(id)] = Work::toPlainJson(read.value);
        else
          std::cout << Text::escapeControl(id) << " = " << displayValue(read.value) << std::endl;
        break;
      case Status::Failed:
        std::cerr << "Cannot read \"" << Text::escapeControl(id)
                  << "\": " << Text::escapeControl(read.failure) << std::endl;
        result = kExitFailed;
        break;
    }
  }
  if (options.json) std::cout << dumpJson(values) << '\n';
  return session.unconfirmed() ? kExitFailed : result;
}

// CLI11 takes "-inf", "-nan" or "-.5" for a cluster of short options; the write command keeps
// the words it does not know aside, and this finds the value among them.
std::optional<int> takeNegativeValue(const WriteOptions& options, std::string& value) {
  // The leftovers are a copy, from which an accepted value is removed; whatever remains is refused
  // below. For the leftovers "-inf" and "x", the value becomes "-inf" and "x" is reported.
  std::vector<std::string> extras = options.command->remaining();
  bool given = options.command->get_option("VALUE")->count() > 0;
  // Only the first leftover can be the value, and only if VALUE was not given: in "write ID 5
  // -inf" the last word counts as unexpected. A lone "-" is too short to qualify, and an unknown
  // option fails the number test.
  if (!given && !extras.empty() && extras.front().size() > 1 && extras.front()[0] == '-' &&
      Numbers::parseDecimal(extras.front())) {
    value = extras.front();
    extras.erase(extras.begin());
    given = true;
  }
  if (!extras.empty()) {
    std::cerr << "The following arguments were not expected:";
    for (const auto& extra : extras) std::cerr << ' ' << Text::escapeControl(extra);
    std::cerr << "\nRun with --help for more information.\n";
    return kExitUsage;
  }
  if (!given) {
    std::cerr << "VALUE is required\nRun with --help for more information.\n";
    return kExitUsage;
  }
  return std::nullopt;
}

int runWrite(const WriteOptions& options) {
  std::string text = options.value;
  if (auto code = takeNegativeValue(options, text)) return *code;
  const auto settings = settingsOf(options.link);
  if (const int* code = std::get_if<int>(&settings)) return *code;
  Session session(std::get<LinkSettings>(settings), options.link);
  if (auto code = session.openDescription()) return *code;
  const std::string& id = options.identifier;
  const auto prepared = Work::prepareWrite(session.description(), id, text);
  if (const auto* refused = std::get_if<Work::WriteRefusal>(&prepared)) {
    const std::string& dd = Text::escapeControl(session.settings().dd);
    switch (refused->kind) {
      case Work::WriteRefusal::Kind::Unknown:
        std::cerr << "No parameter with the identifier \"" << Text::escapeControl(id) << "\" in "
                  << dd << '\n';
        return kExitFailed;
      case Work::WriteRefusal::Kind::ReadOnly:
        std::cerr << "The parameter \"" << Text::escapeControl(id)
                  << "\" is read-only (WriteLevel \"false\" in " << dd
                  << "); nothing was written.\n";
        return kExitFailed;
      case Work::WriteRefusal::Kind::BadValue:
        std::cerr << Text::escapeControl(refused->text) << " (parameter \""
                  << Text::escapeControl(id) << "\"); nothing was written.\n";
        return kExitUsage;
    }
  }
  const Work::PreparedWrite& write = std::get<Work::PreparedWrite>(prepared);
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(true)) return *code;
  Work::WriteOutcome outcome;
  try {
    outcome = Work::writeParameter(session.core(), write);
  } catch (const std::exception& e) {
    std::cerr << "Writing \"" << Text::escapeControl(id) << "\" failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  using Status = Work::WriteOutcome::Status;
  switch (outcome.status) {
    case Status::WrittenSecret:
      // Nothing of it is shown.
      std::cout << Text::escapeControl(id) << " written" << kNotShown << '\n';
      return kExitOk;
    case Status::ReadBackFailed:
      std::cerr << "Written, but \"" << Text::escapeControl(id)
                << "\" cannot be read back: " << Text::escapeControl(outcome.failure) << '\n';
      return kExitFailed;
    case Status::NotTaken:
      std::cerr << "The value did not take: \"" << Text::escapeControl(id) << "\" holds "
                << displayValue(outcome.held) << " after writing " << displayValue(write.value)
                << " ("
                << (outcome.beyondFloat ? "a 32-bit float holds no value close to it"
                                        : "the sensor ignored or changed it; is the parameter "
                                          "writable at the sensor's access level?")
                << ").\n";
      return kExitFailed;
    case Status::Written:
      break;
  }
  std::cout << Text::escapeControl(id) << " = " << displayValue(write.value) << " written\n";
  return kExitOk;
}

const char* const kLinkExample =
    "--port /dev/ttyUSB0 --address 17 --baud 115200 --parity N \\\n"
    "      --stopbits 2 --byteorder 2 --dd Engine.NPX-K4_V15.00.00.xml";

}  // namespace

void addParameterCommands(CommandSet& commands) {
  auto& connect = commands.keep<ConnectOptions>();
  CLI::App* connectCommand =
      commands.add("connect", "Find the family and read the serial number of a sensor",
                   [&connect] { return runConnect(connect); });
  addLinkOptions(*connectCommand, connect.link, true);
  connectCommand->footer(std::string("The family comes from the description file (RTA or NPX); "
                                     "the serial number from the sensor.\n\nExample:\n"
                                     "  kvs-scan connect ") +
                         kLinkExample);

  auto& read = commands.keep<ReadOptions>();
  CLI::App* readCommand =
      commands.add("read", "Read parameters by identifier", [&read] { return runRead(read); });
  readCommand->add_option("ID", read.identifiers, "Parameter identifiers (or names)")->required();
  readCommand->add_flag("--json", read.json, "Print one JSON object of identifier to value");
  addLinkOptions(*readCommand, read.link, true);
  readCommand->footer(
      std::string("Texts are shown in quotes. Where the line fails, the message names the cause\n"
                  "(no answer, a wrong checksum, another slave, an exception answer).\n\n"
                  "Examples:\n"
                  "  kvs-scan read \"Serial Number\" Density ") +
      kLinkExample + "\n  kvs-scan read --json Density Temperature " + kLinkExample +
      "\n  kvs-scan read Density Temperature --sensor sensor.json   # the settings of scan --save");

  auto& write = commands.keep<WriteOptions>();
  CLI::App* writeCommand = commands.add("write", "Write one parameter by identifier",
                                        [&write] { return runWrite(write); });
  write.command = writeCommand;
  writeCommand->add_option("ID", write.identifier, "Parameter identifier")->required();
  writeCommand->add_option("VALUE", write.value, "New value (negative ones too: -5, -inf)");
  writeCommand->allow_extras();
  addLinkOptions(*writeCommand, write.link, true);
  writeCommand->footer(
      std::string("The value must fit the parameter's data type and the description's Min and\n"
                  "Max; it is checked before anything is sent. The parameter is read back after\n"
                  "writing: a value the sensor did not take is reported (exit code 1). A\n"
                  "parameter the description marks read-only (WriteLevel \"false\") is refused.\n\n"
                  "Examples:\n"
                  "  kvs-scan write \"Density Offset\" 1.5 ") +
      kLinkExample + "\n  kvs-scan write \"Gas3 Name\" Argon " + kLinkExample);
}

}  // namespace Cli
