/*
 * Writes whole lines to one process-wide stream; a single mutex guards both the writing and the
 * switching of that stream.
 */
#include "common/DiagnosticOutput.h"

#include <iostream>
#include <mutex>
#include <string>

namespace Diagnostics {
namespace {
std::mutex& outputMutex() {
  static std::mutex m;
  return m;
}
std::ostream* currentStream = &std::cout;
}  // namespace

void writeLine(std::string_view line) {
  // Text and line break are joined before locking, keeping the lock short.
  std::string text(line);
  text += '\n';
  std::lock_guard lock(outputMutex());
  *currentStream << text << std::flush;
}

std::ostream& setStream(std::ostream& stream) {
  std::lock_guard lock(outputMutex());
  std::ostream& previous = *currentStream;
  currentStream = &stream;
  return previous;
}

}  // namespace Diagnostics
