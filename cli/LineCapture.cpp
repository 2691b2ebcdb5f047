/*
 * Copies each piece of text written to the buffer into a string before handing it to the target
 * stream, so that a command can later search the text for a whole line.
 */
#include "cli/LineCapture.h"

#include <sstream>

namespace Cli {

bool LineCapture::containsLine(const std::string& line) const {
  std::istringstream lines(text_);
  for (std::string each; std::getline(lines, each);)
    if (each == line) return true;
  return false;
}

int LineCapture::overflow(int ch) {
  // End-of-file carries no character: nothing is stored, and a different value is returned to
  // signal success.
  if (ch == traits_type::eof()) return traits_type::not_eof(ch);
  const char c = static_cast<char>(ch);
  return xsputn(&c, 1) == 1 ? ch : traits_type::eof();
}

std::streamsize LineCapture::xsputn(const char* data, std::streamsize count) {
  text_.append(data, static_cast<std::size_t>(count));
  target_.write(data, count);
  return count;
}

int LineCapture::sync() {
  target_.flush();
  return 0;
}

}  // namespace Cli
