#pragma once
// Progress on standard error: on a terminal one line redrawn in place (about ten times a
// second); otherwise a plain line at most once a second, so logs stay readable.
// Diagnostic lines of the core pass through `LineStream` so that they never mix with a
// half-drawn progress line.

#include <chrono>
#include <mutex>
#include <ostream>
#include <streambuf>
#include <string>
#include <string_view>

namespace Cli {

bool stderrIsTerminal();
bool stdinIsTerminal();

class Progress {
 public:
  Progress(std::ostream& out, bool terminal);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  bool terminal() const { return terminal_; }
  // Shows `text` unless the last line went out too recently (`force` ignores the limit).
  void show(const std::string& text, bool force = false);
  // Removes the line from a terminal; the next `show` draws it again.
  void clear();

 private:
  void clearLocked();

  std::ostream& out_;
  bool terminal_;
  std::mutex lock_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point last_{};
};

// "[#####-----]  50%" with `width` cells.
std::string progressBar(long done, long total, int width = 30);
// "1:05", "12:00:03".
std::string formatDuration(std::chrono::seconds duration);
// A turning spinner character for step n.
char spinnerFrame(long n);

// A stream buffer that clears the progress line before forwarding what is written to it.
class LineStream : public std::streambuf {
 public:
  LineStream(std::ostream& target, Progress& progress) : target_(target), progress_(progress) {}

 protected:
  int overflow(int ch) override;
  std::streamsize xsputn(const char* text, std::streamsize count) override;
  int sync() override;

 private:
  std::ostream& target_;
  Progress& progress_;
};

}  // namespace Cli
