// The catalogue groups of the parameter lists, and the process values among them.

#include <gtest/gtest.h>

#include <map>

#include "dd/ZandelNames.h"
#include "sensor/ParameterGroups.h"

namespace {

using ClassDefinition::parameterGroup;

TEST(ParameterGroups, EachIdentifierInTheGroupOfItsCatalogue) {
  // A name's beginning does not settle its group: MB_PROC_NOT_IN_THE_CATALOGUE expects Other
  // although it starts like a PROC identifier, and Mix0 Gas1 belongs to its mixture, not to a gas.
  // Map keys are unique, so a second row for the same identifier would be dropped unnoticed.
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

TEST(ParameterGroups, EveryCatalogueIdentifierHasAGroup) {
  std::map<std::string, std::size_t> rta, npx;
  for (const auto& entry : ZandelNames::rtaCatalogue()) ++rta[parameterGroup(std::string(entry.identifier))];
  for (const auto& entry : ZandelNames::npxCatalogue()) ++npx[parameterGroup(std::string(entry.identifier))];
  // The whole map is compared, so an unexpected group such as Other fails here too; the counts add
  // up to 128 identifiers.
  EXPECT_EQ(rta, (std::map<std::string, std::size_t>{{"INFO", 12}, {"CFG", 43}, {"CONC", 20},
                                                     {"PROC", 14}, {"CAL", 20}, {"STAT", 8},
                                                     {"NATT", 11}}));
  // count adds nothing to the map, whereas operator[] below inserts a missing group with 0, which
  // then fails against its expected count.
  EXPECT_EQ(npx.count("Other"), 0u);
  EXPECT_EQ(npx["Process"], 12u);
  EXPECT_EQ(npx["Status"], 11u);
  EXPECT_EQ(npx["Mix 0"], 15u);
  EXPECT_EQ(npx["Mix 19"], 14u);  // the last mixture has no V6
  EXPECT_EQ(npx["Gas 11"], 9u);   // the last gas no Z6
}

}  // namespace
