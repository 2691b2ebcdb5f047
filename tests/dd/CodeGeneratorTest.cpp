// The two tools that write a catalogue's text from a device description.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"
#include "tests/dd/DDTestSupport.h"

using namespace ZandelNames;
using ddtest::capturedLines;
using ddtest::fixture;
using Lines = std::vector<std::string>;

namespace {

Lines runRTA(const std::string& file, std::exception_ptr* failure = nullptr) {
  return capturedLines([&] { PreDefZandelnameCodeGeneratorRTA(fixture(file)); }, failure);
}
Lines runNPX(const std::string& file, std::exception_ptr* failure = nullptr) {
  return capturedLines([&] { PreDefZandelnameCodeGeneratorNPX(fixture(file)); }, failure);
}

bool contains(const Lines& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(CodeGeneratorRTA, WritesOneLinePerIdentifierBetweenHeadAndTail) {
  const Lines lines = runRTA("Engine.RTA05_V2.03.00.xml");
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
  EXPECT_EQ(XMLReadDD::currentDDlocation(), fixture("Engine.RTA05_V2.03.00.xml"));
}

TEST(CodeGeneratorRTA, StopsAtAnIdentifierOfFewerThanThreePieces) {
  std::exception_ptr failure;
  const Lines lines = runRTA("dd-rta-identifiers.xml", &failure);
  EXPECT_EQ(lines, (Lines{"class RTAZandelNames:", "    Kp = 'MB_CFG_Kp'",
                          "    TADC = 'MB_PROC_T_ADC_VALUE'"}));
  ASSERT_TRUE(failure);
  try {
    std::rethrow_exception(failure);
  } catch (const XMLReadDD::DDError& error) {
    const std::string message = error.what();
    EXPECT_NE(message.find("dd-rta-identifiers.xml"), std::string::npos) << message;
    EXPECT_NE(message.find("'MB_INFO'"), std::string::npos) << message;
  }
}

TEST(CodeGeneratorNPX, WritesMemberNamesWithoutBlanks) {
  const Lines lines = runNPX("Engine.NPX-K4_V15.00.00.xml");
  ASSERT_EQ(lines.size(), 1 + 500 + 2u);
  EXPECT_EQ(lines.front(), "class NPXZandelNames:");
  EXPECT_EQ(lines[1], "    MemoryVersion = 'Memory Version'");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines.back(), "EnteryourVariableName = NPXZandelNames()");
  EXPECT_TRUE(contains(lines, "    Mix0Gas1 = 'Mix0 Gas1'"));
  EXPECT_TRUE(contains(lines, "    DensityoutofRange = 'Density out of Range'"));
}

TEST(CodeGenerators, StopAtAModbusOptionsWithoutIdentifier) {
  std::exception_ptr failure;
  EXPECT_EQ(runRTA("dd-missing-zandelname.xml", &failure),
            (Lines{"class RTAZandelNames:", "    Kp = 'MB_CFG_Kp'"}));
  EXPECT_TRUE(failure);
  failure = nullptr;
  EXPECT_EQ(runNPX("dd-missing-zandelname.xml", &failure),
            (Lines{"class NPXZandelNames:", "    MB_CFG_Kp = 'MB_CFG_Kp'"}));
  EXPECT_TRUE(failure);
}

TEST(CodeGenerators, WriteOnlyTheFirstLineWhenTheFileCannotBeRead) {
  for (const char* file : {"dd-not-well-formed.xml", "no-such-file.xml"}) {
    std::exception_ptr failure;
    EXPECT_EQ(runRTA(file, &failure), Lines{"class RTAZandelNames:"}) << file;
    EXPECT_TRUE(failure) << file;
    failure = nullptr;
    EXPECT_EQ(runNPX(file, &failure), Lines{"class NPXZandelNames:"}) << file;
    EXPECT_TRUE(failure) << file;
    EXPECT_EQ(XMLReadDD::currentDDlocation(), fixture(file));
  }
}

}  // namespace
