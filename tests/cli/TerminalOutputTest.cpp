// Everything kvs-scan writes to standard output and error passes one escaping filter; the
// program's own terminal control goes past it.

#include "cli/TerminalOutput.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/Programs.h"

namespace {

std::string filtered(const std::vector<std::string>& writes, bool flushBetween) {
  std::stringbuf target;
  {
    Cli::EscapingBuffer buffer(target);
    std::ostream out(&buffer);
    for (const std::string& write : writes) {
      out << write;
      if (flushBetween) out.flush();
    }
  }
  return target.str();
}

TEST(EscapingBuffer, EscapesControlCharactersAndKeepsLineEnds) {
  struct Case {
    std::vector<std::string> writes;
    std::string shown;
  };
  const Case cases[] = {
      {{"plain text, a \\ backslash\n"}, "plain text, a \\ backslash\n"},
      {{"red \x1b[31m bell \x07 tab \t\n"}, "red \\x1b[31m bell \\x07 tab \\t\n"},
      {{"over\rwritten\n"}, "over\\rwritten\n"},
      {{"a,b\r\n"}, "a,b\r\n"},                         // CSV row end
      {{"a\r", "\n"}, "a\r\n"},                         // row end split across writes
      {{"caf\xc3", "\xa9\n"}, "caf\xc3\xa9\n"},         // UTF-8 split across writes
      {{"bad \xff byte, C1 \xc2\x9b\n"}, "bad \\xff byte, C1 \\u009b\n"},
      {{"cut \xe2\x82"}, "cut \\xe2\\x82"},             // an incomplete sequence is not lost
      {{"delete \x7f\n"}, "delete \\x7f\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(filtered(c.writes, false), c.shown) << c.shown;
  // A flush shows what waits, escaped.
  EXPECT_EQ(filtered({"a\r", "\n"}, true), "a\\r\n");
  EXPECT_EQ(filtered({"caf\xc3", "x"}, true), "caf\\xc3x");
}

// A port name with an escape sequence, a carriage return, a bell and a backslash: standard
// error shows it escaped exactly once, and --json holds the raw text (escaped by JSON only).
TEST(TerminalOutput, ScanShowsOutsideTextEscapedOnceAndJsonRaw) {
  const std::string port = "/nonexistent/kvs\x1b[31m\r\x07\\x";
  const std::string shown = "/nonexistent/kvs\\x1b[31m\\r\\x07\\x";
  const CliTest::RunResult text = CliTest::runScan({"scan", port});
  EXPECT_NE(text.exitCode, 0);
  EXPECT_EQ(text.err.find('\x1b'), std::string::npos) << text.err;
  EXPECT_EQ(text.err.find('\r'), std::string::npos) << text.err;
  EXPECT_NE(text.err.find(shown), std::string::npos) << text.err;
  EXPECT_EQ(text.err.find("\\\\x1b"), std::string::npos) << text.err;

  const CliTest::RunResult json = CliTest::runScan({"scan", "--json", port});
  EXPECT_NE(json.exitCode, 0);
  const auto parsed = nlohmann::json::parse(json.out);
  const nlohmann::json& entry = parsed.is_array() ? parsed.at(0) : parsed;
  ASSERT_TRUE(entry.at("error").is_string()) << json.out;
  const std::string error = entry.at("error").get<std::string>();
  EXPECT_NE(error.find(port), std::string::npos) << error;
  EXPECT_EQ(error.find("\\x1b"), std::string::npos) << error;
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos) << json.out;
}

// Outside text in the options of each command reaches the terminal escaped exactly once, whether
// the command or the output filter escapes it, on standard output and standard error alike.
TEST(TerminalOutput, EveryCommandShowsOutsideTextEscapedOnce) {
  const std::string raw = "/nonexistent/kvs\x1b[31m\r\x07\\x";
  const std::string shown = "/nonexistent/kvs\\x1b[31m\\r\\x07\\x";
  const std::vector<std::vector<std::string>> commands = {
      {"scan", raw},
      {"scan", "--address", raw, "/dev/null"},
      {"dd", "info", raw + ".xml"},
      {"read", "--port", raw, "--dd", raw + ".xml", "Density"},
      {"read", "--json", "--port", raw, "--dd", raw + ".xml", "Density"},
      {"backup", "--port", raw, "--dd", raw + ".xml", "--out", raw + ".json"},
      {"watch", "--port", raw, "--dd", raw + ".xml", "--count", "1"},
  };
  for (const auto& command : commands) {
    const CliTest::RunResult result = CliTest::runScan(command);
    const std::string all = result.out + result.err;
    SCOPED_TRACE(command.front() + " " + command.at(1));
    EXPECT_NE(result.exitCode, 0);
    for (const char control : {'\x1b', '\r', '\x07'})
      EXPECT_EQ(all.find(control), std::string::npos) << all;
    EXPECT_NE(all.find(shown), std::string::npos) << all;
    EXPECT_EQ(all.find("\\\\x1b"), std::string::npos) << all;  // never escaped twice
  }
}

}  // namespace
