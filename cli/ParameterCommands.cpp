#include "cli/ParameterCommands.h"

#include <iostream>
#include <nlohmann/json.hpp>

#include "cli/ExitCodes.h"
#include "cli/JsonConvert.h"
#include "cli/LineCapture.h"
#include "cli/Messages.h"
#include "cli/ValueParse.h"
#include "common/DiagnosticOutput.h"
#include "dd/XMLReadDD.h"
#include "link/Modbus.h"

namespace Cli {

CLI::App* registerConnect(CLI::App& app, ConnectOptions& options) {
  CLI::App* command =
      app.add_subcommand("connect", "Find the family and read the serial number of a sensor");
  addLinkOptions(*command, options.link, true);
  return command;
}

CLI::App* registerRead(CLI::App& app, ReadOptions& options) {
  CLI::App* command = app.add_subcommand("read", "Read parameters by identifier");
  command->add_option("ID", options.identifiers, "Parameter identifiers")->required();
  command->add_flag("--json", options.json, "Print one JSON object of identifier to value");
  addLinkOptions(*command, options.link, true);
  return command;
}

CLI::App* registerWrite(CLI::App& app, WriteOptions& options) {
  CLI::App* command = app.add_subcommand("write", "Write one parameter by identifier");
  command->add_option("ID", options.identifier, "Parameter identifier")->required();
  command->add_option("VALUE", options.value, "New value")->required();
  addLinkOptions(*command, options.link, true);
  return command;
}

namespace {

// Port and description checks shared by the three commands.
std::optional<int> checkLink(const LinkSettings& settings) {
  if (auto code = checkDescription(settings.dd)) return code;
  return checkPort(settings.port);
}

bool knownParameter(const std::string& id) {
  return XMLReadDD::getParameterAttributeZandel(id, "ModbusOptions", "Address").has_value() ||
         XMLReadDD::getParameterAttribute(id, "ModbusOptions", "Address").has_value();
}

void releasePort() {
  try {
    Modbus::disconnectInstrument();
  } catch (const std::exception&) {
    // nothing left to release
  }
}

}  // namespace

int runConnect(const ConnectOptions& options) {
  const LinkSettings& settings = options.link.values;
  if (auto code = checkLink(settings)) return *code;
  auto sensor = makeSensor(settings);
  LineCapture capture(std::cout);
  std::ostream lines(&capture);
  Diagnostics::ScopedRedirect redirect(lines);
  try {
    sensor->Connect();
  } catch (const std::exception& e) {
    std::cerr << "Connect failed: " << e.what() << '\n';
    releasePort();
    return kExitFailed;
  }
  releasePort();
  // Connect fills in the family before it probes; without an answer it means nothing.
  const bool connected = capture.text().find("Sensor connected: ") != std::string::npos;
  if (connected) std::cout << "Family: " << sensor->Device.get() << '\n';
  return connected ? kExitOk : kExitFailed;
}

int runRead(const ReadOptions& options) {
  const LinkSettings& settings = options.link.values;
  if (auto code = checkLink(settings)) return *code;
  auto sensor = makeSensor(settings);
  nlohmann::json values = nlohmann::json::object();
  int result = kExitOk;
  for (const std::string& id : options.identifiers) {
    XMLReadDD::setDDlocation(settings.dd);
    if (!knownParameter(id)) {
      std::cerr << "No parameter \"" << id << "\" in " << settings.dd << '\n';
      result = kExitFailed;
      continue;
    }
    try {
      const Modbus::RegisterValue value = sensor->ReadMB(id);
      if (options.json)
        values[id] = toPlainJson(value);
      else
        std::cout << id << " = " << displayValue(value) << '\n';
    } catch (const std::exception& e) {
      std::cerr << "Cannot read \"" << id << "\": " << e.what() << '\n';
      result = kExitFailed;
    }
  }
  releasePort();
  if (options.json) std::cout << values.dump(2) << '\n';
  return result;
}

int runWrite(const WriteOptions& options) {
  const LinkSettings& settings = options.link.values;
  if (auto code = checkDescription(settings.dd)) return *code;
  const std::string& id = options.identifier;
  XMLReadDD::setDDlocation(settings.dd);
  if (!XMLReadDD::getParameterAttributeZandel(id, "ModbusOptions", "Address")) {
    std::cerr << "No parameter with the identifier \"" << id << "\" in " << settings.dd << '\n';
    return kExitFailed;
  }
  Modbus::RegisterValue value;
  try {
    value = parseValueFor(XMLReadDD::getParameterAttributeZandel(id, nullptr, "Type"),
                          XMLReadDD::getParameterAttributeZandel(id, "Properties", "Length"),
                          options.value);
  } catch (const std::invalid_argument& e) {
    std::cerr << e.what() << " (parameter \"" << id << "\"); nothing was written.\n";
    return kExitUsage;
  }
  if (auto code = checkPort(settings.port)) return *code;
  auto sensor = makeSensor(settings);
  try {
    sensor->WriteMB(id, value);
  } catch (const std::exception& e) {
    std::cerr << "Writing \"" << id << "\" failed: " << e.what() << '\n';
    releasePort();
    return kExitFailed;
  }
  releasePort();
  std::cout << id << " = " << displayValue(value) << " written\n";
  return kExitOk;
}

}  // namespace Cli
