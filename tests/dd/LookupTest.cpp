// Lookups of one attribute by identifier or by name, and the choice lists.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"

using namespace XMLReadDD;
using ddtest::fixture;

namespace {

enum class By { Identifier, Name };

struct Failure {
  std::vector<std::string> mentions;  // parts of the message
};

struct LookupCase {
  const char* file;
  By by;
  std::string key;
  const char* child;  // nullptr: the parameter element itself
  std::string attribute;
  std::variant<OptionalText, Failure> expected;
};

OptionalText lookup(const LookupCase& c) {
  setDDlocation(fixture(c.file));
  return c.by == By::Identifier ? getParameterAttributeZandel(c.key, c.child, c.attribute)
                                : getParameterAttribute(c.key, c.child, c.attribute);
}

std::string describe(const LookupCase& c) {
  return std::string(c.file) + (c.by == By::Identifier ? " id '" : " name '") + c.key + "' " +
         (c.child ? c.child : "<self>") + "/@" + c.attribute;
}

void check(const LookupCase& c) {
  SCOPED_TRACE(describe(c));
  if (const auto* expected = std::get_if<OptionalText>(&c.expected)) {
    EXPECT_EQ(lookup(c), *expected);
    return;
  }
  try {
    const OptionalText result = lookup(c);
    ADD_FAILURE() << "no failure; result " << result.value_or("<no value>");
  } catch (const DDError& error) {
    for (const std::string& part : std::get<Failure>(c.expected).mentions) {
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos)
          << "'" << part << "' missing in: " << error.what();
    }
  }
}

const OptionalText none = std::nullopt;

