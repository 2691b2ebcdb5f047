// The two tools that write a catalogue's text from a device description.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"
#include "tests/dd/DDTestSupport.h"
#include "tests/dd/SmallDescriptions.h"

using namespace ZandelNames;
using namespace ddtest;
using Lines = std::vector<std::string>;

namespace {

// Returns the lines the tool wrote, also when it stopped early. A test that expects a failure
// passes a pointer and finds the exception there, so it can check the partial output and the error
// together.
Lines runRTA(const std::string& path, std::exception_ptr* failure = nullptr) {
  return capturedLines([&] { PreDefZandelnameCodeGeneratorRTA(path); }, failure);
}
Lines runNPX(const std::string& path, std::exception_ptr* failure = nullptr) {
  return capturedLines([&] { PreDefZandelnameCodeGeneratorNPX(path); }, failure);
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CodeGeneratorRTA, WritesOneLinePerIdentifierBetweenHeadAndTail) {
  const Lines lines = runRTA(fixture("Engine.RTA05_V2.03.00.xml"));
  // One class line, 128 members, then a blank line and the line that creates the instance: 131 in
  // all.
  ASSERT_EQ(lines.size(), 1 + 128 + 2u);
  EXPECT_EQ(lines.front(), "class RTAZandelNames:");
  EXPECT_EQ(lines[1], "    MEMORYVERSION = 'MB_INFO_MEMORYVERSION'");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "EnteryourVariableName = RTAZandelNames()");
  EXPECT_TRUE(contains(lines, "    Kp = 'MB_CFG_Kp'"));
  EXPECT_TRUE(contains(lines, "    TADC = 'MB_PROC_T_ADC_VALUE'"));
  EXPECT_TRUE(contains(lines, "    SERIALNUMBER = 'MB_INFO_SERIALNUMBER'"));
  EXPECT_TRUE(contains(lines, "    SWOPTION = 'MB_CFG_SW_OPTION'"));
  // The tool does not know the catalogue's two exceptions.
  EXPECT_TRUE(contains(lines, "    ORDERCODE = 'MB_CFG_ORDER_CODE_LIQ'"));
  EXPECT_TRUE(contains(lines, "    ORDERCODE = 'MB_CFG_ORDER_CODE_GAS'"));
  // The tool leaves the path it was given as the current location, which is state shared with the
  // lookups of XMLReadDD. Code that calls them afterwards works on this file unless it sets
  // another location.
  EXPECT_EQ(XMLReadDD::currentDDlocation(), fixture("Engine.RTA05_V2.03.00.xml"));
}

// "MB_CFG_Kp", "MB_PROC_T_ADC_VALUE", then "MB_INFO" (two pieces only), then "MB_INFO_AFTER".
constexpr Document kRTAIdentifiers{
    "rta-identifiers.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="kp" Type="float">
    <Properties Min="0" Max="100" WriteLevel="service"/>
    <ModbusOptions Address="300" ZandelName="MB_CFG_Kp"/>
  </DDEngineParameter>
  <DDEngineParameter Name="adc" Type="int32">
    <Properties WriteLevel="false"/>
    <ModbusOptions Address="310" ZandelName="MB_PROC_T_ADC_VALUE"/>
  </DDEngineParameter>
  <DDEngineParameter Name="short" Type="uint16">
    <Properties WriteLevel="false"/>
    <ModbusOptions Address="320" ZandelName="MB_INFO"/>
  </DDEngineParameter>
  <DDEngineParameter Name="after" Type="uint16">
    <Properties WriteLevel="false"/>
    <ModbusOptions Address="330" ZandelName="MB_INFO_AFTER"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

TEST(CodeGeneratorRTA, StopsAtAnIdentifierOfFewerThanThreePieces) {
  const auto file = writtenOut(kRTAIdentifiers);
  std::exception_ptr failure;
  const Lines lines = runRTA(file.path(), &failure);
  // Lines are written while the identifiers are walked, so the two before "MB_INFO" are already
  // out when the tool stops. The identifier after it, the blank line and the instance line do not
  // appear.
  EXPECT_EQ(lines, (Lines{"class RTAZandelNames:", "    Kp = 'MB_CFG_Kp'",
                          "    TADC = 'MB_PROC_T_ADC_VALUE'"}));
  // Rethrowing a null exception_ptr is undefined, so the test must end here if nothing was caught.
  ASSERT_TRUE(failure);
  try {
    // Rethrowing gives access to the typed error and its message. An exception of another type is
    // not caught below and fails the test.
    std::rethrow_exception(failure);
  } catch (const XMLReadDD::DDError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("rta-identifiers.xml"), std::string::npos) << message;
    EXPECT_NE(message.find("'MB_INFO'"), std::string::npos) << message;
  }
}

TEST(CodeGeneratorNPX, WritesMemberNamesWithoutBlanks) {
  const Lines lines = runNPX(fixture("Engine.NPX-K4_V15.00.00.xml"));
  // The same frame as for RTA around 500 members: 1 + 500 + 2 = 503 lines.
  ASSERT_EQ(lines.size(), 1 + 500 + 2u);
  EXPECT_EQ(lines.front(), "class NPXZandelNames:");
  EXPECT_EQ(lines[1], "    MemoryVersion = 'Memory Version'");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "EnteryourVariableName = NPXZandelNames()");
  EXPECT_TRUE(contains(lines, "    Mix0Gas1 = 'Mix0 Gas1'"));
  EXPECT_TRUE(contains(lines, "    DensityoutofRange = 'Density out of Range'"));
}

// "MB_CFG_Kp", then a ModbusOptions without ZandelName, then "MB_CFG_LATER".
constexpr Document kMissingZandelName{"missing-zandelname.xml", testsupport::kMissingZandelNameXml};

TEST(CodeGenerators, StopAtAModbusOptionsWithoutIdentifier) {
  const auto file = writtenOut(kMissingZandelName);
  std::exception_ptr failure;
  // The parameter without an identifier ends the run, so "MB_CFG_LATER" is not written although it
  // is a usable identifier.
  EXPECT_EQ(runRTA(file.path(), &failure),
            (Lines{"class RTAZandelNames:", "    Kp = 'MB_CFG_Kp'"}));
  EXPECT_TRUE(failure);
  // Cleared so that the exception of the first run cannot satisfy the check of the second.
  failure = nullptr;
  // The NPX tool only takes out blanks, so an identifier with underscores is its own member name.
  // The RTA tool makes Kp from the same text.
  EXPECT_EQ(runNPX(file.path(), &failure),
            (Lines{"class NPXZandelNames:", "    MB_CFG_Kp = 'MB_CFG_Kp'"}));
  EXPECT_TRUE(failure);
}

TEST(CodeGenerators, WriteOnlyTheFirstLineWhenTheFileCannotBeRead) {
  const auto notWellFormed = writtenOut(kNotWellFormed);
  // One file that exists but cannot be parsed, and one that does not exist. Both must give the
  // same result: the class line goes out before the file is read.
  for (const std::string& path : {notWellFormed.path(), fixture("no-such-file.xml")}) {
    std::exception_ptr failure;
    EXPECT_EQ(runRTA(path, &failure), Lines{"class RTAZandelNames:"}) << path;
    EXPECT_TRUE(failure) << path;
    failure = nullptr;
    EXPECT_EQ(runNPX(path, &failure), Lines{"class NPXZandelNames:"}) << path;
    EXPECT_TRUE(failure) << path;
    // The location is set even though reading failed, so the next lookup would go to this unusable
    // path too.
    EXPECT_EQ(XMLReadDD::currentDDlocation(), path);
  }
}

}  // namespace
