// The two identifier catalogues: contents, order and member names.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dd/ZandelNames.h"

using namespace ZandelNames;

namespace {

// Splits at each underscore and keeps empty pieces: "MB_CFG_Kp" gives MB, CFG and Kp, and "A__B"
// would give A, an empty piece and B. An empty identifier gives one empty piece, so the result has
// at least one element.
std::vector<std::string> pieces(const std::string& identifier) {
  // Starting with one empty piece makes back() valid for the first character, even if that
  // character is an underscore.
  std::vector<std::string> parts(1);
  for (const char c : identifier) {
    if (c == '_') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  return parts;
}

// The NPX list as its four runs describe it, built independently of the catalogue.
std::vector<std::string> expectedNPX() {
  // The first run holds 53 single names, at indexes 0 to 52. The fixed positions tested further
  // down, such as 53 for "Mix0 Gas1", depend on this count.
  std::vector<std::string> ids = {"Memory Version",
                                  "Serial Number",
                                  "Software Version",
                                  "Software Build",
                                  "Startup Counter",
                                  "Access Level",
                                  "Device Tag",
                                  "Device Identity",
                                  "Free Heap Memory",
                                  "Free EEPROM Memory",
                                  "UID",
                                  "Device Name",
                                  "Firmware Version",
                                  "Access Code",
                                  "Enable Modbus Termination",
                                  "Set Factory Default",
                                  "Restart Device",
                                  "Modbus Address",
                                  "Selected Oscillator",
                                  "Density Unit",
                                  "Temperature Unit",
                                  "Pressure Unit",
                                  "User Density Offset",
                                  "Density Damping",
                                  "Temperature Damping",
                                  "Pressure Damping",
                                  "Selected Mixture",
                                  "Selected Carrier Gas",
                                  "Set Factory Gas Types",
                                  "Set Factory Gas Mixtures",
                                  "Start Bootloader",
                                  "Clean Gas Adjustment",
                                  "Reset Adjustment",
                                  "Baudrate",
                                  "Parity",
                                  "Stop Bits",
                                  "MB ByteOrder",
                                  "Reference Temperature Unit",
                                  "Reference Temperature",
                                  "Reference Pressure Unit",
                                  "Reference Pressure",
                                  "Concentration Adjustment",
                                  "Adjustment Time",
                                  "Density Offset",
                                  "Vacuum Frequency",
                                  "Ref Temperature",
                                  "Cali Const A",
                                  "Cali Const B",
                                  "Cali Const C1",
                                  "Cali Const C2",
                                  "Cali Const D",
                                  "Concentration Min",
                                  "Concentration Max"};
  const char* mixItems[] = {"Gas1", "Gas2", "A0", "A1", "A2", "A3", "A4", "A5",
                            "V0",   "V1",   "V2", "V3", "V4", "V5", "V6"};
  for (int n = 0; n < 20; ++n) {
    for (const char* item : mixItems) {
      // Leaves out "Mix19 V6" alone: V6 is the last item and 19 the last number, so the break ends
      // the run with nothing else skipped. The run adds 20 * 15 - 1 = 299 names.
      if (n == 19 && std::string(item) == "V6") break;
      ids.push_back("Mix" + std::to_string(n) + " " + item);
    }
  }
  const char* gasItems[] = {"Name", "Molar Mass", "S", "Z0", "Z1", "Z2", "Z3", "Z4", "Z5", "Z6"};
  for (int g = 0; g < 12; ++g) {
    for (const char* item : gasItems) {
      // The gases end the same way, without "Gas11 Z6", and add 12 * 10 - 1 = 119 names.
      if (g == 11 && std::string(item) == "Z6") break;
      ids.push_back("Gas" + std::to_string(g) + " " + item);
    }
  }
  // The last run is 29 single names, which brings the list to 53 + 299 + 119 + 29 = 500.
  for (const char* id : {"Raw Frequency",
                         "Raw Density",
                         "Raw Temperature",
                         "Raw Pressure",
                         "Temperature",
                         "Pressure",
                         "Density",
                         "Concentration",
                         "Reference Density",
                         "Density SI",
                         "Temperature SI",
                         "Pressure SI",
                         "Sensor Failure",
                         "Memory Error",
                         "Density out of Range",
                         "Adjustment Failure",
                         "Adjustment Error",
                         "Temperature out of Range",
                         "Pressure out of Range",
                         "Oscillator Failure",
                         "Pressure Sensor Failure",
                         "Concentration out of Range",
                         "Reserved1",
                         "Access status tooling",
                         "Float0",
                         "Float1",
                         "Float2",
                         "Integer0",
                         "ModbusConnect"}) {
    ids.emplace_back(id);
  }
  return ids;
}

// The RTA list as the groups give it, written out so that a changed spelling shows.
const std::vector<std::string> expectedRTA = {
    // INFO
    "MB_INFO_MEMORYVERSION",
    "MB_INFO_SERIALNUMBER",
    "MB_INFO_SOFTWAREVERSION",
    "MB_INFO_SOFTWAREBUILD",
    "MB_INFO_PIN",
    "MB_INFO_DEVICEIDENTITY",
    "MB_INFO_DEVICENAME",
    "MB_INFO_FWVERSION",
    "MB_INFO_SOFTWAREVERSIONSTR",
    "MB_INFO_ACCESSLEVEL",
    "MB_INFO_ACCESSSTATUSTOOLING",
    "MB_INFO_ACTUALDIAGNOSTICS",
    // CFG
    "MB_CFG_MODBUSADDRESS",
    "MB_CFG_BAUDRATE",
    "MB_CFG_PARITY",
    "MB_CFG_BYTEORDER",
    "MB_CFG_SW_OPTION",
    "MB_CFG_ORDER_CODE_LIQ",
    "MB_CFG_ORDER_CODE_GAS",
    "MB_CFG_RESTARTDEVICE",
    "MB_CFG_RESETDEVICE",
    "MB_CFG_DEVICETAG",
    "MB_CFG_TRANSFER_MODE",
    "MB_CFG_PRESSURE_MODE",
    "MB_CFG_FIXED_PRESSURE",
    "MB_CFG_EXTERNAL_PRESSURE",
    "MB_CFG_PRESSUREUNIT",
    "MB_CFG_DENSITIYUNIT",
    "MB_CFG_TEMPERATUREUNIT",
    "MB_CFG_REFERENCEDENCITYUNIT",
    "MB_CFG_DYNVISCOSITYUINT",
    "MB_CFG_KINVISCOSITYUINT",
    "MB_CFG_DENSITYSINGLEPOINT",
    "MB_CFG_DENSITYOFFSET",
    "MB_CFG_RESETDENSITYOFFSET",
    "MB_CFG_VISCOSITYSINGLEPOINT",
    "MB_CFG_VISCOSITYOFFSET",
    "MB_CFG_RESETVISCOSITYOFFSET",
    "MB_CFG_SINGLEPOINTADJUST",
    "MB_CFG_ENTERACCESSCODE",
    "MB_CFG_FBUSUSERLEVEL",
    "MB_CFG_AMPLITUDESETPOINT",
    "MB_CFG_Kp",
    "MB_CFG_Ki",
    "MB_CFG_AMPLITUDE_CHECK_VALUE",
    "MB_CFG_LOWERBOUND_DENSITYRANGE",
    "MB_CFG_UPPERBOUND_DENSITYRANGE",
    "MB_CFG_LOWERBOUND_TEMPERATURERANGE",
    "MB_CFG_UPPERBOUND_TEMPERATURERANGE",
    "MB_CFG_LOWERBOUND_PRESSURERANGE",
    "MB_CFG_UPPERBOUND_PRESSURERANGE",
    "MB_CFG_LOWERBOUND_CONCENTRATIONRANGE",
    "MB_CFG_UPPERBOUND_CONCENTRATIONRERANGE",
    "MB_CFG_LOWERBOUND_VISCORANGE",
    "MB_CFG_UPPERBOUND_VISCORANGE",
    // CONC
    "MB_CONC_LIQUIDTYPE",
    "MB_CONC_GASTYPE",
    "MB_CONC_SELECTED_CARRIER_GAS",
    "MB_CONC_CONCENTRATIONUNIT",
    "MB_CONC_USERCONCTEXT",
    "MB_CONC_REFERENCETEMPERATURE",
    "MB_CONC_WATERMINERALCONTENT",
    "MB_CONC_USER_A0",
    "MB_CONC_USER_A1",
    "MB_CONC_USER_A2",
    "MB_CONC_USER_A3",
    "MB_CONC_USER_A4",
    "MB_CONC_USER_A5",
    "MB_CONC_USER_B1",
    "MB_CONC_USER_B2",
    "MB_CONC_USER_B3",
    "MB_CONC_USER_D1",
    "MB_CONC_USER_D2",
    "MB_CONC_USER_D3",
    "MB_CONC_USER_D4",
    // PROC
    "MB_PROC_DENSITY",
    "MB_PROC_DENSITY_COMP",
    "MB_PROC_TEMPERATURE",
    "MB_PROC_PRESSURE",
    "MB_PROC_DYNVISCOSITY",
    "MB_PROC_KINVISCOSITY",
    "MB_PROC_CONCENTRATION",
    "MB_PROC_FREQUENCY",
    "MB_PROC_DAMPING",
    "MB_PROC_DAMPING_COMP",
    "MB_PROC_OSC_AMPLITUDE",
    "MB_PROC_T_MEMS_RESISTANCE",
    "MB_PROC_T_ADC_VALUE",
    "MB_PROC_AMPLITUDE_ERROR",
    // CAL
    "MB_CAL_TMEMSA",
    "MB_CAL_TMEMSB",
    "MB_CAL_TMEMSC",
    "MB_CAL_TMEMSD",
    "MB_CAL_DAMPINGA",
    "MB_CAL_DAMPINGB",
    "MB_CAL_DAMPINGC",
    "MB_CAL_C0",
    "MB_CAL_C1",
    "MB_CAL_C2",
    "MB_CAL_C22",
    "MB_CAL_C5",
    "MB_CAL_C7",
    "MB_CAL_C8",
    "MB_CAL_A0",
    "MB_CAL_A1",
    "MB_CAL_A2",
    "MB_CAL_A3",
    "MB_CAL_A4",
    "MB_CAL_K_FAC_Q",
    // STAT
    "MB_STAT_DENSITY_OK",
    "MB_STAT_TEMPERATURE_OK",
    "MB_STAT_PRESSURE_OK",
    "MB_STAT_CONCENTRATION_OK",
    "MB_STAT_DEVICE_OK",
    "MB_STAT_VISCO_OK",
    "MB_STAT_CONTROLSTATE",
    "MB_STAT_CONTROLSTATE_NR",
    // NATT
    "MB_NATT_INT0",
    "MB_NATT_FLOAT0",
    "MB_NATT_FLOAT1",
    "MB_NATT_FLOAT2",
    "MB_NATT_ModuleHardwareID",
    "MB_NATT_ModuleHardwareRevision",
    "MB_NATT_AssemblyInfo1",
    "MB_NATT_AssemblyInfo2",
    "MB_NATT_AssemblyInfo3",
    "MB_NATT_ModulePotting",
    "MB_NATT_ModuleSerialNumber",
};

// Naming the members in code also guards their spelling: a renamed or removed member stops this
// test from compiling, while a changed text fails the comparison.
TEST(Catalogues, HoldTheMembersOtherModulesUse) {
  EXPECT_EQ(PreDefZandelNameRTA.SERIALNUMBER, "MB_INFO_SERIALNUMBER");
  EXPECT_EQ(PreDefZandelNameRTA.FLOAT0, "MB_NATT_FLOAT0");
  EXPECT_EQ(PreDefZandelNameRTA.PARITY, "MB_CFG_PARITY");
  EXPECT_EQ(PreDefZandelNameRTA.ENTERACCESSCODE, "MB_CFG_ENTERACCESSCODE");
  EXPECT_EQ(PreDefZandelNameNPX.SerialNumber, "Serial Number");
  EXPECT_EQ(PreDefZandelNameNPX.Float0, "Float0");
  EXPECT_EQ(PreDefZandelNameNPX.StopBits, "Stop Bits");
  // Members that show the naming rules at work.
  EXPECT_EQ(PreDefZandelNameRTA.SWOPTION, "MB_CFG_SW_OPTION");
  // The two order codes need their fifth piece in the member name. With the third and fourth
  // pieces alone, both would be called ORDERCODE.
  EXPECT_EQ(PreDefZandelNameRTA.ORDERCODELIQ, "MB_CFG_ORDER_CODE_LIQ");
  EXPECT_EQ(PreDefZandelNameRTA.ORDERCODEGAS, "MB_CFG_ORDER_CODE_GAS");
  // The case of the identifier is kept, so this member is Kp and not KP.
  EXPECT_EQ(PreDefZandelNameRTA.Kp, "MB_CFG_Kp");
  // Only the third and fourth pieces are joined: "T" and "ADC" give TADC, and the fifth piece,
  // "VALUE", is left out. The TMEMS, KFAC, AMPLITUDECHECK and SELECTEDCARRIER members below drop
  // their fifth piece in the same way.
  EXPECT_EQ(PreDefZandelNameRTA.TADC, "MB_PROC_T_ADC_VALUE");
  EXPECT_EQ(PreDefZandelNameRTA.TMEMS, "MB_PROC_T_MEMS_RESISTANCE");
  EXPECT_EQ(PreDefZandelNameRTA.KFAC, "MB_CAL_K_FAC_Q");
  EXPECT_EQ(PreDefZandelNameRTA.AMPLITUDECHECK, "MB_CFG_AMPLITUDE_CHECK_VALUE");
  EXPECT_EQ(PreDefZandelNameRTA.SELECTEDCARRIER, "MB_CONC_SELECTED_CARRIER_GAS");
  EXPECT_EQ(PreDefZandelNameRTA.ModuleHardwareID, "MB_NATT_ModuleHardwareID");
  EXPECT_EQ(PreDefZandelNameNPX.FreeEEPROMMemory, "Free EEPROM Memory");
  EXPECT_EQ(PreDefZandelNameNPX.DensityoutofRange, "Density out of Range");
  EXPECT_EQ(PreDefZandelNameNPX.Mix0Gas1, "Mix0 Gas1");
  EXPECT_EQ(PreDefZandelNameNPX.Gas0MolarMass, "Gas0 Molar Mass");
  // Besides comparing with a literal, a member must be usable to construct a std::string that
  // holds the whole text.
  const std::string converted(PreDefZandelNameNPX.Accessstatustooling);
  EXPECT_EQ(converted, "Access status tooling");
}

// Compares the whole list first, then checks the group sizes separately, so that a failure also
// tells which group an identifier was expected in.
TEST(Catalogues, RTAListsItsGroupsInOrder) {
  const std::vector<std::string> ids = allRTA();
  EXPECT_EQ(ids, expectedRTA);
  // This has to be an assertion: the loop below indexes ids up to the sum of the group counts, 12
  // + 43 + 20 + 14 + 20 + 8 + 11 = 128, and a shorter list would be read past its end.
  ASSERT_EQ(ids.size(), 128u);
  // A set drops duplicates, so an unchanged size of 128 means that no identifier occurs twice.
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 128u);
  EXPECT_EQ(ids.front(), "MB_INFO_MEMORYVERSION");
  EXPECT_EQ(ids.back(), "MB_NATT_ModuleSerialNumber");
  const std::vector<std::pair<std::string, std::size_t>> groups = {
      {"INFO", 12}, {"CFG", 43}, {"CONC", 20}, {"PROC", 14},
      {"CAL", 20},  {"STAT", 8}, {"NATT", 11}};
  // The position runs on across the groups and is not reset: INFO takes 0 to 11, CFG 12 to 54,
  // CONC starts at 55. A group that gains or loses an entry needs its count changed here, as well
  // as the expected list and the totals.
  std::size_t at = 0;
  for (const auto& [group, count] : groups) {
    for (std::size_t i = 0; i < count; ++i, ++at) {
      const std::vector<std::string> parts = pieces(ids[at]);
      // Guards the access to parts[1] and also holds each identifier to the form of prefix, group
      // and at least one further piece, which the member names are built from.
      ASSERT_GE(parts.size(), 3u) << ids[at];
      EXPECT_EQ(parts[0], "MB") << ids[at];
      EXPECT_EQ(parts[1], group) << ids[at];
    }
  }
}

// Derives each member name again from its identifier and compares it with the name stored in the
// catalogue, so a slip in either half of an entry shows. The failing identifier is printed.
TEST(Catalogues, RTAMemberNamesFollowTheRuleButForOrderCodes) {
  const std::vector<CatalogueEntry>& entries = rtaCatalogue();
  ASSERT_EQ(entries.size(), 128u);
  for (const CatalogueEntry& entry : entries) {
    const std::string id(entry.identifier);
    const std::vector<std::string> parts = pieces(id);
    // With four or more pieces the third and fourth are joined, otherwise the third stands alone:
    // "MB_CFG_SW_OPTION" gives SWOPTION and "MB_CFG_PARITY" gives PARITY. Reading parts[2] relies
    // on the three pieces which the test above asserts.
    std::string member = parts.size() >= 4 ? parts[2] + parts[3] : parts[2];
    // Both identifiers have exactly five pieces, so parts[4] exists and adds LIQ or GAS. A new
    // identifier whose third and fourth pieces repeat those of another would need an exception
    // here too.
    if (id == "MB_CFG_ORDER_CODE_LIQ" || id == "MB_CFG_ORDER_CODE_GAS") {
      member += parts[4];
    }
    EXPECT_EQ(entry.member, member) << id;
  }
}

TEST(Catalogues, NPXListsItsFourRunsWithoutTheLastItems) {
  const std::vector<std::string> ids = allNPX();
  EXPECT_EQ(ids, expectedNPX());
  // Asserted before the fixed positions are read, the highest of which is 471.
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 500u);
  EXPECT_EQ(ids[53], "Mix0 Gas1");
  // Mix n starts at 53 + 15 * n and V5 is item 13, counted from 0, so "Mix19 V5" is at 53 + 285 +
  // 13 = 351. The gases follow directly at 352, because V6 is missing there.
  EXPECT_EQ(ids[351], "Mix19 V5");
  EXPECT_EQ(ids[352], "Gas0 Name");
  // Gas g starts at 352 + 10 * g and Z5 is item 8, which gives 352 + 110 + 8 = 470. The last run
  // therefore starts at 471.
  EXPECT_EQ(ids[470], "Gas11 Z5");
  EXPECT_EQ(ids[471], "Raw Frequency");
  for (const char* absent : {"Mix19 V6", "Gas11 Z6"}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), absent), 0) << absent;
  }
  // The entries before the last mixture and the last gas still have their final item. This tells
  // the two left-out names apart from an item list that is one too short for every number.
  for (const char* present : {"Mix18 V6", "Gas10 Z6"}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), present), 1) << present;
  }
}

// The NPX rule has no exceptions: the member is the identifier without its blanks, with the case
// unchanged. "Density out of Range" becomes DensityoutofRange, with small letters at "out" and
// "of".
TEST(Catalogues, NPXMemberNamesDropEveryBlank) {
  for (const CatalogueEntry& entry : npxCatalogue()) {
    std::string member(entry.identifier);
    // std::erase removes every blank in place, not just the first one.
    std::erase(member, ' ');
    EXPECT_EQ(entry.member, member);
  }
}

}  // namespace
