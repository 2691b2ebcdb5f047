// What kvs-scan writes from outside texts: CSV quoting, sensor bytes in text and JSON output, and
// the trace without access codes.

#include <gtest/gtest.h>

#include <sstream>

#include "cli/Messages.h"
#include "cli/ScanReport.h"
#include "session/TraceFile.h"

namespace Cli {
namespace {

using SupportFunctions::FoundDevice;

// A comma, a quote, a CR or an LF makes a field quoted, and quotes inside are doubled. A lone
// quote thus becomes four characters: two that enclose and two for the quote itself. Blanks and
// semicolons need nothing.
TEST(CsvField, QuotesOnlyWhereRfc4180NeedsIt) {
  struct Case {
    const char* text;
    const char* field;
  };
  const Case cases[] = {
      {"", ""},
      {"plain text", "plain text"},
      {" blanks kept ", " blanks kept "},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\rhere", "\"cr\rhere\""},
      {"semi;colon", "semi;colon"},
  };
  for (const Case& c : cases) EXPECT_EQ(csvField(c.text), c.field) << c.text;
}

// A sensor whose identity holds an escape sequence, a line break and a byte that is no UTF-8.
PortScan scanWithHostileIdentity() {
  PortScan scan;
  scan.port = "/dev/ttyUSB0";
  FoundDevice sensor;
  sensor.combination = 7;
  sensor.attempts = 7;
  sensor.settings.MBadress = 7;
  // The byte 0xb0 is a continuation byte in UTF-8 and so invalid on its own; 0x9b in the other
  // device's answer is one too.
  sensor.identity = "V1\x1b[31mRED\nfake line \xb0";
  sensor.family = "NPX-K4";
  sensor.dd = "/dds/Engine.NPX-K4_V15.00.00.xml";
  scan.outcome.sensors.push_back(sensor);
  scan.outcome.attempts = 7;
  FoundDevice other;
  // A device that is no sensor carries its raw bytes in `answer` instead of an identity, so the
  // tests reach both texts that come from outside.
  other.kind = FoundDevice::Kind::Other;
  other.combination = 9;
  other.attempts = 9;
  other.settings.MBadress = 9;
  other.answer = "PUMP\r\x9b";
  scan.outcome.others.push_back(other);
  return scan;
}

TEST(ScanOutput, TextShowsControlCharactersEscaped) {
  std::ostringstream out;
  printPortScan(out, scanWithHostileIdentity(), true);
  const std::string text = out.str();
  // The doubled backslashes expect visible characters, such as the four of \x1b. The only real
  // line break is the one at the end, so the identity cannot begin a line of its own.
  EXPECT_NE(text.find("  Device:       V1\\x1b[31mRED\\nfake line \\xb0\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("  Answer:       PUMP\\r\\x9b\n"), std::string::npos) << text;
  // The report has line breaks of its own, so only ESC and CR can be ruled out for the whole text.
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(ScanOutput, JsonNeverFailsOnASensorsBytes) {
  const auto json = portScanJson(scanWithHostileIdentity());
  // By default dump() in nlohmann::json throws on a string that is not valid UTF-8, so the bytes
  // must be escaped before they are stored in the JSON value.
  std::string dumped;
  ASSERT_NO_THROW(dumped = json.dump());
  // Not UTF-8: the escaped form; the JSON reads back.
  EXPECT_EQ(json["device"], "V1\\x1b[31mRED\\nfake line \\xb0");
  EXPECT_EQ(nlohmann::json::parse(dumped)["sensors"][0]["device"], json["device"]);
  // UTF-8 with control characters: as it is (JSON escapes them itself).
  EXPECT_EQ(jsonText("Temp \xc2\xb0"
                     "C\n"),
            "Temp \xc2\xb0"
            "C\n");
  // The literal is split because a hex escape takes every hex digit that follows: \xb0C would be
  // read as one escape.
  EXPECT_EQ(jsonText("Temp \xb0"
                     "C"),
            "Temp \\xb0C");
}

TEST(ScanOutput, CsvEscapesSensorTextsAndQuotesTheRest) {
  std::ostringstream out;
  writeScanCsv(out, {scanWithHostileIdentity()});
  const std::string csv = out.str();
  // Once escaped, the identity has no comma, quote or real line break left, so it stands in the
  // row without quotes.
  EXPECT_NE(csv.find(",V1\\x1b[31mRED\\nfake line \\xb0,NPX-K4,"), std::string::npos) << csv;
  // Records end with CR LF, so this match also shows that the other device starts a record of its
  // own.
  EXPECT_NE(csv.find("\r\n/dev/ttyUSB0,other,9,9,9,"), std::string::npos) << csv;
  EXPECT_EQ(csv.find('\x1b'), std::string::npos);
}

// Sets only the kind and the bytes. The text stays empty, which the cases that hide nothing check
// at the end.
Modbus::TraceEvent request(std::vector<std::uint8_t> bytes,
                           Modbus::TraceEvent::Kind kind = Modbus::TraceEvent::Kind::Request) {
  Modbus::TraceEvent event;
  event.kind = kind;
  event.bytes = std::move(bytes);
  return event;
}

TEST(TraceWithoutSecrets, WritesCoveringAnAccessCodeRegisterLoseTheirValue) {
  using Kind = Modbus::TraceEvent::Kind;
  const std::set<long> hidden{0x0200};
  // Slave 7, write multiple registers at `first`, `count` registers, then the value and CRC.
  const auto write = [](std::uint8_t hi, std::uint8_t lo, std::uint8_t count) {
    // Seven bytes come before the value: slave, function 0x10, first register (2), count (2) and
    // byte count. With count 1 the frame has 7 + 2 + 2 = 11 bytes.
    std::vector<std::uint8_t> bytes{7, 0x10, hi, lo, 0, count, std::uint8_t(2 * count)};
    for (int i = 0; i < 2 * count; ++i) bytes.push_back(0xbc);
    bytes.insert(bytes.end(), {0x12, 0x34});
    return bytes;
  };
  struct Case {
    const char* name;
    Modbus::TraceEvent event;
    bool hidden;
  };
  // A write is hidden when its range covers 0x0200. From 0x01ff, two registers reach 0x0200 and
  // one does not. The answer starts with the same slave and function as a write but carries only
  // register and count, so the kind of the event has to decide.
  const Case cases[] = {
      {"write at the register", request(write(0x02, 0x00, 1)), true},
      {"write from the register before, two registers", request(write(0x01, 0xff, 2)), true},
      {"echo of such a write", request(write(0x02, 0x00, 2), Kind::Echo), true},
      {"write of the register before only", request(write(0x01, 0xff, 1)), false},
      {"write of the register after", request(write(0x02, 0x01, 1)), false},
      {"read of the register", request({7, 0x03, 0x02, 0x00, 0, 1, 0x85, 0xb0}), false},
      {"answer to the write", request({7, 0x10, 0x02, 0x00, 0, 1, 0x01, 0x02}, Kind::Answer),
       false},
  };
  for (const Case& c : cases) {
    const Modbus::TraceEvent shown = Work::withoutHiddenValues(c.event, hidden);
    if (c.hidden) {
      // Everything up to the byte count stays readable. The checksum goes along with the value
      // because it is computed over it.
      EXPECT_EQ(shown.bytes,
                std::vector<std::uint8_t>(c.event.bytes.begin(), c.event.bytes.begin() + 7))
          << c.name;
      EXPECT_EQ(shown.text, "value and checksum not shown (access code)") << c.name;
    } else {
      EXPECT_EQ(shown.bytes, c.event.bytes) << c.name;
      EXPECT_EQ(shown.text, "") << c.name;
    }
  }
}

}  // namespace
}  // namespace Cli
