// Progress lines on a terminal must never be wider than the terminal: a wrapped line cannot be
// redrawn in place and leaves a trail of half lines. Diagnostic lines move the progress line out
// of their way.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "cli/OperationProgress.h"
#include "cli/Progress.h"
#include "cli/ScanProgress.h"

namespace Cli {
namespace {

TEST(BarLine, FitsTheColumnsAndDropsTheBarWhenNarrow) {
  const std::string tail = "67/494  19200 E addr 67  elapsed 0:02  left ~0:17";  // 49 characters
  struct Case {
    int columns;
    std::string expected;
  };
  const Case cases[] = {
      // Room for the widest bar (30 cells).
      {200, "[####--------------------------]  13% " + tail},
      // 77 columns (an 80-column terminal): the bar shrinks to what is left.
      {77, "[##------------------]  13% " + tail},
      // Less than 10 cells left: no bar, the share as a number.
      {60, " 13% " + tail},
      // A log (no limit): no bar either.
      {0, " 13% " + tail},
  };
  for (const Case& c : cases) {
    const std::string line = barLine(67, 494, tail, c.columns);
    EXPECT_EQ(line, c.expected) << c.columns;
    if (c.columns > 0) {
      EXPECT_LE(int(line.size()), c.columns) << c.columns;
    }
  }
}

// Where the bar ends and how many of its cells are filled.
struct Bar {
  std::size_t end;
  long filled;
};
Bar barOf(const std::string& line) {
  return {line.find(']'), long(std::count(line.begin(), line.begin() + line.find(']'), '#'))};
}

// The counter, the address and the times gain digits as the scan goes on: the bar keeps its
// width all the same, so that its fill never moves back.
TEST(ScanProgressLine, TheBarKeepsItsWidthWhileTheCountersGrow) {
  struct Case {
    SupportFunctions::SearchPlan plan;
    int columns;
  };
  const SupportFunctions::SearchPlan full;
  const Case cases[] = {{full, 80}, {full, 100}, {full.onlyBaudrates({115200, 9600}), 77}};
  for (const Case& c : cases) {
    ScanProgress progress(c.plan);
    const Bar first = barOf(progress.line(c.columns));
    ASSERT_NE(first.end, std::string::npos) << c.columns << ": no bar at all";
    Bar last = first;
    int number = 0;
    for (const auto& step : c.plan.baudSteps)
      for (const std::string& parity : c.plan.parities)
        for (int address = c.plan.firstAddress; address <= c.plan.lastAddress; ++address) {
          progress.attempt(++number, step.baudrate, parity, address);
          const std::string line = progress.line(c.columns);
          const Bar bar = barOf(line);
          ASSERT_EQ(bar.end, first.end) << c.columns << " columns, attempt " << number << ":\n"
                                        << line;
          ASSERT_GE(bar.filled, last.filled) << c.columns << " columns, attempt " << number;
          ASSERT_LE(int(line.size()), c.columns) << line;
          last = bar;
        }
    EXPECT_EQ(last.filled, long(first.end) - 1) << "full at the end";
  }
}

TEST(OperationProgressLine, TheBarKeepsItsWidthWhileTheCountGrows) {
  ClassDefinition::Sensor sensor("not yet defined", "not yet definded", 247);
  const OperationProgress progress(sensor);
  constexpr long kTotal = 1200;
  sensor.reportProgress(0, kTotal);
  const Bar first = barOf(progress.line("Backing up", 80));
  ASSERT_NE(first.end, std::string::npos);
  for (long done = 1; done <= kTotal; ++done) {
    sensor.reportProgress(std::size_t(done), kTotal);
    const std::string line = progress.line("Backing up", 80);
    ASSERT_EQ(barOf(line).end, first.end) << line;
  }
}

TEST(ProgressOnATerminal, CutsLinesShortOfTheWidth) {
  std::ostringstream out;
  Progress progress(out, true, 40);
  EXPECT_EQ(progress.columns(), 37);
  progress.show(std::string(100, 'x'), true);
  EXPECT_EQ(out.str(), "\r\033[K" + std::string(37, 'x'));
}

TEST(ProgressOnATerminal, RedrawsABlockOfLinesInPlace) {
  std::ostringstream out;
  Progress progress(out, true, 40);
  progress.show("port one 10%\nport two 20%", true);
  progress.show("port one 30%\nport two 40%", true);
  progress.clear();
  // Each redraw clears the last line, then moves up and clears the one above.
  EXPECT_EQ(out.str(),
            "\r\033[Kport one 10%\nport two 20%"
            "\r\033[K\033[A\r\033[Kport one 30%\nport two 40%"
            "\r\033[K\033[A\r\033[K");
}

TEST(ProgressInALog, KeepsWholeLinesAtMostOnceASecond) {
  std::ostringstream out;
  Progress progress(out, false, 40);
  EXPECT_EQ(progress.columns(), 0);
  progress.show(std::string(100, 'x'), true);
  progress.show("too soon");
  EXPECT_EQ(out.str(), std::string(100, 'x') + "\n");
}

TEST(ProgressOnATerminal, ClearsTheDrawnLineBeforeADiagnosticLine) {
  std::ostringstream terminal;
  Progress progress(terminal, true, 80);
  progress.show("[###] 10%", true);
  progress.writeAbove(terminal, "Matched NPX DD x.xml\n");
  EXPECT_EQ(terminal.str(), "\r\033[K[###] 10%\r\033[KMatched NPX DD x.xml\n");
}

}  // namespace
}  // namespace Cli
