// `kvs-scan dd info|dump|catalog` as a user runs them: texts from the file are shown with their
// control characters escaped, JSON output is always valid, FIFOs are refused at once, and large
// files are read once per command.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/cli/Programs.h"

using CliTest::RunResult;
using CliTest::runScan;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A line break, a carriage return and the 8-bit control sequence introducer in every text.
const std::string kForged = "A&#x9b;31mRED&#10;fake line&#13;";
// The same text after the XML parser has resolved the references: U+009B is the two bytes C2 9B in
// UTF-8. The literal is split after \x9B because the digits "31" would otherwise be read as part
// of the hex escape.
const std::string kForgedValue =
    "A\xC2\x9B"
    "31mRED\nfake line\r";
const std::string kForgedShown = "A\\u009b31mRED\\nfake line\\r";

// Binary mode writes the content byte for byte. The unnamed stream is closed at the end of its
// statement, so the file is complete before its path is handed to a command.
std::string write(const fs::path& file, const std::string& content) {
  std::ofstream(file, std::ios::binary) << content;
  return file.string();
}

// The three parameters share their type and differ in the identifier only, so a count by type must
// show one entry with 3.
std::string forgedDescription() {
  std::string parameters;
  for (const char* id : {"MB_INFO_A", "MB_INFO_B", "MB_INFO_C"}) {
    parameters += "<DDEngineParameter Name=\"" + kForged + "\" Type=\"" + kForged +
                  "\"><Properties WriteLevel=\"" + kForged + "\"/><ModbusOptions Address=\"1\" " +
                  "ZandelName=\"" + id + kForged + "\"/></DDEngineParameter>";
  }
  return "<DDEngine>" + parameters + "</DDEngine>";
}

// No byte that acts on a terminal: no control character but the line breaks between lines, no
// C1 control in UTF-8.
void expectSafeForATerminal(const std::string& out) {
  for (const char c : out) {
    // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20. The
    // conversion keeps ordinary UTF-8 letters from being reported.
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_FALSE((byte < 0x20 && byte != '\n') || byte == 0x7F)
        << "byte " << int(byte) << ": " << out;
  }
  // Both bytes of this character are above 0x7F, so the loop does not notice them and the pair is
  // searched for as a whole.
  EXPECT_EQ(out.find("\xC2\x9B"), std::string::npos) << out;
  // The loop has to allow line breaks, so a break that came from the file is recognised by the
  // text that would follow it.
  EXPECT_EQ(out.find("\nfake line"), std::string::npos) << out;
}

TEST(DDCommandOutput, EscapesControlCharactersFromTheFile) {
  const CliTest::TempDir dir;
  const std::string file = write(dir / "forged.xml", forgedDescription());

  const RunResult info = runScan({"dd", "info", file});
  ASSERT_EQ(info.exitCode, 0) << info.err;
  expectSafeForATerminal(info.out);
  // The line breaks on both sides make sure that the escaped type fills a whole line and is not
  // split over two.
  EXPECT_NE(info.out.find("\n  " + kForgedShown + ": 3\n"), std::string::npos) << info.out;
  EXPECT_NE(info.out.find("\n  MB_INFO_C" + kForgedShown + "\n"), std::string::npos) << info.out;

  const RunResult dump = runScan({"dd", "dump", file});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  expectSafeForATerminal(dump.out);
  // rfind with position 0 matches at the start of the text only, so this asks whether the dump
  // begins with these two lines.
  EXPECT_EQ(dump.out.rfind(kForgedShown + "\n" + kForgedShown + "\n", 0), 0u) << dump.out;

  const RunResult catalog = runScan({"dd", "catalog", "rta", file});
  ASSERT_EQ(catalog.exitCode, 0) << catalog.err;
  expectSafeForATerminal(catalog.out);
  // The forged text has no underscore, so the whole of it belongs to the third piece and appears
  // in the member name as well as in the quoted identifier.
  EXPECT_NE(catalog.out.find("    A" + kForgedShown + " = 'MB_INFO_A" + kForgedShown + "'\n"),
            std::string::npos)
      << catalog.out;
}

TEST(DDCommandOutput, MessagesAreOneSafeLine) {
  const CliTest::TempDir dir;
  const std::string ampersand = write(dir / "ampersand.xml",
                                      "<DDEngine>\n  <DDEngineParameter Name=\"a & b\"/>\n"
                                      "</DDEngine>\n");
  // Here the file name carries the escape character and the line break. The unclosed element makes
  // the command fail, which brings the name into the error message.
  const std::string forgedPath = write(dir / "x\x1b[31m\nfake.xml", "<DDEngine>");
  for (const char* command : {"info", "dump"}) {
    SCOPED_TRACE(command);
    const RunResult run = runScan({"dd", command, ampersand});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    // The bare '&' is in column 30 of the second line, counted from 1. The blank after it, in
    // column 31, cannot continue a reference, and that is the place reported.
    EXPECT_EQ(run.err, "Device description file '" + ampersand +
                           "' is not well-formed XML: line 2, column 31: not well-formed "
                           "(invalid token)\n");

    const RunResult forged = runScan({"dd", command, forgedPath});
    EXPECT_EQ(forged.exitCode, 1);
    // The only line break allowed is the one that ends the message; a second would mean that the
    // one in the file name got through.
    EXPECT_EQ(std::count(forged.err.begin(), forged.err.end(), '\n'), 1) << forged.err;
    EXPECT_NE(forged.err.find("x\\x1b[31m\\nfake.xml"), std::string::npos) << forged.err;
    expectSafeForATerminal(forged.err);
  }
}

