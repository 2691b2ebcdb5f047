// The full-size device descriptions that the other test programs use as field files.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "dd/ZandelNames.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;
using ddtest::fixture;

namespace {

// Checks that three full-size device descriptions are consistent in themselves, so that tests
// using them can rely on their identifiers, registers, types and ranges. Each test makes a file
// current with setDDlocation and then calls getters that take no path and answer from that file,
// so the selection must come first and be repeated whenever the file changes. Whole columns are
// compared with the ZandelNames catalogue or with one another by index, while the last two tests
// look up single parameters.
const char* const kRTA203 = "Engine.RTA05_V2.03.00.xml";
const char* const kRTA201 = "Engine.RTA05_V2.01.00.xml";
const char* const kNPX = "Engine.NPX-K4_V15.00.00.xml";

// The getters return optional entries, so the plain ids are converted to the same column type.
// None of the converted entries is absent, so a parameter without an identifier breaks the
// equality.
TextColumn asColumn(const std::vector<std::string>& ids) {
  return TextColumn(ids.begin(), ids.end());
}

// Comparing whole columns also fixes order and count: a swapped, repeated or extra parameter fails
// just as a missing one does.
TEST(FullSizeFixtures, HoldExactlyTheCatalogueIdentifiers) {
  setDDlocation(fixture(kRTA203));
  EXPECT_EQ(getAllZandelname(), asColumn(ZandelNames::allRTA()));

  setDDlocation(fixture(kNPX));
  EXPECT_EQ(getAllZandelname(), asColumn(ZandelNames::allNPX()));

  // The older RTA firmware names three parameters plainly.
  std::vector<std::string> older = ZandelNames::allRTA();
  const std::map<std::string, std::string> plain = {{"MB_INFO_SERIALNUMBER", "Serial Number"},
                                                    {"MB_NATT_FLOAT0", "Float0"},
                                                    {"MB_CFG_PARITY", "Parity"}};
  // Replaces by reference, so a renamed entry keeps its position: "MB_CFG_PARITY" becomes "Parity"
  // at the same index, which the ordered comparison below needs.
  for (std::string& id : older) {
    if (plain.count(id)) id = plain.at(id);
  }
  setDDlocation(fixture(kRTA201));
  EXPECT_EQ(getAllZandelname(), asColumn(older));
}

TEST(FullSizeFixtures, HaveAlignedColumns) {
  for (const char* file : {kRTA203, kRTA201, kNPX}) {
    setDDlocation(fixture(file));
    // The identifier column sets the length for the others. Callers join columns by index, as the
    // register test below does, so an absent attribute must still take up an entry.
    const std::size_t count = getAllZandelname().size();
    EXPECT_EQ(getAllTypes().size(), count) << file;
    EXPECT_EQ(getAllMBaddresses().size(), count) << file;
    EXPECT_EQ(getAllWriteLevel().size(), count) << file;
    EXPECT_EQ(getAllMin().size(), count) << file;
    for (const OptionalText& level : getAllWriteLevel()) EXPECT_TRUE(level) << file;
  }
}

// Gives an upper estimate of the registers a parameter covers. The three 32-bit types return 2
// whatever their Length or Size; other types start at 1 and grow to the larger of the two
// attributes.
int registersOf(const OptionalText& type, const OptionalText& length, const OptionalText& size) {
  const std::string t = type.value_or("");
  if (t == "float" || t == "int32" || t == "uint32") return 2;
  int count = 1;
  // Two characters share a register and an odd one takes a whole one: length 16 gives 17 / 2 = 8,
  // length 5 gives 3.
  if (length) count = std::max(count, (std::stoi(*length) + 1) / 2);
  if (size) count = std::max(count, std::stoi(*size));  // generous: a size read as registers
  return count;
}

TEST(FullSizeFixtures, UseSeparateRegistersAwayFromTheIdentityText) {
  for (const char* file : {kRTA203, kRTA201, kNPX}) {
    setDDlocation(fixture(file));
    const TextColumn addresses = getAllMBaddresses();
    const TextColumn types = getAllTypes();
    const TextColumn lengths = getAllLenghts();
    const TextColumn sizes = getAllSizes();
    const TextColumn ids = getAllZandelname();
    // Maps each register to the parameter that claimed it first; it starts empty for each file,
    // since different files may reuse addresses.
    std::map<int, std::string> owner;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
      ASSERT_TRUE(addresses[i]) << file << " " << *ids[i];
      const int first = std::stoi(*addresses[i]);
      for (int r = first; r < first + registersOf(types[i], lengths[i], sizes[i]); ++r) {
        EXPECT_FALSE(r >= 101 && r <= 107) << file << " " << *ids[i];
        // emplace keeps an existing entry, so on a clash it->second still names the first owner. A
        // float at 300 claims 300 and 301, and another parameter at 301 is then reported.
        const auto [it, fresh] = owner.emplace(r, *ids[i]);
        EXPECT_TRUE(fresh) << file << " register " << r << ": " << *ids[i] << " and " << it->second;
      }
    }
  }
}

