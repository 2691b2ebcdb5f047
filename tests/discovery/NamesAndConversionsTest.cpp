// Family rule, device description names and candidates, byte-order correction and rounding.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/SupportFunctions.h"

namespace fs = std::filesystem;
using namespace SupportFunctions;
using Modbus::Registers;
using Modbus::RegisterValue;

namespace {

// The letters count wherever they stand, so a D at the very end still decides. Small letters do
// not count, and text with neither capital, the empty one included, gives the words "Not
// identified" rather than an error.
TEST(FamilyOf, DecidesByCapitalVThenCapitalD) {
  const struct {
    const char* identity;
    const char* family;
  } cases[] = {
      {"NPX V15.00 0001", "NPX-K4"},
      {"RTA D2 000001  ", "RTA05"},
      {"D then V", "NPX-K4"},  // both letters: V wins
      {"vd small only", "Not identified"},
      {"", "Not identified"},
      {"xxxxxxxxxxxxxD", "RTA05"},
  };
  for (const auto& c : cases) EXPECT_EQ(familyOf(c.identity), c.family) << c.identity;
}

// The type runs from behind "Engine." to the next "_", and the version from there to ".x" or a
// further "_", whichever comes first. In "Engine.RTA05_V1.xmlEngine.NPX-K4_V9.xml" the ".x" behind
// V1 ends the version, so the second name plays no part. An empty version still counts as a
// result.
TEST(CutTypeAndVersion, TakesTypeAndVersionFromTheFileName) {
  const struct {
    const char* path;
    const char* type;
    const char* version;
  } cases[] = {
      {"Engine.RTA05_V2.03.00.xml", "RTA05", "V2.03.00"},
      {"/opt/dds/Engine.NPX-K4_V15.00.00.xml", "NPX-K4", "V15.00.00"},
      {"Copy of Engine.RTA05_V2.01.00.xml", "RTA05", "V2.01.00"},
      {"Engine.RTA05_V2.03.00.XML", "RTA05", "V2.03.00.XML"},  // ".x" cut is case-sensitive
      {"Engine.RTA05_V2_03.xml", "RTA05", "V2"},               // version ends at the second "_"
      {"Engine.RTA05_V1.xmlEngine.NPX-K4_V9.xml", "RTA05", "V1"},
      {"Engine.NPX-K4_.xml", "NPX-K4", ""},
      // Full paths in the two fixed companion folders cut as the bare names do.
      {R"(C:\Program Files (x86)\Korvane\KVS Quillon\DDs\Engine.RTA05_V2.03.00.xml)", "RTA05",
       "V2.03.00"},
      {"/opt/korvane/kvs-quillon/DDs/Engine.NPX-K4_V14.00.00.xml", "NPX-K4", "V14.00.00"},
      // Only the file name is cut: a folder name with "Engine." and "_" changes nothing.
      {"/home/Engine.old_x/Engine.RTA05_V2.01.00.xml", "RTA05", "V2.01.00"},
  };
  for (const auto& c : cases) {
    const auto cut = cutTypeAndVersion(c.path);
    ASSERT_TRUE(cut.has_value()) << c.path;
    EXPECT_EQ(cut->type, c.type) << c.path;
    EXPECT_EQ(cut->version, c.version) << c.path;
  }
}

// Both "Engine." with its capital E and a "_" behind it must be in the file name itself;
// "/srv/Engine.x_y/notes.xml" has them just in a folder name.
TEST(CutTypeAndVersion, NamesThatAreNoDeviceDescriptionGiveNothing) {
  for (const char* path : {"notes.xml", "Engine.RTA05.xml", "engine.RTA05_V2.03.00.xml",
                           "/home/a_b/Engine.xml", "/srv/Engine.x_y/notes.xml"})
    EXPECT_FALSE(cutTypeAndVersion(path).has_value()) << path;
}

// RTA05 gets the MB_ identifiers when the version equals V2.03.00 exactly. V2.03.00.XML, which
// cutTypeAndVersion yields for an upper-case extension, falls to the row with plain names. The
// last field tells whether the framing identifier stands for stop bits or parity.
TEST(DetectionIdentifiers, RowsByFamilyAndVersion) {
  const struct {
    const char* type;
    const char* version;
    DetectionIdentifiers expected;
  } cases[] = {
      {"NPX-K4", "V15.00.00", {"Serial Number", "Float0", "Stop Bits", true}},
      {"NPX-K4", "V14.00.00", {"Serial Number", "Float0", "Stop Bits", true}},
      {"RTA05", "V2.03.00", {"MB_INFO_SERIALNUMBER", "MB_NATT_FLOAT0", "MB_CFG_PARITY", false}},
      {"RTA05", "V2.01.00", {"Serial Number", "Float0", "Parity", false}},
      {"RTA05", "V2.03.00.XML", {"Serial Number", "Float0", "Parity", false}},
  };
  for (const auto& c : cases) {
    const auto row = detectionIdentifiers(c.type, c.version);
    ASSERT_TRUE(row.has_value()) << c.type << " " << c.version;
    EXPECT_EQ(row->serialNumber, c.expected.serialNumber);
    EXPECT_EQ(row->float0, c.expected.float0);
    EXPECT_EQ(row->framing, c.expected.framing);
    EXPECT_EQ(row->framingIsStopBits, c.expected.framingIsStopBits);
  }
  // The text familyOf returns for an unknown device has no row, so callers must check the optional
  // before use.
  EXPECT_FALSE(detectionIdentifiers("Not identified", "V1").has_value());
  EXPECT_FALSE(detectionIdentifiers("rta05", "V2.03.00").has_value());
}

class CandidateFolder : public ::testing::Test {
 protected:
  void touch(const std::string& name) { DiscoveryTest::writeFile(folder_ / name, "<x/>"); }

