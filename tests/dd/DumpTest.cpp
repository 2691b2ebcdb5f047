// The diagnostic dump: its six sections, the attribute map, and where it stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;
using ddtest::capturedLines;
using ddtest::fixture;
using Lines = std::vector<std::string>;

namespace {

Lines dumpOf(const std::string& file, std::exception_ptr* failure = nullptr) {
  setDDlocation(fixture(file));
  return capturedLines([] { getData(); }, failure);
}

TEST(Dump, WritesTheSixSectionsInOrder) {
  const Lines expected = {
      // 1: names of the root's own parameters; the one inside Group is missing
      "Serial",
      "Unit",
      // 2: every ModbusOptions, then its identifier
      "ModbusOptions {'Address': '200', 'ZandelName': 'Serial Number'}",
      "Serial Number",
      "ModbusOptions {'Address': '210', 'ZandelName': 'Density Unit'}",
      "Density Unit",
      "ModbusOptions {'Address': '220', 'ZandelName': 'Float0'}",
      "Float0",
      // 3: every Properties
      "Properties {'Length': '16', 'WriteLevel': 'false'}",
      "Properties {'WriteLevel': 'true'}",
      "Properties {'Min': '0.4', 'Max': '0.6', 'WriteLevel': 'false'}",
      // 4: every option's name and value
      "kg/m3",
      "0",
      "g/cm3",
      "1",
      // 5: second child of the root's second child
      "ModbusOptions",
      "{'Address': '210', 'ZandelName': 'Density Unit'}",
      "Density Unit",
      // 6: second child of the root's third child
      "Note",
      "{'Text': 'it\\'s'}",
  };
  EXPECT_EQ(dumpOf("dd-dump.xml"), expected);
}

TEST(Dump, WritesEmptyAbsentAndQuotedValuesDistinctly) {
  const Lines lines = dumpOf("dd-empty-attributes.xml");
  const Lines expected = {
      "",
      "bare",
      "quoted",
      "ModbusOptions {'Address': '', 'ZandelName': 'EmptyValues'}",
      "EmptyValues",
      "ModbusOptions {}",
      "None",
      "ModbusOptions {'Address': '320', 'ZandelName': 'Quoted'}",
      "Quoted",
      "Properties {'Length': '', 'Size': '', 'Min': '', 'Max': '', 'WriteLevel': ''}",
      "Properties {}",
      "Properties {'Length': '8', 'WriteLevel': 'it\\'s \"on\"\\ntwice'}",
      "ModbusOptions",
      "{}",
      "None",
      "ModbusOptions",
      "{'Address': '320', 'ZandelName': 'Quoted'}",
  };
  EXPECT_EQ(lines, expected);
}

TEST(Dump, FailsAtTheFifthSectionForAnEmptyRoot) {
  std::exception_ptr failure;
  EXPECT_TRUE(dumpOf("dd-empty-root.xml", &failure).empty());
  ASSERT_TRUE(failure);
  EXPECT_THROW(std::rethrow_exception(failure), DDError);
}

TEST(Dump, FailsAtTheSixthSectionAfterWritingTheFifth) {
  std::exception_ptr failure;
  const Lines lines = dumpOf("dd-dump-short.xml", &failure);
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const DDError& error) {
    EXPECT_NE(std::string(error.what()).find("dd-dump-short.xml"), std::string::npos);
    EXPECT_NE(std::string(error.what()).find("third"), std::string::npos) << error.what();
  }
  ASSERT_GE(lines.size(), 3u);
  const Lines fifth(lines.end() - 3, lines.end());
  EXPECT_EQ(fifth,
            (Lines{"ModbusOptions", "{'Address': '310', 'ZandelName': 'Second'}", "Second"}));
}

TEST(Dump, WorksOnTheFullSizeFixtures) {
  for (const char* file :
       {"Engine.RTA05_V2.03.00.xml", "Engine.RTA05_V2.01.00.xml", "Engine.NPX-K4_V15.00.00.xml"}) {
    const Lines lines = dumpOf(file);
    ASSERT_GT(lines.size(), 5u) << file;
    EXPECT_EQ(lines[lines.size() - 2], "ModbusOptions") << file;
    EXPECT_EQ(lines[lines.size() - 5], "ModbusOptions") << file;
  }
}

TEST(Dump, FailsWithoutOutputOnAFileThatCannotBeParsed) {
  std::exception_ptr failure;
  EXPECT_TRUE(dumpOf("dd-not-well-formed.xml", &failure).empty());
  EXPECT_TRUE(failure);
}

}  // namespace
