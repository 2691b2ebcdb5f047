#include "cli/Session.h"

#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "sensor/AccessCodeParameters.h"

namespace Cli {

SensorLink::SensorLink(const std::string& dd, const std::string& port, int address)
    : sensor(dd, port, address) {
  sensor.useLink(link);
}

SensorLink::~SensorLink() {
  link.disconnect();
}

Session::Session(const LinkSettings& settings, const LineOptions& line)
    : settings_(settings),
      line_(line),
      progress_(std::cerr, stderrIsTerminal()),
      lines_(line.verbose, &progress_) {}

Session::~Session() {
  progress_.clear();
  own_.reset();  // releases the port
  reportTraceTrouble();
}

std::optional<int> Session::openDescription() {
  if (settings_.dd.empty()) {
    std::cerr << "No device description given (use --dd FILE).\n";
    return kExitUsage;
  }
  try {
    description_ = XMLReadDD::Description::open(settings_.dd);
  } catch (const std::exception& e) {
    std::cerr << sentence(Text::escapeControl(e.what())) << '\n';
    return kExitFailed;
  }
  return std::nullopt;
}

std::optional<int> Session::openLine() {
  if (!line_.trace.empty()) {
    try {
      trace_ = std::make_unique<TraceFile>(SystemText::pathFromUtf8(line_.trace));
    } catch (const std::exception& e) {
      std::cerr << Text::escapeControl(e.what()) << '\n';
      return kExitFailed;
    }
  }
  if (auto code = checkPort(settings_.port)) return code;

  const LinkSettings& s = settings_;
  own_ = std::make_unique<SensorLink>(s.dd, s.port, s.address);
  own_->link.setEcho(echoSetting(line_.echo));
  if (trace_)
    own_->link.setTrace(
        trace_->sink(description_ ? accessCodeRegisters(*description_) : std::set<long>{}));
  own_->sensor.setOutput(lines_.sink());
  own_->sensor.ConfigMB(s.address, s.baudrate, s.parity, s.stopbits, s.byteorder,
                        s.timeoutMs / 1000.0);
  return std::nullopt;
}

std::optional<std::string> Session::lineFailure() const {
  if (!own_) return std::nullopt;
  const auto& failure = own_->link.lastFailure();
  if (!failure) return std::nullopt;
  return Text::escapeControl(failure->what());
}

void Session::reportTraceTrouble() const {
  if (!trace_) return;
  if (const auto trouble = trace_->failure())
    std::cerr << "The trace is incomplete: " << *trouble << '\n';
}

std::set<long> accessCodeRegisters(const XMLReadDD::Description& description) {
  std::set<long> registers;
  for (const std::string& id : ClassDefinition::accessCodeParameters()) {
    const auto address = description.getParameterAttributeZandel(id, "ModbusOptions", "Address");
    if (!address) continue;
    if (const auto number = Numbers::parseWhole(*address)) registers.insert(long(*number));
  }
  return registers;
}

std::string failureText(const std::exception& failure) {
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (const auto& cause = parameter->lineCause()) return Text::escapeControl(cause->what());
  return Text::escapeControl(failure.what());
}

}  // namespace Cli
