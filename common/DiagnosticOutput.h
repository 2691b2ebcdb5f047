#pragma once
// The plain lines the core writes for a person (identity text, "Matched ... DD", "Sensor
// disconnected", backup progress, ...). They go to standard output unless a front end redirects
// them, e.g. `kvs-scan --json` sends them to standard error to keep standard output pure JSON.

#include <functional>
#include <ostream>
#include <string_view>

namespace Diagnostics {

// Somewhere else to send the lines of one piece of work (a search on one port, say).
using LineSink = std::function<void(std::string_view line)>;

// Writes `line` followed by a line break, as one write, safe to call from any thread.
void writeLine(std::string_view line);

// Sends later lines to `stream` (which must outlive its use); returns the previous stream.
std::ostream& setStream(std::ostream& stream);

// For tests and front ends: redirects the lines for the lifetime of the object.
class ScopedRedirect {
 public:
  explicit ScopedRedirect(std::ostream& stream) : previous_(setStream(stream)) {}
  ~ScopedRedirect() { setStream(previous_); }
  ScopedRedirect(const ScopedRedirect&) = delete;
  ScopedRedirect& operator=(const ScopedRedirect&) = delete;

 private:
  std::ostream& previous_;
};

}  // namespace Diagnostics
