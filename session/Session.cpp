/*
 * Brings a sensor into use in two steps. The description is read first, because the filter that
 * keeps access codes out of the trace takes its registers from it. Opening the line then creates
 * the trace file, claims the port and builds the SensorLink that identity reads and the byte-order
 * check work through. Setup trouble comes back as a Problem, while a cancelled operation ends in
 * an exception thrown from its progress callback.
 */
#include "session/Session.h"

#include <filesystem>

#include "common/SystemText.h"
#include "link/Ports.h"
#include "sensor/AccessCodeParameters.h"
#include "dd/ZandelNames.h"
#include "sensor/ParameterRecipe.h"
#include "sensor/SensorValue.h"
#include "session/PortClaim.h"

namespace Work {

// sensor is handed link, so link has to stay declared before it: members are built in that order
// and destroyed in reverse.
SensorLink::SensorLink(const std::string& dd, const std::string& port, int address)
    : sensor(dd, port, address, link) {}

SensorLink::~SensorLink() {
  link.disconnect();
}

Session::Session(const LinkSettings& settings, SessionOptions options)
    : settings_(settings), options_(std::move(options)) {}

// The link's trace sink points into the TraceFile, so the link has to go first.
Session::~Session() {
  own_.reset();  // releases the port before the trace file closes
}

std::optional<Problem> Session::openDescription() {
  if (settings_.dd.empty())
    return Problem{Problem::Kind::Usage, "No device description given (use --dd FILE, or --sensor FILE from a scan)."};
  // Tested this early because openLine creates the trace file, which empties whatever has that
  // name.
  if (auto problem = traceOverFile(options_.trace, "--dd", settings_.dd)) return problem;
  try {
    description_ = XMLReadDD::Description::open(settings_.dd);
  } catch (const std::exception& e) {
    std::string text = e.what();
    // The cast matters: toupper is undefined for the negative values a plain char can hold.
    if (!text.empty()) text[0] = char(std::toupper(static_cast<unsigned char>(text[0])));
    return Problem{Problem::Kind::Failed, text};
  }
  return std::nullopt;
}

std::optional<Problem> Session::openLine() {
  // A second call after a port problem keeps the trace file already open; making it anew would
  // empty it.
  if (!options_.trace.empty() && !trace_) {
    try {
      trace_ = std::make_unique<TraceFile>(SystemText::pathFromUtf8(options_.trace));
    } catch (const std::exception& e) {
      return Problem{Problem::Kind::Failed, e.what()};
    }
  }
  const std::string& port = settings_.comport;
  if (port.empty()) return Problem{Problem::Kind::Usage, "No serial port given (use --port, or --sensor FILE from a scan)."};
  if (auto problem = Modbus::checkPortOpenable(port); problem || (problem = claimPort(port)))
    return Problem{Problem::Kind::Port, *problem};

  const LinkSettings& s = settings_;
  own_ = std::make_unique<SensorLink>(s.dd, s.comport, s.MBadress);
  own_->link.setEcho(options_.echo);
  own_->link.setEchoProbe(true);
  if (trace_)
    own_->link.setTrace(
        trace_->sink(description_ ? accessCodeRegisters(*description_) : std::set<long>{}));
  // The core prints nothing: without a sink the record's lines go nowhere.
  own_->sensor.setOutput(options_.lines ? options_.lines : [](std::string_view) {});
  // Going through relayProgress lets setProgress change the receiver later, and lets a cancel take
  // effect even where no receiver is set.
  own_->sensor.setProgress(
      [this](std::size_t done, std::size_t total) { relayProgress(done, total); });
  own_->sensor.ConfigMB(s.MBadress, s.baudrate, s.parity, s.stopbits, s.byteorder, s.MBTimeout);
  return std::nullopt;
}

// Before the line is open only the setting changes, and openLine passes it on. byteOrder() reads
// the same setting, so decoding follows at once.
void Session::useByteOrder(int order) {
  settings_.byteorder = order;
  const LinkSettings& s = settings_;
  if (own_)
    own_->sensor.ConfigMB(s.MBadress, s.baudrate, s.parity, s.stopbits, s.byteorder, s.MBTimeout);
}

const ByteOrderCheck& Session::byteOrderCheck() {
  // Before the line is open there is nothing to keep: the check is made again once it is.
  if (!byteOrderCheck_ || !own_) byteOrderCheck_ = checkByteOrder(*this, options_.byteOrderGiven);
  return *byteOrderCheck_;
}

void Session::setProgress(ClassDefinition::ParameterProgress progress) {
  progress_ = std::move(progress);
}

void Session::relayProgress(std::size_t done, std::size_t total) {
  if (progress_) progress_(done, total);
  // The exception unwinds the operation from inside its own callback. At 12 of 40 a cancel throws;
  // at 40 of 40 the finished work stands. The flag stays set, so without clearCancel the next
  // operation stops too.
  if (cancel_ && done < total) throw Cancelled();
}

std::optional<std::string> Session::lineFailure() const {
  if (!own_) return std::nullopt;
  const auto& failure = own_->link.lastFailure();
  if (!failure) return std::nullopt;
  return std::string(failure->what());
}

Identity readIdentity(Session& session) {
  const ClassDefinition::ConnectResult connected = session.sensor().connectSensor();
  session.sensor().writeLine(ClassDefinition::Lines::connected(connected));
  Identity identity{connected.family, std::nullopt, connected.lineFailure};
  // Without a serial number the family and the line's failure are still returned, and the
  // description is not consulted.
  if (!connected.serialNumber) return identity;
  // The family is taken from the description before the probe.
  const std::string& serialId = connected.family == "RTA"
                                    ? ZandelNames::PreDefZandelNameRTA.SERIALNUMBER
                                    : ZandelNames::PreDefZandelNameNPX.SerialNumber;
  identity.serialNumber = ClassDefinition::meantValue(
      ClassDefinition::parameterType(session.description(), serialId), *connected.serialNumber,
      session.byteOrder());
  return identity;
}

// Parameters without a whole-number address are left out. The set's order is what
// withoutHiddenValues relies on for its range lookup.
std::set<long> accessCodeRegisters(const XMLReadDD::Description& description) {
  std::set<long> registers;
  for (const std::string& id : ClassDefinition::accessCodeParameters()) {
    if (const auto address = ClassDefinition::wholeNumber(
            description.getParameterAttributeZandel(id, "ModbusOptions", "Address")))
      registers.insert(*address);
  }
  return registers;
}

// The key is tested as given, then by the ZandelName the description holds for it, so either
// spelling is enough to match.
bool isSecretParameter(const XMLReadDD::Description& description, const std::string& key) {
  return ClassDefinition::isAccessCodeParameter(key) ||
         ClassDefinition::isAccessCodeParameter(
             description.getParameterAttribute(key, "ModbusOptions", "ZandelName"));
}

namespace {

// Where a name leads: the file itself where it exists, else the place it would be made.
std::filesystem::path placeOf(const std::string& name) {
  std::error_code error;
  const auto path = std::filesystem::weakly_canonical(
      std::filesystem::absolute(SystemText::pathFromUtf8(name), error), error);
  return error ? SystemText::pathFromUtf8(name).lexically_normal() : path;
}

}  // namespace

std::optional<Problem> traceOverFile(const std::string& trace, const char* option,
                                     const std::string& file) {
  if (trace.empty() || file.empty()) return std::nullopt;
  std::error_code error;
  bool same = std::filesystem::equivalent(SystemText::pathFromUtf8(trace),
                                          SystemText::pathFromUtf8(file), error);
  // Files that do not exist cannot be compared, so their places are: with neither made yet,
  // "./out.txt" and "out.txt" lead to one absolute path and the trace is refused.
  if (error) same = placeOf(trace) == placeOf(file);
  if (!same) return std::nullopt;
  return Problem{Problem::Kind::Usage,
                 "The trace file " + trace + " is the file of " + option + " (" + file +
                     "): the trace would overwrite it. Give --trace another file name. Nothing "
                     "was done."};
}

std::string failureText(const std::exception& failure) {
  // A ParameterError with a line cause gives that cause's text; without one it gives its own, like
  // other exceptions.
  if (const auto* parameter = dynamic_cast<const ClassDefinition::ParameterError*>(&failure))
    if (const auto& cause = parameter->lineCause()) return cause->what();
  return failure.what();
}

}  // namespace Work
