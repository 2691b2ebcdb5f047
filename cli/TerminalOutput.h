#pragma once
// Where kvs-scan's standard output and standard error leave the program. Everything written to
// std::cout and std::cerr passes one filter that escapes control characters and bytes that are
// not UTF-8, as Text::escapeControl writes them: a text from a sensor, a description, a file or
// an option reaches the terminal as printable text, whatever print site wrote it. Line ends stay:
// "\n", and "\r\n" (the row end of CSV). The program's own terminal control (progress bars, the
// watch table) is written through the raw streams below, past the filter.

#include <ostream>
#include <streambuf>
#include <string>

namespace Cli {

// A stream buffer that escapes what is written to it and hands the result to `target`. A UTF-8
// sequence split across writes, and a carriage return that may start a "\r\n", wait for the next
// byte; a flush shows them escaped, so nothing is held back or lost.
class EscapingBuffer : public std::streambuf {
 public:
  explicit EscapingBuffer(std::streambuf& target) : target_(target) {}
  ~EscapingBuffer() override;
  EscapingBuffer(const EscapingBuffer&) = delete;
  EscapingBuffer& operator=(const EscapingBuffer&) = delete;

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  bool put(char c);
  bool emit(const std::string& text);
  bool emitPending();

  std::streambuf& target_;
  std::string pending_;
  std::size_t needed_ = 0;  // length of the UTF-8 sequence `pending_` begins
};

// Puts the filter over std::cout (whose buffer is `out`) and std::cerr, once for the process.
void escapeStandardStreams(std::streambuf& out);

// Standard output and standard error past the filter, for the program's own control sequences
// and carriage returns. Texts from outside written here are escaped by their writer.
std::ostream& rawOut();
std::ostream& rawErr();

}  // namespace Cli