TEST(ParameterLookup, FollowsTheFirstMatchAndChildRules) {
  const std::vector<LookupCase> cases = {
      // The first parameter in document order answers.
      {"dd-duplicates.xml", By::Identifier, "Twice", "ModbusOptions", "Address", "300"},
      {"dd-duplicates.xml", By::Identifier, "Twice", nullptr, "Type", "float"},
      {"dd-duplicates.xml", By::Identifier, "Twice", "Properties", "Min", "1"},
      {"dd-duplicates.xml", By::Name, "first", nullptr, "Type", "float"},
      {"dd-duplicates.xml", By::Name, "second", "ModbusOptions", "Address", "400"},
      // Exact, case-sensitive comparison; no match gives no value.
      {"dd-duplicates.xml", By::Identifier, "twice", "ModbusOptions", "Address", none},
      {"dd-duplicates.xml", By::Identifier, "Twice ", "ModbusOptions", "Address", none},
      {"dd-duplicates.xml", By::Name, "First", nullptr, "Type", none},
      {"dd-duplicates.xml", By::Identifier, "first", nullptr, "Type", none},
      {"dd-duplicates.xml", By::Name, "Twice", nullptr, "Type", none},
      // Absent attribute: no value; missing child of the matched parameter: failure.
      {"dd-duplicates.xml", By::Identifier, "Twice", "Properties", "Size", none},
      {"dd-duplicates.xml", By::Identifier, "Twice", "ChooseOptions", "Name",
       Failure{{"dd-duplicates.xml", "'first'", "ChooseOptions"}}},
      // A parameter without ModbusOptions before the match stops the lookup by identifier only.
      {"dd-missing-modbusoptions.xml", By::Identifier, "Searched", "ModbusOptions", "Address",
       Failure{{"dd-missing-modbusoptions.xml", "'before'", "ModbusOptions"}}},
      {"dd-missing-modbusoptions.xml", By::Identifier, "Nobody", "ModbusOptions", "Address",
       Failure{{"'before'"}}},
      {"dd-missing-modbusoptions.xml", By::Name, "searched", "ModbusOptions", "Address", "310"},
      {"dd-missing-modbusoptions.xml", By::Name, "after", "ModbusOptions", "Address",
       Failure{{"'after'"}}},
      {"dd-missing-modbusoptions.xml", By::Name, "before", "Properties", "WriteLevel", "true"},
      {"dd-missing-modbusoptions.xml", By::Name, "before", "ModbusOptions", "Address",
       Failure{{"'before'", "ModbusOptions"}}},
      // Parameters at any depth, inside groups and inside other parameters.
      {"dd-nested.xml", By::Identifier, "Nested", "Properties", "Min", "-1"},
      {"dd-nested.xml", By::Identifier, "Inside", "ModbusOptions", "Address", "330"},
      {"dd-nested.xml", By::Name, "inside", nullptr, "Type", "uint32"},
      // Only the first direct child with the tag counts.
      {"dd-two-properties.xml", By::Identifier, "Two", "Properties", "Min", "1"},
      {"dd-two-properties.xml", By::Identifier, "Two", "Properties", "WriteLevel", "true"},
      {"dd-child-rules.xml", By::Identifier, "First", "ModbusOptions", "Address", "300"},
      {"dd-child-rules.xml", By::Identifier, "Second", "ModbusOptions", "Address",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      {"dd-child-rules.xml", By::Identifier, "Wrapped", nullptr, "Type",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      {"dd-child-rules.xml", By::Name, "wrapped", "ModbusOptions", "Address",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      // Parameters without ModbusOptions after the match are never reached.
      {"dd-child-rules.xml", By::Identifier, "First", nullptr, "Name", "two"},
      // An empty text is a value; an absent attribute is none and never matches.
      {"dd-empty-attributes.xml", By::Identifier, "EmptyValues", "Properties", "Min", ""},
      {"dd-empty-attributes.xml", By::Identifier, "EmptyValues", nullptr, "Type", ""},
      {"dd-empty-attributes.xml", By::Name, "", "ModbusOptions", "ZandelName", "EmptyValues"},
      {"dd-empty-attributes.xml", By::Name, "bare", nullptr, "Type", none},
      {"dd-empty-attributes.xml", By::Name, "bare", "Properties", "Length", none},
      {"dd-empty-attributes.xml", By::Identifier, "", nullptr, "Name", none},
      {"dd-empty-attributes.xml", By::Identifier, "Quoted", "Properties", "WriteLevel",
       "it's \"on\"\ntwice"},
      // Files without parameters.
      {"dd-empty-root.xml", By::Identifier, "Any", "ModbusOptions", "Address", none},
      {"dd-empty-root.xml", By::Name, "Any", nullptr, "Type", none},
      {"notes.xml", By::Identifier, "note", nullptr, "date", none},
      // Files that cannot be used.
      {"dd-not-well-formed.xml", By::Identifier, "Broken", "ModbusOptions", "Address",
       Failure{{"dd-not-well-formed.xml", "not well-formed", "line 7, column 1"}}},
      {"dd-not-well-formed.xml", By::Name, "broken", nullptr, "Type",
       Failure{{"dd-not-well-formed.xml", "not well-formed"}}},
      {"no-such-file.xml", By::Identifier, "Any", nullptr, "Type",
       Failure{{"no-such-file.xml", "cannot read"}}},
      {"no-such-file.xml", By::Name, "Any", nullptr, "Type", Failure{{"no-such-file.xml"}}},
      {".", By::Name, "Any", nullptr, "Type", Failure{{"is a folder, not a regular file"}}},
  };
  for (const LookupCase& c : cases) check(c);
}

TEST(ParameterLookup, FullSizeFixtureAnswersTheDetectionParameters) {
  setDDlocation(fixture("Engine.RTA05_V2.03.00.xml"));
  EXPECT_EQ(getParameterAttributeZandel("MB_NATT_FLOAT0", "Properties", "Min"), "1.5");
  EXPECT_EQ(getParameterAttributeZandel("MB_NATT_FLOAT0", nullptr, "Type"), "float");
  EXPECT_EQ(getParameterAttributeZandel("MB_INFO_SERIALNUMBER", "Properties", "Length"), "16");
  EXPECT_EQ(getParameterAttribute("mb.cfg.parity", "ModbusOptions", "ZandelName"), "MB_CFG_PARITY");
  EXPECT_EQ(getParameterAttributeZandel("Serial Number", nullptr, "Type"), std::nullopt);
  EXPECT_EQ(currentDDlocation(), fixture("Engine.RTA05_V2.03.00.xml"));
}

struct ChooseCase {
  const char* file;
  By by;
  std::string key;
  std::string container;
  std::string attribute;
  std::variant<std::optional<TextColumn>, Failure> expected;
};

TEST(ChooseOptions, ListTheFirstContainerOfTheFirstChooseParameter) {
  const std::optional<TextColumn> noList = std::nullopt;
  const std::vector<ChooseCase> cases = {
      {"dd-choose.xml", By::Identifier, "Unit", "ChooseOptions", "Name",
       TextColumn{"bar", "psi", ""}},
      {"dd-choose.xml", By::Identifier, "Unit", "ChooseOptions", "Value",
       TextColumn{"0", std::nullopt, "2"}},
      {"dd-choose.xml", By::Name, "unit", "ChooseOptions", "Name", TextColumn{"bar", "psi", ""}},
      {"dd-choose.xml", By::Identifier, "Empty", "ChooseOptions", "Name", TextColumn{}},
      // Other types are passed over, even with a container: no value, not an empty list.
      {"dd-choose.xml", By::Identifier, "Plain", "ChooseOptions", "Name", noList},
      {"dd-choose.xml", By::Name, "plain", "ChooseOptions", "Name", noList},
      {"dd-choose.xml", By::Identifier, "Nobody", "ChooseOptions", "Name", noList},
      {"dd-choose.xml", By::Identifier, "NoContainer", "ChooseOptions", "Name",
       Failure{{"'nocontainer'", "ChooseOptions"}}},
      {"dd-choose.xml", By::Identifier, "Unit", "Options", "Name", Failure{{"Options"}}},
      // Only "choose" parameters must carry ModbusOptions.
      {"dd-choose-missing-modbusoptions.xml", By::Identifier, "Unit", "ChooseOptions", "Name",
       Failure{{"'broken'", "ModbusOptions"}}},
      {"dd-choose-missing-modbusoptions.xml", By::Name, "unit", "ChooseOptions", "Value",
       TextColumn{"0"}},
      {"dd-missing-modbusoptions.xml", By::Identifier, "Searched", "ChooseOptions", "Name", noList},
      // The first direct ModbusOptions is the only one compared; "plain" is never reached.
      {"dd-child-rules.xml", By::Identifier, "First", "ChooseOptions", "Value", TextColumn{"0"}},
      {"dd-child-rules.xml", By::Identifier, "Second", "ChooseOptions", "Name",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      {"dd-not-well-formed.xml", By::Name, "broken", "ChooseOptions", "Name",
       Failure{{"not well-formed"}}},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + c.key + " " + c.container + "/@" + c.attribute);
    setDDlocation(fixture(c.file));
    const auto run = [&] {
      return c.by == By::Identifier ? getChooseOptionsZandel(c.key, c.container, c.attribute)
                                    : getChooseOptions(c.key, c.container, c.attribute);
    };
    if (const auto* expected = std::get_if<std::optional<TextColumn>>(&c.expected)) {
      EXPECT_EQ(run(), *expected);
      continue;
    }
    try {
      run();
      ADD_FAILURE() << "no failure";
    } catch (const DDError& error) {
      for (const std::string& part : std::get<Failure>(c.expected).mentions) {
        EXPECT_NE(std::string(error.what()).find(part), std::string::npos) << error.what();
      }
    }
  }
}

}  // namespace