  DiscoveryTest::TempFolder folder_{"candidates"};
};

// For std::filesystem ".hidden.xml" has the extension ".xml" too, so leaving it out takes a rule
// of its own for the leading dot.
TEST_F(CandidateFolder, TakesXmlFilesInAnyCaseInListingOrder) {
  for (const char* name : {"Engine.RTA05_V2.03.00.xml", "b.XML", "c.Xml", "a.xml", "readme.txt",
                           "x.xml.bak", ".hidden.xml"})
    touch(name);
  fs::create_directory(folder_ / "folder.xml");  // a folder is no file

  std::vector<std::string> listed;  // what the listing yields, unsorted
  // directory_iterator promises no particular order, so the expected order comes from a walk over
  // the same unchanged folder. The wanted names are spelled out so that the expectation does not
  // lean on the extension rule under test.
  for (const auto& entry : fs::directory_iterator(folder_.path())) {
    const auto name = entry.path().filename().string();
    if (name == "Engine.RTA05_V2.03.00.xml" || name == "b.XML" || name == "c.Xml" ||
        name == "a.xml")
      listed.push_back(name);
  }
  EXPECT_EQ(findDDCandidates(folder_.path(), true), listed);

  std::vector<std::string> full;
  for (const auto& name : listed) full.push_back((folder_ / name).string());
  EXPECT_EQ(findDDCandidates(folder_.path(), false), full);
}

TEST_F(CandidateFolder, AbsentFolderGivesNone) {
  // A missing folder gives an empty list, where a plain directory_iterator would throw.
  EXPECT_TRUE(findDDCandidates(folder_ / "missing", false).empty());
  EXPECT_TRUE(findDDCandidates(folder_.path(), true).empty());
}

TEST(UseByteOrderOnData, TextsSwapCharacterPairsExceptForOrders0And3) {
  // With five characters AB and CD are exchanged and the single E stays in place.
  const RegisterValue text = std::string("ABCDE");
  const Modbus::ByteOrderValue swapping[] = {1, 2, std::string("Not valid"), 7};
  for (const auto& order : swapping)
    EXPECT_EQ(UseByteOrderOnData(text, order), RegisterValue(std::string("BADCE")));
  for (int order : {0, 3}) EXPECT_EQ(UseByteOrderOnData(text, order), text);
  EXPECT_EQ(UseByteOrderOnData(std::string("ABCD"), 1), RegisterValue(std::string("BADC")));
  EXPECT_EQ(UseByteOrderOnData(std::string(""), 2), RegisterValue(std::string("")));
}

// The value is shifted down by eight bits and the lower byte is lost, not exchanged: 259 is 0x0103
// and gives 1. Negative numbers round downwards, so -257 gives -2, where a truncating division
// would give -1.
TEST(UseByteOrderOnData, WholeNumbersKeepTheirUpperByteForOrders1And2) {
  const struct {
    std::int64_t in;
    std::int64_t out;
  } cases[] = {{256, 1}, {259, 1}, {1, 0}, {0, 0}, {0xFF00, 0xFF}, {-1, -1}, {-257, -2}};
  for (int order : {1, 2})
    for (const auto& c : cases)
      EXPECT_EQ(UseByteOrderOnData(RegisterValue(c.in), order), RegisterValue(c.out)) << c.in;
  for (int order : {0, 3})
    EXPECT_EQ(UseByteOrderOnData(RegisterValue(std::int64_t{256}), order),
              RegisterValue(std::int64_t{256}));
}

TEST(UseByteOrderOnData, OtherValuesFailOnlyWhereTheyNeedCorrection) {
  const RegisterValue fraction = 0.13;
  const RegisterValue list = Registers{1, 2};
  for (int order : {1, 2}) {
    EXPECT_THROW(UseByteOrderOnData(fraction, order), std::invalid_argument);
    EXPECT_THROW(UseByteOrderOnData(list, order), std::invalid_argument);
  }
  const Modbus::ByteOrderValue unchanged[] = {0, 3, std::string("Not valid"), 5};
  for (const auto& order : unchanged) {
    EXPECT_EQ(UseByteOrderOnData(fraction, order), fraction);
    EXPECT_EQ(UseByteOrderOnData(list, order), list);
    // A whole number stays as it is under the marker text, while a character text is swapped under
    // the same marker.
    EXPECT_EQ(UseByteOrderOnData(RegisterValue(std::int64_t{256}), std::string("Not valid")),
              RegisterValue(std::int64_t{256}));
  }
}

// The low byte moves up, and the rest, shifted down by eight bits, is added to it. The result is a
// pure exchange up to 0xFFFF; for 0x123456 the sum of 0x5600 and 0x1234 is 0x6834.
TEST(SwapBytes, ExchangesTheLowTwoBytes) {
  const struct {
    std::int64_t in;
    std::int64_t out;
  } cases[] = {{256, 1}, {1, 256}, {0x1234, 0x3412}, {0, 0}, {0x123456, 0x5600 + 0x1234}};
  for (const auto& c : cases) EXPECT_EQ(swapBytes(c.in), c.out) << c.in;
}

// The characters behind the point in the example's text set the decimals, so 12.25 gives two.
// Exact halves go to the even digit: 0.125 gives 0.12 and 0.375 gives 0.38. 2.35 is stored
// slightly above the half and gives 2.4; 1e6 + 0.0005 is stored slightly below it and gives 1e6.
TEST(SmartRounding, RoundsToTheExamplesDecimalsHalvesToEven) {
  const struct {
    double example;
    double number;
    double expected;
  } cases[] = {
      {0.01, 0.125, 0.12},
      {0.01, 2.675, 2.67},  // 2.675 is stored as 2.67499...

      {0.01, 0.375, 0.38},
      {0.01, -0.125, -0.12},
      {1.5, 2.25, 2.2},
      {1.5, 2.35, 2.4},
      {0.123, 3.14159, 3.142},
      {12.25, 7.0, 7.0},
      {0.5, 0.25, 0.2},
      {0.001, 1e6 + 0.0005, 1e6},
      {1.5e-05, 0.123456789, 0.12346},  // "1.5e-05": five characters after the point
  };
  // The comparison is exact, so an error in the last bit of the rounded double fails.
  for (const auto& c : cases)
    EXPECT_EQ(SmartRounding(c.example, c.number), c.expected) << c.example << " " << c.number;
}

TEST(SmartRounding, ExampleWithoutPointOrNumberNotFiniteLeavesNumber) {
  EXPECT_EQ(SmartRounding(5.0, 1.23456), 1.23456);    // "5"
  EXPECT_EQ(SmartRounding(100.0, 1.23456), 1.23456);  // "100"
  EXPECT_EQ(SmartRounding(1e-05, 1.23456), 1.23456);  // "1e-05"
  // NaN is unequal to itself, so EXPECT_EQ could not check it.
  EXPECT_TRUE(std::isnan(SmartRounding(0.1, std::numeric_limits<double>::quiet_NaN())));
  EXPECT_EQ(SmartRounding(0.1, std::numeric_limits<double>::infinity()),
            std::numeric_limits<double>::infinity());
}

}  // namespace
