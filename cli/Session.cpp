/*
 * Sets up one command's conversation with a sensor and takes it down again. openDescription
 * belongs before openLine: it checks that the trace would not overwrite the description, and it
 * loads the description from which openLine learns the registers to keep out of the trace. Both
 * return an exit code on failure and nothing on success.
 */
#include "cli/Session.h"

#include <filesystem>
#include <iostream>

#include "cli/ExitCodes.h"
#include "cli/Messages.h"
#include "common/SystemText.h"
#include "common/Text.h"
#include "sensor/AccessCodeParameters.h"
#include "sensor/ParameterRecipe.h"

namespace Cli {

// link is declared before sensor in the struct, so it exists when the sensor receives it and is
// destroyed after it.
SensorLink::SensorLink(const std::string& dd, const std::string& port, int address)
    : sensor(dd, port, address, link) {}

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
  // The link goes while trace_ and lines_, which its sink and the sensor's output lead to, still
  // exist.
  own_.reset();  // releases the port
}

std::optional<int> Session::openDescription() {
  if (settings_.dd.empty()) {
    std::cerr << "No device description given (use --dd FILE).\n";
    return kExitUsage;
  }
  if (auto code = traceOverFile(line_, "--dd", settings_.dd)) return code;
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
  if (auto code = checkPort(settings_.comport)) return code;

  const LinkSettings& s = settings_;
  own_ = std::make_unique<SensorLink>(s.dd, s.comport, s.MBadress);
  own_->link.setEcho(echoSetting(line_.echo));
  own_->link.setEchoProbe(true);
  // The set is empty when no description was opened; the trace then shows writes in full.
  if (trace_)
    own_->link.setTrace(
        trace_->sink(description_ ? accessCodeRegisters(*description_) : std::set<long>{}));
  own_->sensor.setOutput(lines_.sink());
  own_->sensor.ConfigMB(s.MBadress, s.baudrate, s.parity, s.stopbits, s.byteorder, s.MBTimeout);
  return std::nullopt;
}

// Empty before openLine has built the link, and also while the link has no failure to report.
std::optional<std::string> Session::lineFailure() const {
  if (!own_) return std::nullopt;
  const auto& failure = own_->link.lastFailure();
  if (!failure) return std::nullopt;
  return Text::escapeControl(failure->what());
}

std::set<long> accessCodeRegisters(const XMLReadDD::Description& description) {
  std::set<long> registers;
  for (const std::string& id : ClassDefinition::accessCodeParameters()) {
    // A parameter whose address does not read as a whole number is passed over.
    if (const auto address = ClassDefinition::wholeNumber(
            description.getParameterAttributeZandel(id, "ModbusOptions", "Address")))
      registers.insert(*address);
  }
  return registers;
}

std::optional<int> traceOverFile(const LineOptions& line, const char* option,
                                 const std::string& file) {
  if (line.trace.empty() || file.empty()) return std::nullopt;
  std::error_code error;
  const bool same = std::filesystem::equivalent(SystemText::pathFromUtf8(line.trace),
                                                SystemText::pathFromUtf8(file), error);
  // A trace file that does not exist yet ends here too and lets the command go on.
  if (error || !same) return std::nullopt;
  std::cerr << "The trace file " << Text::escapeControl(line.trace) << " is the file of " << option
            << " (" << Text::escapeControl(file)
            << "): the trace would overwrite it. Give --trace another file name. Nothing was "
               "done.\n";
  return kExitUsage;
}

std::string failureText(const std::exception& failure) {
  // The cast gives null for other exceptions; a ParameterError without a line cause also falls
  // through to its own text.
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (const auto& cause = parameter->lineCause()) return Text::escapeControl(cause->what());
  return Text::escapeControl(failure.what());
}

}  // namespace Cli