TEST(FullSizeFixtures, GiveEachFileItsOwnFloat0Range) {
  const struct {
    const char* file;
    const char* id;
    double min;
    double max;
  } cases[] = {{kRTA203, "MB_NATT_FLOAT0", 1.5, 2.5},
               {kRTA201, "Float0", 10, 20},
               {kNPX, "Float0", 0.4, 0.6}};
  for (const auto& c : cases) {
    setDDlocation(fixture(c.file));
    EXPECT_EQ(getParameterAttributeZandel(c.id, nullptr, "Type"), "float") << c.file;
    // Compares numbers, not text, so the file may write 1.5 or 1.50.
    EXPECT_DOUBLE_EQ(std::stod(*getParameterAttributeZandel(c.id, "Properties", "Min")), c.min);
    EXPECT_DOUBLE_EQ(std::stod(*getParameterAttributeZandel(c.id, "Properties", "Max")), c.max);
    EXPECT_EQ(getParameterAttributeZandel(c.id, "Properties", "WriteLevel"), "false");
  }
}

TEST(FullSizeFixtures, DescribeTheDetectionAndAccessParameters) {
  const struct {
    const char* file;
    const char* id;
    const char* type;  // nullptr: no Type attribute
    const char* writeLevel;
  } cases[] = {
      {kRTA203, "MB_INFO_SERIALNUMBER", "string", "false"},
      {kRTA203, "MB_CFG_PARITY", "uint16", "true"},
      {kRTA203, "MB_CFG_ENTERACCESSCODE", "uint32", "true"},
      {kRTA203, "MB_CFG_BAUDRATE", "choose", "true"},
      {kRTA201, "Serial Number", "string", "false"},
      {kRTA201, "Parity", "uint16", "true"},
      {kNPX, "Serial Number", "string", "false"},
      {kNPX, "Stop Bits", "uint16", "true"},
      {kNPX, "Restart Device", nullptr, "true"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.id);
    setDDlocation(fixture(c.file));
    // A null type in the table stands for an absent attribute, which differs from a Type that is
    // present but empty.
    EXPECT_EQ(getParameterAttributeZandel(c.id, nullptr, "Type"),
              c.type ? OptionalText(c.type) : std::nullopt);
    EXPECT_EQ(getParameterAttributeZandel(c.id, "Properties", "WriteLevel"), c.writeLevel);
  }
  // The loop leaves the NPX file current, so the RTA file must be selected again.
  setDDlocation(fixture(kRTA203));
  EXPECT_EQ(getParameterAttributeZandel("MB_INFO_SERIALNUMBER", "Properties", "Length"), "16");
  EXPECT_EQ(getChooseOptionsZandel("MB_CFG_BYTEORDER", "ChooseOptions", "Name"),
            (TextColumn{"3210", "0123", "2301", "1032"}));
}

}  // namespace
