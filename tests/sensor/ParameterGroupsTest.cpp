// The catalogue groups of the parameter lists, and the process values among them.

#include <gtest/gtest.h>

#include <map>

#include "dd/ZandelNames.h"
#include "sensor/ParameterGroups.h"

namespace {

using ClassDefinition::isProcessValue;
using ClassDefinition::parameterGroup;

TEST(ParameterGroups, EachIdentifierInTheGroupOfItsCatalogue) {
  const std::map<std::string, std::string> cases{
      {"MB_INFO_SERIALNUMBER", "INFO"},     {"MB_CFG_ORDER_CODE_LIQ", "CFG"},
      {"MB_PROC_DENSITY_COMP", "PROC"},     {"MB_NATT_FLOAT0", "NATT"},
      {"Serial Number", "Device"},          {"Selected Carrier Gas", "Device"},
      {"Mix0 Gas1", "Mix 0"},               {"Mix19 V5", "Mix 19"},
      {"Gas11 Z5", "Gas 11"},               {"Gas0 Name", "Gas 0"},
      {"Density SI", "Process"},            {"Reserved1", "Status"},
      {"Float0", "Device"},                 {"MB_PROC_NOT_IN_THE_CATALOGUE", "Other"},
      {"Mix", "Other"},                     {"", "Other"}};
  for (const auto& [id, group] : cases) EXPECT_EQ(parameterGroup(id), group) << '"' << id << '"';
}

TEST(ParameterGroups, TheProcessValuesOfBothFamilies) {
  std::size_t rta = 0, npx = 0;
  for (const auto& entry : ZandelNames::rtaCatalogue()) {
    const std::string id(entry.identifier);
    EXPECT_NE(parameterGroup(id), "Other") << id;
    if (isProcessValue(id)) {
      ++rta;
      EXPECT_EQ(parameterGroup(id), "PROC") << id;
    }
  }
  for (const auto& entry : ZandelNames::npxCatalogue()) {
    const std::string id(entry.identifier);
    EXPECT_NE(parameterGroup(id), "Other") << id;
    if (isProcessValue(id)) {
      ++npx;
      EXPECT_EQ(parameterGroup(id), "Process") << id;
    }
  }
  EXPECT_EQ(rta, 14u);
  EXPECT_EQ(npx, 12u);
  EXPECT_TRUE(isProcessValue("Density"));
  EXPECT_FALSE(isProcessValue("Density Offset"));
  EXPECT_FALSE(isProcessValue("MB_PROC_"));
}

}  // namespace
