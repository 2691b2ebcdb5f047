// Files that cannot be a device description fail every lookup with a message naming the file:
// XML that is not well-formed (with the offset, also where the parser on its own would accept
// it), and a path that yields endless bytes.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;

namespace {

TEST(WellFormedness, IsRequiredOfEveryFile) {
  const struct {
    const char* what;
    std::string content;
    std::optional<std::string> problem;  // empty: the file is fine
  } cases[] = {
      {"empty file", "", "No document element found at offset 0"},
      {"cut off", "<DDEngine><DDEngineParameter", "at offset "},
      {"end tag of another element", "<DDEngine></DDEngineParameter>", "at offset "},
      {"two root elements", "<DDEngine/>\n<DDEngine/>", "a second root element at offset 13"},
      {"attribute given twice",
       "<DDEngine><DDEngineParameter Name=\"a\"><ModbusOptions Address=\"1\" Address=\"2\"/>"
       "</DDEngineParameter></DDEngine>",
       "attribute 'Address' given twice at offset 39"},
      {"comments, processing instructions and a document type around the root",
       "<?xml version=\"1.0\"?><!DOCTYPE DDEngine><!-- a --><DDEngine Name=\"x\">"
       "<DDEngineParameter Name=\"x\" Type=\"float\"/></DDEngine><!-- b --><?pi x?>",
       std::nullopt},
  };
  const ddtest::TempDir dir("wellformed");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = dir.write("case.xml", c.content);
    setDDlocation(file);
    if (!c.problem) {
      EXPECT_EQ(getAllTypes(), (TextColumn{"float"}));
      continue;
    }
    try {
      getAllTypes();
      ADD_FAILURE() << "accepted";
    } catch (const DDError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find("'" + file + "' is not well-formed XML: "), std::string::npos)
          << message;
      EXPECT_NE(message.find(*c.problem), std::string::npos) << message;
    }
  }
}

TEST(WellFormedness, EndlessInputFailsInsteadOfFillingTheMemory) {
  setDDlocation("/dev/zero");
  try {
    getAllTypes();
    ADD_FAILURE() << "accepted";
  } catch (const DDError& error) {
    EXPECT_NE(std::string(error.what()).find("'/dev/zero' is larger than"), std::string::npos)
        << error.what();
  }
}

}  // namespace
