#include "cli/Progress.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>

namespace Cli {

namespace {

constexpr int kDefaultColumns = 80;

#ifdef _WIN32

// A console, not a file or a pipe (nor NUL, which the C library takes for a terminal).
bool isConsole(DWORD stream) {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(stream), &mode) != 0;
}

int terminalColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
    // The window's edges are inclusive: 0 to 119 is 120 columns.
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return width;
  }
  return kDefaultColumns;
}

// Lets the console on standard error follow the control sequences that redraw the progress
// lines; false where it cannot (consoles older than Windows 10).
bool enableControlSequences() {
  const HANDLE console = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (!::GetConsoleMode(console, &mode)) return false;
  if (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) return true;
  return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

#else

bool isConsole(int fd) {
  return ::isatty(fd) == 1;
}

int terminalColumns() {
  winsize size{};
  // A terminal may answer with a width of 0, which is treated as unknown.
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return kDefaultColumns;
}

bool enableControlSequences() {
  return true;
}

#endif

}  // namespace

#ifdef _WIN32
bool stderrIsTerminal() {
  return isConsole(STD_ERROR_HANDLE);
}
bool stdinIsTerminal() {
  return isConsole(STD_INPUT_HANDLE);
}
bool stdoutIsTerminal() {
  return isConsole(STD_OUTPUT_HANDLE);
}
#else
bool stderrIsTerminal() {
  return isConsole(STDERR_FILENO);
}
bool stdinIsTerminal() {
  return isConsole(STDIN_FILENO);
}
bool stdoutIsTerminal() {
  return isConsole(STDOUT_FILENO);
}
#endif

Progress::Progress(std::ostream& out, bool terminal, int columns)
    : out_(out),
      terminal_(terminal),
      controlSequences_(terminal && enableControlSequences()),
      fixedColumns_(columns) {}

Progress::~Progress() {
  clear();
}

// Three columns stay free, so 80 gives 77. The result is at least 1 on a terminal, because 0 means
// no limit.
int Progress::columns() const {
  if (!terminal_) return 0;
  const int width = fixedColumns_ > 0 ? fixedColumns_ : terminalColumns();
  // Two more columns stay free for the terminal's "^C" echo, which would wrap otherwise.
  return std::max(1, width - 3);
}

void Progress::show(const std::string& text, bool force) {
  std::lock_guard guard(lock_);
  const auto now = std::chrono::steady_clock::now();
  const auto interval =
      terminal_ ? std::chrono::milliseconds(100) : std::chrono::milliseconds(1000);
  // A text that comes too early is dropped, not queued. A `last_` still at its initial value means
  // nothing was shown yet, so the first call passes.
  if (!force && last_ != std::chrono::steady_clock::time_point{} && now - last_ < interval) return;
  last_ = now;
  if (terminal_ && !controlSequences_) {
    showOnOneLine(text);
  } else if (terminal_) {
    // `clearLocked` sets `drawnLines_` back to 0, so the loop below counts from zero in both
    // cases.
    if (drawnLines_ > 0)
      clearLocked();
    else
      out_ << "\r\033[K";
    const std::size_t width = std::size_t(columns());
    std::size_t start = 0;
    std::string block;
    for (;;) {
      const std::size_t end = text.find('\n', start);
      const std::string line = text.substr(start, end == std::string::npos ? end : end - start);
      if (drawnLines_ > 0) block += '\n';
      block += line.substr(0, width);
      ++drawnLines_;
      if (end == std::string::npos) break;
      start = end + 1;
    }
    // No newline ends the block: the cursor must stay on its last line, where `clearLocked`
    // starts.
    out_ << block << std::flush;
  } else {
    out_ << text << '\n' << std::flush;
  }
}

void Progress::clear() {
  std::lock_guard guard(lock_);
  clearLocked();
}

// On a terminal `text` should end with a newline, since the next `show` clears the line the cursor
// stands on.
void Progress::writeAbove(std::ostream& target, std::string_view text) {
  std::lock_guard guard(lock_);
  clearLocked();
  target.write(text.data(), std::streamsize(text.size()));
  target.flush();
}

void Progress::showOnOneLine(const std::string& text) {
  std::string line = text;
  for (std::size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at))
    line.replace(at, 1, " | ");
  line = line.substr(0, std::size_t(columns()));
  // Blanks over the rest of what was there: nothing else clears a line on such a console.
  const std::size_t blanks = drawnWidth_ > line.size() ? drawnWidth_ - line.size() : 0;
  out_ << '\r' << line << std::string(blanks, ' ') << std::flush;
  // Keeps the widest line so far: 25 characters after 40 are followed by 15 blanks, and a later
  // clear still covers all 40.
  drawnWidth_ = std::max(drawnWidth_, line.size());
  drawnLines_ = 1;
}

// Needs `lock_` held. Calling `clear` from `show` instead would lock the same mutex twice.
void Progress::clearLocked() {
  if (!terminal_ || drawnLines_ == 0) return;
  if (!controlSequences_) {
    out_ << '\r' << std::string(drawnWidth_, ' ') << '\r' << std::flush;
    drawnWidth_ = 0;
    drawnLines_ = 0;
    return;
  }
  // The cursor stands at the end of the block's last line: clear it and each line above.
  out_ << "\r\033[K";
  // A block of three lines takes two steps up, which leaves the cursor where the block began.
  for (int line = 1; line < drawnLines_; ++line) out_ << "\033[A\r\033[K";
  out_ << std::flush;
  drawnLines_ = 0;
}

std::string progressBar(long done, long total, int width) {
  // A total of 0 counts as nothing done. Cells and percentage are both rounded down: 999 of 1000
  // at 30 cells gives 29 cells and 99%.
  const double share = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
  const int filled = int(share * width);
  std::string bar = "[";
  bar.append(filled, '#');
  bar.append(width - filled, '-');
  char percent[8];
  std::snprintf(percent, sizeof percent, "] %3d%%", int(share * 100));
  return bar + percent;
}

std::string barLine(long done, long total, const std::string& tail, int columns) {
  constexpr int kFrame = 7;  // "[" "] 100%"
  // The extra 1 is the blank before the tail. With a tail of 20 characters, 77 columns leave 49
  // and the bar gets 30 cells, 40 columns leave 12 cells, and 35 leave 7, too few for a bar.
  const int room = columns - kFrame - 1 - int(tail.size());
  if (columns > 0 && room >= 10) return progressBar(done, total, std::min(room, 30)) + ' ' + tail;
  const double share = total > 0 ? std::clamp(double(done) / double(total), 0.0, 1.0) : 0.0;
  char percent[8];
  std::snprintf(percent, sizeof percent, "%3d%% ", int(share * 100));
  return percent + tail;
}

std::string formatDuration(std::chrono::seconds duration) {
  // A negative duration counts as 0. Hours appear from 3600 seconds on: 3599 gives "59:59", 3600
  // gives "1:00:00".
  const long total = std::max<long>(0, duration.count());
  char text[32];
  if (total >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", total / 3600, total / 60 % 60, total % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", total / 60, total % 60);
  return text;
}

}  // namespace Cli
