#pragma once
// Passes the core's diagnostic lines on to a stream and keeps a copy, for commands whose
// outcome the core reports only through those lines (connect, access levels).

#include <ostream>
#include <streambuf>
#include <string>

namespace Cli {

class LineCapture : public std::streambuf {
 public:
  explicit LineCapture(std::ostream& target) : target_(target) {}
  const std::string& text() const { return text_; }
  bool containsLine(const std::string& line) const;

 protected:
  int overflow(int ch) override;
  std::streamsize xsputn(const char* data, std::streamsize count) override;
  int sync() override;

 private:
  std::ostream& target_;
  std::string text_;
};

}  // namespace Cli
