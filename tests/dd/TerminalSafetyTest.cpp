// Texts from a description reach a terminal only with their control characters escaped: the
// dump's lines and the reader's messages. The lookups themselves give the values exactly.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;
using Lines = std::vector<std::string>;

namespace {

// A name that would forge a line and switch the terminal to red: a line break and the 8-bit
// control sequence introducer (U+009B), both allowed in XML as references.
const std::string kForged = "A&#x9b;31mRED&#10;fake line&#13;&#9;x";
const std::string kForgedValue =
    "A\xC2\x9B"
    "31mRED\nfake line\r\tx";
const std::string kForgedShown = "A\\u009b31mRED\\nfake line\\r\\tx";

std::string forgedDescription() {
  return "<DDEngine>"
         "<DDEngineParameter Name=\"" +
         kForged + "\" Type=\"float\"><Properties WriteLevel=\"it's \\ " + kForged +
         "\"/><ModbusOptions Address=\"300\" ZandelName=\"" + kForged +
         "\"/></DDEngineParameter>"
         "<DDEngineParameter Name=\"b\"><Properties/><ModbusOptions Address=\"310\" "
         "ZandelName=\"B\"/></DDEngineParameter>"
         "<DDEngineParameter Name=\"c\"><Properties/><ModbusOptions Address=\"320\" "
         "ZandelName=\"C\"/><ChooseOptions><ChooseOption Name=\"" +
         kForged +
         "\" Value=\"1\"/></ChooseOptions></DDEngineParameter>"
         "</DDEngine>";
}

TEST(TerminalSafety, LookupsGiveTheValuesExactly) {
  const Description d = Description::parse("forged.xml", forgedDescription());
  EXPECT_EQ(d.getParameterAttributeZandel(kForgedValue, nullptr, "Name"), kForgedValue);
  EXPECT_EQ(d.getAllZandelname(), (TextColumn{kForgedValue, "B", "C"}));
  EXPECT_EQ(d.getAllWriteLevel(),
            (TextColumn{"it's \\ " + kForgedValue, std::nullopt, std::nullopt}));
}

TEST(TerminalSafety, DumpEscapesControlCharactersAndKeepsPrintableText) {
  const Description d = Description::parse("forged.xml", forgedDescription());
  const Lines expected = {
      kForgedShown,
      "b",
      "c",
      "ModbusOptions {'Address': '300', 'ZandelName': '" + kForgedShown + "'}",
      kForgedShown,
      "ModbusOptions {'Address': '310', 'ZandelName': 'B'}",
      "B",
      "ModbusOptions {'Address': '320', 'ZandelName': 'C'}",
      "C",
      // inside a map, quote and backslash are escaped before the control characters
      "Properties {'WriteLevel': 'it\\'s \\\\ " + kForgedShown + "'}",
      "Properties {}",
      "Properties {}",
      kForgedShown,
      "1",
      "ModbusOptions",
      "{'Address': '310', 'ZandelName': 'B'}",
      "B",
      "ModbusOptions",
      "{'Address': '320', 'ZandelName': 'C'}",
  };
  EXPECT_EQ(ddtest::capturedLines([&] { d.getData(); }), expected);
}

TEST(TerminalSafety, MessagesEscapeTextsFromTheFileAndThePath) {
  const Description d = Description::parse("forged\x1b[2J.xml", forgedDescription());
  try {
    d.getParameterAttributeZandel(kForgedValue, "Missing", "Address");
    ADD_FAILURE() << "no failure";
  } catch (const DDError& error) {
    EXPECT_EQ(std::string(error.what()),
              "device description file 'forged\\x1b[2J.xml': parameter '" + kForgedShown +
                  "' has no child element 'Missing'");
  }

  const ddtest::TempDir dir("escaped-path");
  const std::string file = dir.write("bad\nname.xml", "<DDEngine>");
  try {
    Description::open(file);
    ADD_FAILURE() << "accepted";
  } catch (const DDError& error) {
    const std::string message = error.what();
    EXPECT_EQ(message.find('\n'), std::string::npos) << message;
#ifdef _WIN32
    // Windows has no file names with control characters: the open fails, and says so alike.
    EXPECT_NE(message.find("bad\\nname.xml': "), std::string::npos) << message;
#else
    EXPECT_NE(message.find("bad\\nname.xml' is not well-formed XML"), std::string::npos) << message;
#endif
  }
}

}  // namespace
