#pragma once
// Progress on standard error: on a terminal a block of lines (one per piece of work under way,
// e.g. one per port) redrawn in place about ten times a second, no line wider than the terminal,
// since a wrapped line cannot be redrawn in place; otherwise plain lines at most once a second,
// so logs stay readable.
// Diagnostic lines of the core pass through `writeAbove` so that they never mix with a
// half-drawn progress line.

#include <chrono>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>

namespace Cli {

bool stderrIsTerminal();
bool stdinIsTerminal();
bool stdoutIsTerminal();

class Progress {
 public:
  // `columns`: the width of the terminal; 0 asks the terminal on standard error at each line,
  // so that a resized window is followed.
  Progress(std::ostream& out, bool terminal, int columns = 0);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress();

  bool terminal() const { return terminal_; }
  // Characters one progress line may take: less than the terminal's width, so that neither the
  // cursor nor a "^C" echo wraps; 0 (no limit) when the progress goes to a log.
  int columns() const;
  // Shows `text` (one line, or several separated by '\n') unless the last went out too recently
  // (`force` ignores the limit). On a terminal, each line longer than `columns()` is cut.
  void show(const std::string& text, bool force = false);
  // Removes the lines from a terminal; the next `show` draws them again.
  void clear();
  // Writes `text` to `target` with the progress line out of the way (both often share a
  // terminal), as one step against concurrent `show` calls.
  void writeAbove(std::ostream& target, std::string_view text);

 private:
  void clearLocked();
  // A console that takes no control sequences (before Windows 10): the lines side by side on
  // one line, cleared with blanks.
  void showOnOneLine(const std::string& text);

  std::ostream& out_;
  bool terminal_;
  bool controlSequences_;  // the terminal moves the cursor and clears lines on request
  int fixedColumns_;
  std::mutex lock_;
  int drawnLines_ = 0;
  std::size_t drawnWidth_ = 0;  // without control sequences: characters on the line
  std::chrono::steady_clock::time_point last_{};
};

// "[#####-----]  50%" with `width` cells.
std::string progressBar(long done, long total, int width = 30);
// `tail` after a bar as wide as `columns` leaves room for (at most 30 cells, at least 10);
// "  50%" instead of the bar when `columns` is 0 (a log) or too narrow for a bar.
std::string barLine(long done, long total, const std::string& tail, int columns);
// "1:05", "12:00:03".
std::string formatDuration(std::chrono::seconds duration);

}  // namespace Cli
