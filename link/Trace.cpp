/*
 * Formats a trace event as one line, in fixed order: local time, port, label, bytes in hex, text.
 * No state is kept between calls; traceLine joins the pieces and escapes the port and the text,
 * the two parts that come from outside.
 */
#include "link/Trace.h"

#include <cstdio>
#include <ctime>

#include "common/Text.h"

namespace Modbus {
namespace {

std::string timestamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  // The remainder within the current second: 12.345 s after the epoch gives 345.
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                          time.time_since_epoch() % std::chrono::seconds(1))
                          .count();
  std::tm local{};
#ifdef _WIN32
  localtime_s(&local, &seconds);
#else
  localtime_r(&seconds, &local);
#endif
  char text[40];
  const std::size_t used = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // strftime's count leaves out the NUL, so the milliseconds start on top of it: 19 characters,
  // then 4 more.
  std::snprintf(text + used, sizeof text - used, ".%03d", static_cast<int>(millis));
  return text;
}

// Direction and name of each kind, as the line shows them.
const char* label(TraceEvent::Kind kind) {
  switch (kind) {
    case TraceEvent::Kind::Settings:
      return "== settings";
    case TraceEvent::Kind::Request:
      return "-> request";
    case TraceEvent::Kind::Echo:
      return "<- echo";
    case TraceEvent::Kind::Answer:
      return "<- answer";
    case TraceEvent::Kind::Timeout:
      return "<- time-out";
    case TraceEvent::Kind::Rejected:
      return "<- rejected";
    case TraceEvent::Kind::Exception:
      return "<- exception";
    case TraceEvent::Kind::Discarded:
      return "<- discarded";
    case TraceEvent::Kind::PortFailure:
      return "!! port";
  }
  return "?";
}

}  // namespace

std::string traceLine(const TraceEvent& event) {
  std::string line = timestamp(event.time);
  if (!event.port.empty()) line += " " + Text::escapeControl(event.port);
  line += " ";
  line += label(event.kind);
  for (const std::uint8_t byte : event.bytes) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02x", byte);
    line += hex;
  }
  // The colon parts the text from hex bytes before it; without bytes a space will do.
  if (!event.text.empty())
    line += (event.bytes.empty() ? " " : " : ") + Text::escapeControl(event.text);
  return line;
}

}  // namespace Modbus
