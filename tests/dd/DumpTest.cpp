// The diagnostic dump: its six sections, the attribute map, and where it stops.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"
#include "tests/dd/SmallDescriptions.h"

using namespace XMLReadDD;
using namespace ddtest;
using Lines = std::vector<std::string>;

namespace {

Lines dumpAt(const std::string& path, std::exception_ptr* failure = nullptr) {
  setDDlocation(path);
  return capturedLines([] { getData(); }, failure);
}

Lines dumpOf(const Document& document, std::exception_ptr* failure = nullptr) {
  const auto file = writtenOut(document);
  return dumpAt(file.path(), failure);
}

// A parameter inside a Group (with text of its own) and an element that is no parameter: the
// dump of this file is known line by line.
constexpr Document kDump{
    "dump.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine Device="NPX-K4" Firmware="V0.00.01">
  <DDEngineParameter Name="Serial" Type="string">
    <Properties Length="16" WriteLevel="false"/>
    <ModbusOptions Address="200" ZandelName="Serial Number"/>
  </DDEngineParameter>
  <DDEngineParameter Name="Unit" Type="choose">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="210" ZandelName="Density Unit"/>
    <ChooseOptions>
      <ChooseOption Name="kg/m3" Value="0"/>
      <ChooseOption Name="g/cm3" Value="1"/>
    </ChooseOptions>
  </DDEngineParameter>
  <Group>Reference values
    <DDEngineParameter Name="Reference" Type="float">
      <Properties Min="0.4" Max="0.6" WriteLevel="false"/>
      <ModbusOptions Address="220" ZandelName="Float0"/>
    </DDEngineParameter>
    <Note Text="it's"/>
  </Group>
</DDEngine>
)xml",
};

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
  EXPECT_EQ(dumpOf(kDump), expected);
}

TEST(Dump, WritesEmptyAbsentAndQuotedValuesDistinctly) {
  const Lines lines = dumpOf(kEmptyAttributes);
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

// The root's third child has one child only: the dump stops at its last section.
constexpr Document kDumpShort{
    "dump-short.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="first" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="First"/>
  </DDEngineParameter>
  <DDEngineParameter Name="second" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="310" ZandelName="Second"/>
  </DDEngineParameter>
  <DDEngineParameter Name="third" Type="uint16">
    <ModbusOptions Address="320" ZandelName="Third"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// Sections 5 and 6 address elements that a file may lack: the dump stops there, after
// everything before has been written.
TEST(Dump, StopsAtAMissingElementAfterTheLinesBefore) {
  const struct {
    Document document;
    Lines expected;
    const char* ordinal;  // the root's child that lacks a second child
  } cases[] = {
      {kEmptyRoot, {}, "second"},
      {kNested,
       {"top", "outer", "ModbusOptions {'Address': '300', 'ZandelName': 'Top'}", "Top",
        "ModbusOptions {'Address': '310', 'ZandelName': 'Nested'}", "Nested",
        "ModbusOptions {'Address': '320', 'ZandelName': 'Outer'}", "Outer",
        "ModbusOptions {'Address': '330', 'ZandelName': 'Inside'}", "Inside",
        "Properties {'WriteLevel': 'true'}",
        "Properties {'Min': '-1', 'Max': '1', 'WriteLevel': 'false'}",
        "Properties {'WriteLevel': 'true'}", "Properties {'WriteLevel': 'true'}"},
       "second"},
      {kDumpShort,
       {"first", "second", "third", "ModbusOptions {'Address': '300', 'ZandelName': 'First'}",
        "First", "ModbusOptions {'Address': '310', 'ZandelName': 'Second'}", "Second",
        "ModbusOptions {'Address': '320', 'ZandelName': 'Third'}", "Third",
        "Properties {'WriteLevel': 'true'}", "Properties {'WriteLevel': 'true'}", "ModbusOptions",
        "{'Address': '310', 'ZandelName': 'Second'}", "Second"},
       "third"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document.name);
    std::exception_ptr failure;
    EXPECT_EQ(dumpOf(c.document, &failure), c.expected);
    ASSERT_TRUE(failure);
    try {
      std::rethrow_exception(failure);
    } catch (const DDError& error) {
      const std::string message = error.what();
      EXPECT_NE(message.find(c.document.name), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("root's ") + c.ordinal), std::string::npos) << message;
    }
  }
}

TEST(Dump, WorksOnTheFullSizeFixtures) {
  for (const char* file :
       {"Engine.RTA05_V2.03.00.xml", "Engine.RTA05_V2.01.00.xml", "Engine.NPX-K4_V15.00.00.xml"}) {
    const Lines lines = dumpAt(fixture(file));
    ASSERT_GT(lines.size(), 5u) << file;
    EXPECT_EQ(lines[lines.size() - 2], "ModbusOptions") << file;
    EXPECT_EQ(lines[lines.size() - 5], "ModbusOptions") << file;
  }
}

TEST(Dump, FailsWithoutOutputOnAFileThatCannotBeParsed) {
  std::exception_ptr failure;
  EXPECT_TRUE(dumpOf(kNotWellFormed, &failure).empty());
  EXPECT_TRUE(failure);
}

}  // namespace
