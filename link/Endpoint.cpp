/*
 * Turns the text a user gives for a line into a kind, a host and a TCP port, and answers questions
 * about that line. Endpoint::parse fills the fields once; the const methods only read them and
 * branch on the kind. A serial line is handed on by its text as given to the port, claim and
 * latency functions, while a network line is handled through its host and TCP port. Bad text
 * leaves parse as std::invalid_argument, which problem() turns into a returned sentence.
 */
#include "link/Endpoint.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "common/Numbers.h"
#include "common/Text.h"
#include "link/ByteLine.h"
#include "link/ConverterLatency.h"
#include "link/LineClaim.h"
#include "link/Ports.h"
#include "link/Socket.h"

namespace Modbus {
namespace {

// Names are kept in lower case because parse() lowers the scheme before comparing. Serial has no
// entry, so schemeOf() gives an empty string for it.
struct Scheme {
  const char* name;
  LineKind kind;
};
constexpr std::array<Scheme, 3> kSchemes{{{"socket", LineKind::Socket},
                                          {"rfc2217", LineKind::Rfc2217},
                                          {"modbus-tcp", LineKind::ModbusTcp}}};

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

[[noreturn]] void refuse(const std::string& text, const std::string& why) {
  throw std::invalid_argument("Line \"" + Text::escapeControl(text) + "\" not understood: " + why +
                              " (" + kEndpointForms + ")");
}

// The colon is let through for IPv6 addresses; parse() has already refused it in a host without
// brackets. A zone suffix such as %eth0 does not pass.
bool hostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '.' || c == '-' || c == '_' ||
         c == ':';
}

// How long a check of a network line waits for its server.
constexpr double kCheckSeconds = 3.0;

}  // namespace

const char* const kEndpointForms =
    "name a serial port such as /dev/ttyUSB0 or COM5, or a network line as socket://HOST:PORT, "
    "rfc2217://HOST:PORT or modbus-tcp://HOST:PORT";

const char* schemeOf(LineKind kind) {
  for (const Scheme& scheme : kSchemes)
    if (scheme.kind == kind) return scheme.name;
  return "";
}

Endpoint Endpoint::parse(const std::string& text) {
  Endpoint endpoint;
  endpoint.text_ = text;
  const auto separator = text.find("://");
  // Without "://" the whole text is taken as a serial port name, so "localhost:4001" is accepted
  // here as one.
  if (separator == std::string::npos) {
    if (text.empty()) refuse(text, "the name is empty");
    endpoint.kind_ = LineKind::Serial;
    endpoint.host_ = text;
    return endpoint;
  }
  const std::string scheme = lower(text.substr(0, separator));
  const auto known = std::find_if(kSchemes.begin(), kSchemes.end(),
                                  [&](const Scheme& s) { return scheme == s.name; });
  if (known == kSchemes.end())
    refuse(text, "\"" + Text::escapeControl(scheme) + "://\" is no kind of line known here");
  endpoint.kind_ = known->kind;
  std::string rest = text.substr(separator + 3);
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  std::string host;
  std::string port;
  if (!rest.empty() && rest.front() == '[') {  // [IPv6]:PORT
    const auto close = rest.find(']');
    // The size test comes first so that the character after the bracket exists; it also keeps the
    // substr below in range when the port is empty.
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      refuse(text, "an IPv6 address is written [ADDRESS]:PORT");
    host = rest.substr(1, close - 1);
    port = rest.substr(close + 2);
  } else {
    // Splitting at the last colon leaves "::1" as host for "::1:4001"; the colon still in it shows
    // an address without brackets.
    const auto colon = rest.rfind(':');
    if (colon == std::string::npos) refuse(text, "the TCP port is missing");
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.find(':') != std::string::npos) refuse(text, "an IPv6 address is written [ADDRESS]:PORT");
  }
  if (host.empty()) refuse(text, "the host is missing");
  if (!std::all_of(host.begin(), host.end(), hostCharacter))
    refuse(text, "the host holds characters no host name has");
  const auto number = Numbers::parseWhole(port);
  // The digit test refuses signs and blanks whatever parseWhole accepts, and the range test makes
  // the later cast to int lossless.
  if (port.empty() || !number || port.find_first_not_of("0123456789") != std::string::npos ||
      *number < 1 || *number > 65535)
    refuse(text, "the TCP port must be a number from 1 to 65535");
  endpoint.host_ = host;
  endpoint.tcpPort_ = static_cast<int>(*number);
  return endpoint;
}

std::optional<std::string> Endpoint::problem(const std::string& text) {
  try {
    parse(text);
    return std::nullopt;
  } catch (const std::invalid_argument& e) {
    return e.what();
  }
}

// IPv6 brackets are put back, so a network line's shown name can be parsed again.
std::string Endpoint::shownName() const {
  if (kind_ == LineKind::Serial) return portDisplayName(text_);
  const bool v6 = host_.find(':') != std::string::npos;
  return std::string(schemeOf(kind_)) + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(tcpPort_);
}

std::string Endpoint::sameLineKey() const {
  if (kind_ != LineKind::Serial) return lower(shownName());
  std::error_code ignored;
  std::filesystem::path same = std::filesystem::weakly_canonical(text_, ignored);
  // An empty path means the lookup failed; the text itself then serves as key.
  return same.empty() ? text_ : same.string();
}

const char* Endpoint::noun() const {
  switch (kind_) {
    case LineKind::Serial: return "port";
    case LineKind::ModbusTcp: return "gateway";
    default: return "server";
  }
}

std::optional<std::string> Endpoint::checkOpenable() const {
  if (kind_ == LineKind::Serial) return checkPortOpenable(text_);
  detail::SystemFailure failure;
  double seconds = 0.0;
  const auto socket = detail::connectTcp(host_, tcpPort_, kCheckSeconds, failure, seconds);
  if (!socket) return unreachable(failure.text);
  detail::closeSocket(*socket);
  return std::nullopt;
}

std::string Endpoint::unreachable(const std::string& why) const {
  return "Cannot reach " + shownName() + ": " + why + " (is the " + noun() +
         " running, at that address and TCP port?)";
}

// Claims are listed under the exact text and not counted: after two claims, one release() lets the
// port go.
std::optional<std::string> Endpoint::claim() const {
  if (kind_ == LineKind::Serial) return detail::claimSerialPort(text_);
  return std::nullopt;
}

void Endpoint::release() const {
  if (kind_ == LineKind::Serial) detail::releaseSerialPort(text_);
}

std::optional<int> Endpoint::latencyInUse() const {
  if (kind_ != LineKind::Serial) return std::nullopt;
  return converterLatencyInUse(text_);
}

std::string Endpoint::latencyAdvice() const {
  if (kind_ != LineKind::Serial)
    return "a network line adds its round trip, which the time-outs take into account";
  return lowerLatencyAdvice(text_);
}

}  // namespace Modbus