TEST(DDCommandOutput, JsonIsValidWhateverTheFileHolds) {
  const CliTest::TempDir dir;
  const struct {
    const char* what;
    std::string name;
    std::string content;
    std::string identifier;  // the first identifier as JSON gives it
  } cases[] = {
      {"ISO-8859-1 file", "latin1.xml",
       "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><DDEngine><DDEngineParameter "
       "Type=\"float\"><ModbusOptions ZandelName=\"Temp \xB0"
       "C\"/></DDEngineParameter></DDEngine>",
       "Temp \xC2\xB0"
       "C"},
      {"control characters", "forged.xml", forgedDescription(), "MB_INFO_A" + kForgedValue},
      {"path that is not UTF-8",
       "Temp \xB0"
       "C.xml",
       forgedDescription(), "MB_INFO_A" + kForgedValue},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = write(dir / c.name, c.content);
    const RunResult run = runScan({"dd", "info", "--json", file});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    json info;
    ASSERT_NO_THROW(info = json::parse(run.out)) << run.out;
    // JSON escapes are undone by the parser, so the identifier comes back with its real control
    // characters. The plain output differs: there the escaped form is the final text.
    EXPECT_EQ(info["identifiers"][0], c.identifier);
    expectSafeForATerminal(run.out);
    // Where char is signed, c > 0 holds for the bytes 1 to 127 only, so the degree sign must have
    // been written as an escape.
    EXPECT_TRUE(std::all_of(run.out.begin(), run.out.end(), [](char c) { return c > 0; }))
        << "written as ASCII: " << run.out;
  }
  const RunResult run = runScan({"dd", "info", "--json",
                                 (dir / "Temp \xB0"
                                        "C.xml")
                                     .string()});
  // A lone B0 byte is not UTF-8 and cannot stand in a JSON string, so the path is given with the
  // four plain characters \xb0 in its place. The file is still there from the last row of the
  // table.
  EXPECT_EQ(json::parse(run.out)["file"], (dir / "Temp \\xb0C.xml").string());
}

TEST(DDCommandOutput, FifoIsRefusedAtOnce) {
  const CliTest::TempDir dir;
  const std::string fifo = (dir / "fifo.xml").string();
  // Opening a FIFO for reading normally waits for a writer, and there is none here. A command that
  // opened the path before checking its kind would hang.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CliTest::RunOptions options;
  options.timeout = std::chrono::seconds(30);  // only against a hang; refusal is immediate
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"dd", "info", fifo}, {"dd", "dump", fifo}, {"dd", "catalog", "npx", fifo}}) {
    SCOPED_TRACE(args[1]);
    const RunResult run = runScan(args, options);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("'" + fifo +
                           "' is a FIFO (named pipe), not a regular file: give "
                           "the path of a device description file (.xml)"),
              std::string::npos)
        << run.err;
  }
}

// One command reads the file once, however many lookups it makes; and one element with very many
// attributes is checked in one pass.
TEST(DDCommandOutput, InfoReadsLargeFiles) {
  const CliTest::TempDir dir;
  std::string parameters;
  // Every fourth parameter is an int32, which gives 5000 of them and 15000 floats, the two counts
  // checked below.
  for (int i = 0; i < 20000; ++i) {
    parameters += "<DDEngineParameter Name=\"p" + std::to_string(i) + "\" Type=\"" +
                  (i % 4 == 0 ? "int32" : "float") + "\"><ModbusOptions Address=\"" +
                  std::to_string(i) + "\" ZandelName=\"ID_" + std::to_string(i) +
                  "\"/></DDEngineParameter>\n";
  }
  const RunResult many = runScan(
      {"dd", "info", "--json", write(dir / "many.xml", "<DDEngine>" + parameters + "</DDEngine>")});
  ASSERT_EQ(many.exitCode, 0) << many.err;
  const json info = json::parse(many.out);
  EXPECT_EQ(info["parameters"], 20000);
  EXPECT_EQ(info["types"], (json{{"float", 15000}, {"int32", 5000}}));
  // The last identifier at the last index shows that the list is complete and still in document
  // order.
  EXPECT_EQ(info["identifiers"][19999], "ID_19999");

  std::string attributes;
  // The names must differ, since a repeated attribute makes XML not well-formed. Comparing each
  // name with all earlier ones would take about 20 billion comparisons for 200000 attributes.
  for (int i = 0; i < 200000; ++i) attributes += " A" + std::to_string(i) + "=\"v\"";
  const std::string wide =
      write(dir / "wide.xml", "<DDEngine><DDEngineParameter Type=\"float\"" + attributes +
                                  "><ModbusOptions ZandelName=\"W\"/></DDEngineParameter>"
                                  "</DDEngine>");
  const RunResult plain = runScan({"dd", "info", wide});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // The summary still shows one parameter, one type and one identifier: the extra attributes leave
  // no trace in it.
  EXPECT_NE(plain.out.find("Parameters:  1\nData types:\n  float: 1\nIdentifiers:\n  W\n"),
            std::string::npos)
      << plain.out;
}

}  // namespace
