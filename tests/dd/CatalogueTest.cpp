// The two identifier catalogues: contents, order and member names.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "dd/ZandelNames.h"

using namespace ZandelNames;

namespace {

std::vector<std::string> pieces(const std::string& identifier) {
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
      if (n == 19 && std::string(item) == "V6") break;
      ids.push_back("Mix" + std::to_string(n) + " " + item);
    }
  }
  const char* gasItems[] = {"Name", "Molar Mass", "S", "Z0", "Z1", "Z2", "Z3", "Z4", "Z5", "Z6"};
  for (int g = 0; g < 12; ++g) {
    for (const char* item : gasItems) {
      if (g == 11 && std::string(item) == "Z6") break;
      ids.push_back("Gas" + std::to_string(g) + " " + item);
    }
  }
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
  EXPECT_EQ(PreDefZandelNameRTA.ORDERCODELIQ, "MB_CFG_ORDER_CODE_LIQ");
  EXPECT_EQ(PreDefZandelNameRTA.ORDERCODEGAS, "MB_CFG_ORDER_CODE_GAS");
  EXPECT_EQ(PreDefZandelNameRTA.Kp, "MB_CFG_Kp");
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
  const std::string converted(PreDefZandelNameNPX.Accessstatustooling);
  EXPECT_EQ(converted, "Access status tooling");
}

TEST(Catalogues, RTAListsItsGroupsInOrder) {
  const std::vector<std::string> ids = allRTA();
  ASSERT_EQ(ids.size(), 128u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 128u);
  EXPECT_EQ(ids.front(), "MB_INFO_MEMORYVERSION");
  EXPECT_EQ(ids.back(), "MB_NATT_ModuleSerialNumber");
  const std::vector<std::pair<std::string, std::size_t>> groups = {
      {"INFO", 12}, {"CFG", 43}, {"CONC", 20}, {"PROC", 14},
      {"CAL", 20},  {"STAT", 8}, {"NATT", 11}};
  std::size_t at = 0;
  for (const auto& [group, count] : groups) {
    for (std::size_t i = 0; i < count; ++i, ++at) {
      const std::vector<std::string> parts = pieces(ids[at]);
      ASSERT_GE(parts.size(), 3u) << ids[at];
      EXPECT_EQ(parts[0], "MB") << ids[at];
      EXPECT_EQ(parts[1], group) << ids[at];
    }
  }
}

TEST(Catalogues, RTAMemberNamesFollowTheRuleButForOrderCodes) {
  const std::vector<CatalogueEntry>& entries = rtaCatalogue();
  ASSERT_EQ(entries.size(), 128u);
  for (const CatalogueEntry& entry : entries) {
    const std::string id(entry.identifier);
    const std::vector<std::string> parts = pieces(id);
    std::string member = parts.size() >= 4 ? parts[2] + parts[3] : parts[2];
    if (id == "MB_CFG_ORDER_CODE_LIQ" || id == "MB_CFG_ORDER_CODE_GAS") {
      member += parts[4];
    }
    EXPECT_EQ(entry.member, member) << id;
  }
}

TEST(Catalogues, NPXListsItsFourRunsWithoutTheLastItems) {
  const std::vector<std::string> ids = allNPX();
  EXPECT_EQ(ids, expectedNPX());
  ASSERT_EQ(ids.size(), 500u);
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 500u);
  EXPECT_EQ(ids[53], "Mix0 Gas1");
  EXPECT_EQ(ids[351], "Mix19 V5");
  EXPECT_EQ(ids[352], "Gas0 Name");
  EXPECT_EQ(ids[470], "Gas11 Z5");
  EXPECT_EQ(ids[471], "Raw Frequency");
  for (const char* absent : {"Mix19 V6", "Gas11 Z6"}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), absent), 0) << absent;
  }
  for (const char* present : {"Mix18 V6", "Gas10 Z6"}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), present), 1) << present;
  }
}

TEST(Catalogues, NPXMemberNamesDropEveryBlank) {
  for (const CatalogueEntry& entry : npxCatalogue()) {
    std::string member(entry.identifier);
    std::erase(member, ' ');
    EXPECT_EQ(entry.member, member);
  }
}

}  // namespace
