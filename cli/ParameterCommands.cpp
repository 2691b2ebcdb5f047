#include "cli/ParameterCommands.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "session/JsonConvert.h"
#include "cli/LinkOptions.h"
#include "cli/Messages.h"
#include "cli/Session.h"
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

bool knownParameter(const XMLReadDD::Description& dd, const std::string& id) {
  return dd.getParameterAttributeZandel(id, "ModbusOptions", "Address").has_value() ||
         dd.getParameterAttribute(id, "ModbusOptions", "Address").has_value();
}

constexpr const char* kNotShown = " (not shown: access codes are entered through it)";

using Work::isSecretParameter;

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
  for (const std::string& id : options.identifiers) {
    if (!knownParameter(session.description(), id)) {
      std::cerr << "No parameter \"" << Text::escapeControl(id) << "\" in " << Text::escapeControl(dd) << '\n';
      result = kExitFailed;
      continue;
    }
    if (isSecretParameter(session.description(), id)) {
      // What such a parameter holds may be the code last entered: never shown.
      if (options.json)
        values[jsonText(id)] = nullptr;
      else
        std::cout << Text::escapeControl(id) << kNotShown << std::endl;
      continue;
    }
    try {
      // In byte orders 1 and 2 the sensor's registers come less significant byte first.
      const Modbus::RegisterValue value =
          ClassDefinition::meantValue(ClassDefinition::parameterType(session.description(), id),
                                      session.sensor().ReadMB(id), byteOrderCode(session.settings()));
      if (options.json)
        values[jsonText(id)] = Work::toPlainJson(value);
      else
        std::cout << Text::escapeControl(id) << " = " << displayValue(value) << std::endl;
    } catch (const std::exception& e) {
      std::cerr << "Cannot read \"" << Text::escapeControl(id) << "\": " << failureText(e) << std::endl;
      result = kExitFailed;
    }
  }
  if (options.json) std::cout << dumpJson(values) << '\n';
  return session.unconfirmed() ? kExitFailed : result;
}

// CLI11 takes "-inf", "-nan" or "-.5" for a cluster of short options; the write command keeps
// the words it does not know aside, and this finds the value among them.
std::optional<int> takeNegativeValue(const WriteOptions& options, std::string& value) {
  std::vector<std::string> extras = options.command->remaining();
  bool given = options.command->get_option("VALUE")->count() > 0;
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
  const XMLReadDD::Description& dd = session.description();
  const std::string& id = options.identifier;
  if (!dd.getParameterAttributeZandel(id, "ModbusOptions", "Address")) {
    std::cerr << "No parameter with the identifier \"" << Text::escapeControl(id) << "\" in "
              << Text::escapeControl(session.settings().dd) << '\n';
    return kExitFailed;
  }
  // The description marks it read-only: the sensor would refuse it, or worse, take it (the
  // reference parameter of the byte-order check is one).
  if (dd.getParameterAttributeZandel(id, "Properties", "WriteLevel") == std::string("false")) {
    std::cerr << "The parameter \"" << Text::escapeControl(id) << "\" is read-only (WriteLevel "
              << "\"false\" in " << Text::escapeControl(session.settings().dd)
              << "); nothing was written.\n";
    return kExitFailed;
  }
  const ClassDefinition::ParameterRecipe parameter = ClassDefinition::recipeOf(dd, id);
  Modbus::RegisterValue value;
  try {
    value = ClassDefinition::parseValueFor(parameter, text);
  } catch (const std::invalid_argument& e) {
    std::cerr << Text::escapeControl(e.what()) << " (parameter \"" << Text::escapeControl(id) << "\"); nothing was written.\n";
    return kExitUsage;
  }
  if (auto code = session.openLine()) return *code;
  if (auto code = session.checkByteOrder(true)) return *code;
  ClassDefinition::Sensor& sensor = session.sensor();
  const std::string type = parameter.typeName();
  const int byteOrder = byteOrderCode(session.settings());
  try {
    sensor.WriteMB(id, ClassDefinition::wireValue(type, value, byteOrder,
                                                  parameter.textRegisters().value_or(-1)));
  } catch (const std::exception& e) {
    std::cerr << "Writing \"" << Text::escapeControl(id) << "\" failed: " << failureText(e) << '\n';
    return kExitFailed;
  }
  if (isSecretParameter(dd, id)) {
    // A sensor need not read back what was entered there; nothing of it is shown.
    std::cout << Text::escapeControl(id) << " written" << kNotShown << '\n';
    return kExitOk;
  }
  // A sensor may ignore a write or hold less than was sent: what it holds now tells.
  Modbus::RegisterValue held;
  try {
    held = ClassDefinition::meantValue(type, sensor.ReadMB(id), byteOrder);
  } catch (const std::exception& e) {
    std::cerr << "Written, but \"" << Text::escapeControl(id) << "\" cannot be read back: " << failureText(e)
              << '\n';
    return kExitFailed;
  }
  if (!ClassDefinition::writeTook(parameter, value, held)) {
    const double* number = std::get_if<double>(&value);
    const bool beyondFloat =
        number != nullptr && parameter.type == "float" &&
        !ClassDefinition::writeTook(parameter, value,
                   Modbus::RegisterValue{static_cast<double>(static_cast<float>(*number))});
    std::cerr << "The value did not take: \"" << Text::escapeControl(id) << "\" holds " << displayValue(held)
              << " after writing " << displayValue(value) << " ("
              << (beyondFloat ? "a 32-bit float holds no value close to it"
                              : "the sensor ignored or changed it; is the parameter writable at "
                                "the sensor's access level?")
              << ").\n";
    return kExitFailed;
  }
  std::cout << Text::escapeControl(id) << " = " << displayValue(value) << " written\n";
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
