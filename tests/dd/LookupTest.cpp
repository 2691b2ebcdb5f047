// Lookups of one attribute by identifier or by name, and the choice lists.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dd/XMLReadDD.h"
#include "tests/dd/DDTestSupport.h"
#include "tests/dd/SmallDescriptions.h"

using namespace XMLReadDD;
using namespace ddtest;

namespace {

// Runs the single-attribute lookups and the choice lists against tables of small XML documents. A
// row names a document, a key, the place to read and either an expected value or a Failure; the
// loop writes the document out, makes it the current file, runs the call and compares the result
// or the error message. By decides whether the key is compared with ZandelName or with the
// parameter's Name, and so which of two parallel functions is called. The current file is shared
// state, so it has to be set before a lookup.
enum class By { Identifier, Name };

// A type of its own lets the variants below tell an expected error from an expected value. With no
// parts listed, a DDError with any message would pass.
struct Failure {
  std::vector<std::string> mentions;  // parts of the message
};

// Runs `call`, which must fail with a message that holds every part of `failure`.
void expectFailure(const std::function<void()>& call, const Failure& failure) {
  // Reaching the line after the call means that nothing was thrown, which is recorded as a test
  // failure. Just DDError is caught: an exception of another type leaves this function and fails
  // the running test instead of passing as the expected refusal.
  try {
    call();
    ADD_FAILURE() << "no failure";
  } catch (const DDError& error) {
    // The parts are searched for separately, so their order in the message and the words between
    // them are free to change.
    for (const std::string& part : failure.mentions) {
      EXPECT_NE(std::string(error.what()).find(part), std::string::npos)
          << "'" << part << "' missing in: " << error.what();
    }
  }
}

// Selecting the file and reading from it form one step here. An unusable path may therefore be
// reported by either call, and expectFailure sees the error in both cases.
OptionalText lookup(const std::string& path, By by, const std::string& key, const char* child,
                    const std::string& attribute) {
  setDDlocation(path);
  return by == By::Identifier ? getParameterAttributeZandel(key, child, attribute)
                              : getParameterAttribute(key, child, attribute);
}

struct LookupCase {
  Document document;
  By by;
  std::string key;
  const char* child;  // nullptr: the parameter element itself
  std::string attribute;
  // Holds one of three outcomes: a text, no value, or a failure. An empty text counts as a value,
  // so "" and none are different expectations.
  std::variant<OptionalText, Failure> expected;
};

// Labels a row in the test output, for example: duplicates.xml id 'Twice' ModbusOptions/@Address.
// A null child must be replaced before it is appended, because a null pointer can't be added to a
// std::string.
std::string describe(const LookupCase& c) {
  return std::string(c.document.name) + (c.by == By::Identifier ? " id '" : " name '") + c.key +
         "' " + (c.child ? c.child : "<self>") + "/@" + c.attribute;
}

void check(const LookupCase& c) {
  SCOPED_TRACE(describe(c));
  // Held in a local so that the object behind the path lives until the lookup has run.
  const auto file = writtenOut(c.document);
  // Wrapped in a lambda so that the lookup doesn't run yet: expectFailure has to call it inside
  // its own try block. The captures are references, which is enough because it runs before check
  // returns.
  const auto run = [&] { return lookup(file.path(), c.by, c.key, c.child, c.attribute); };
  // get_if gives null when the row holds a Failure, so the else branch can take that alternative
  // without a further test. If a lookup throws where a value was expected, the exception leaves
  // check and ends the whole table.
  if (const auto* expected = std::get_if<OptionalText>(&c.expected)) {
    EXPECT_EQ(run(), *expected);
  } else {
    expectFailure(run, std::get<Failure>(c.expected));
  }
}

// Means that the lookup succeeded but found nothing, either because no parameter matched or
// because the attribute is absent. A missing child element of a matched parameter is a Failure
// instead.
const OptionalText none = std::nullopt;

// Identifier "Twice" on two parameters (addresses 300, 400); name "first" on two parameters.
constexpr Document kDuplicates{
    "duplicates.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="first" Type="float">
    <Properties Min="1" Max="2" WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="Twice"/>
  </DDEngineParameter>
  <DDEngineParameter Name="second" Type="uint16">
    <Properties Min="3" Max="4" WriteLevel="false"/>
    <ModbusOptions Address="400" ZandelName="Twice"/>
  </DDEngineParameter>
  <DDEngineParameter Name="first" Type="string">
    <Properties Length="8" WriteLevel="true"/>
    <ModbusOptions Address="500" ZandelName="Other"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// Parameter "before" has a misspelt ModbusOption child and stands before "Searched" (name
// "searched", address 310); "after" has no ModbusOptions at all.
constexpr Document kMissingModbusOptions{"missing-modbusoptions.xml",
                                         testsupport::kMissingModbusOptionsXml};

// Pins down how far a lookup walks through the file. In kChildRules, "First" matches the first
// parameter, so the faulty ones behind it do no harm. "Second" stands in that parameter's second
// ModbusOptions, which isn't compared; the walk goes on to 'wrapped', finds no direct
// ModbusOptions there and fails instead of giving no value. A lookup by name doesn't need that
// element to match, so in kMissingModbusOptions "searched" gives 310 while the identifier
// "Searched" fails at 'before'.
TEST(ParameterLookup, FollowsTheFirstMatchAndChildRules) {
  // The element ModbusOptions is required on the way to a match, but its ZandelName is not:
  // "Quoted" is found behind 'bare', whose ModbusOptions has no attributes. The empty identifier
  // doesn't match 'bare' either, because absent isn't the same as empty.
  const std::vector<LookupCase> cases = {
      // The first parameter in document order answers.
      {kDuplicates, By::Identifier, "Twice", "ModbusOptions", "Address", "300"},
      {kDuplicates, By::Identifier, "Twice", nullptr, "Type", "float"},
      {kDuplicates, By::Identifier, "Twice", "Properties", "Min", "1"},
      {kDuplicates, By::Name, "first", nullptr, "Type", "float"},
      {kDuplicates, By::Name, "second", "ModbusOptions", "Address", "400"},
      // Exact, case-sensitive comparison; no match gives no value.
      {kDuplicates, By::Identifier, "twice", "ModbusOptions", "Address", none},
      {kDuplicates, By::Identifier, "Twice ", "ModbusOptions", "Address", none},
      {kDuplicates, By::Name, "First", nullptr, "Type", none},
      {kDuplicates, By::Identifier, "first", nullptr, "Type", none},
      {kDuplicates, By::Name, "Twice", nullptr, "Type", none},
      // Absent attribute: no value; missing child of the matched parameter: failure.
      {kDuplicates, By::Identifier, "Twice", "Properties", "Size", none},
      {kDuplicates, By::Identifier, "Twice", "ChooseOptions", "Name",
       Failure{{"duplicates.xml", "'first'", "ChooseOptions"}}},
      // A parameter without ModbusOptions before the match stops the lookup by identifier only.
      {kMissingModbusOptions, By::Identifier, "Searched", "ModbusOptions", "Address",
       Failure{{"missing-modbusoptions.xml", "'before'", "ModbusOptions"}}},
      {kMissingModbusOptions, By::Identifier, "Nobody", "ModbusOptions", "Address",
       Failure{{"'before'"}}},
      {kMissingModbusOptions, By::Name, "searched", "ModbusOptions", "Address", "310"},
      {kMissingModbusOptions, By::Name, "after", "ModbusOptions", "Address", Failure{{"'after'"}}},
      {kMissingModbusOptions, By::Name, "before", "Properties", "WriteLevel", "true"},
      {kMissingModbusOptions, By::Name, "before", "ModbusOptions", "Address",
       Failure{{"'before'", "ModbusOptions"}}},
      // Parameters at any depth, inside groups and inside other parameters.
      {kNested, By::Identifier, "Nested", "Properties", "Min", "-1"},
      {kNested, By::Identifier, "Inside", "ModbusOptions", "Address", "330"},
      {kNested, By::Name, "inside", nullptr, "Type", "uint32"},
      // Only the first direct child with the tag counts.
      {kTwoProperties, By::Identifier, "Two", "Properties", "Min", "1"},
      {kTwoProperties, By::Identifier, "Two", "Properties", "WriteLevel", "true"},
      {kChildRules, By::Identifier, "First", "ModbusOptions", "Address", "300"},
      {kChildRules, By::Identifier, "Second", "ModbusOptions", "Address",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      {kChildRules, By::Identifier, "Wrapped", nullptr, "Type",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      {kChildRules, By::Name, "wrapped", "ModbusOptions", "Address",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      // Parameters without ModbusOptions after the match are never reached.
      {kChildRules, By::Identifier, "First", nullptr, "Name", "two"},
      // An empty text is a value; an absent attribute is none and never matches.
      {kEmptyAttributes, By::Identifier, "EmptyValues", "Properties", "Min", ""},
      {kEmptyAttributes, By::Identifier, "EmptyValues", nullptr, "Type", ""},
      {kEmptyAttributes, By::Name, "", "ModbusOptions", "ZandelName", "EmptyValues"},
      {kEmptyAttributes, By::Name, "bare", nullptr, "Type", none},
      {kEmptyAttributes, By::Name, "bare", "Properties", "Length", none},
      {kEmptyAttributes, By::Identifier, "", nullptr, "Name", none},
      {kEmptyAttributes, By::Identifier, "Quoted", "Properties", "WriteLevel",
       "it's \"on\"\ntwice"},
      // Files without parameters.
      {kEmptyRoot, By::Identifier, "Any", "ModbusOptions", "Address", none},
      {kEmptyRoot, By::Name, "Any", nullptr, "Type", none},
      {kNotes, By::Identifier, "note", nullptr, "date", none},
      // Files that cannot be used.
      {kNotWellFormed, By::Identifier, "Broken", "ModbusOptions", "Address",
       Failure{{"not-well-formed.xml", "not well-formed", "line 7, column 1"}}},
      {kNotWellFormed, By::Name, "broken", nullptr, "Type",
       Failure{{"not-well-formed.xml", "not well-formed"}}},
  };
  for (const LookupCase& c : cases) check(c);
}

// These rows use paths directly instead of written documents. The key "Any" plays no part, since
// the failure must come from the path: a missing file and a folder have to give different
// messages.
TEST(ParameterLookup, FailsWhereThePathHoldsNoFile) {
  const struct {
    std::string path;
    By by;
    Failure failure;
  } cases[] = {
      {fixture("no-such-file.xml"), By::Identifier, {{"no-such-file.xml", "cannot read"}}},
      {fixture("no-such-file.xml"), By::Name, {{"no-such-file.xml"}}},
      {fixture("."), By::Name, {{"is a folder, not a regular file"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    expectFailure([&] { lookup(c.path, c.by, "Any", nullptr, "Type"); }, c.failure);
  }
}

TEST(ParameterLookup, FullSizeFixtureAnswersTheDetectionParameters) {
  setDDlocation(fixture("Engine.RTA05_V2.03.00.xml"));
  EXPECT_EQ(getParameterAttributeZandel("MB_NATT_FLOAT0", "Properties", "Min"), "1.5");
  EXPECT_EQ(getParameterAttributeZandel("MB_NATT_FLOAT0", nullptr, "Type"), "float");
  EXPECT_EQ(getParameterAttributeZandel("MB_INFO_SERIALNUMBER", "Properties", "Length"), "16");
  // Goes from name to identifier: the parameter is matched by its Name, and ZandelName is then
  // read like any other attribute.
  EXPECT_EQ(getParameterAttribute("mb.cfg.parity", "ModbusOptions", "ZandelName"), "MB_CFG_PARITY");
  // This is the identifier that the older RTA file uses for the serial number. Here it matches
  // nothing and gives no value rather than an error.
  EXPECT_EQ(getParameterAttributeZandel("Serial Number", nullptr, "Type"), std::nullopt);
  // The lookups above leave the selection alone, and the path comes back as the same text that was
  // set.
  EXPECT_EQ(currentDDlocation(), fixture("Engine.RTA05_V2.03.00.xml"));
}

// Choose parameter "Unit" (options bar/0, psi without Value, empty Name/2, plus a second
// container), "Empty" with an empty container, "NoContainer" without one, and uint16 "Plain" with
// a container.
constexpr Document kChoose{
    "choose.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="plain" Type="uint16">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="290" ZandelName="Plain"/>
    <ChooseOptions>
      <ChooseOption Name="never" Value="9"/>
    </ChooseOptions>
  </DDEngineParameter>
  <DDEngineParameter Name="unit" Type="choose">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="Unit"/>
    <ChooseOptions>
      <ChooseOption Name="bar" Value="0"/>
      <ChooseOption Name="psi"/>
      <ChooseOption Name="" Value="2"/>
    </ChooseOptions>
    <ChooseOptions>
      <ChooseOption Name="second container" Value="7"/>
    </ChooseOptions>
  </DDEngineParameter>
  <DDEngineParameter Name="empty" Type="choose">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="310" ZandelName="Empty"/>
    <ChooseOptions/>
  </DDEngineParameter>
  <DDEngineParameter Name="nocontainer" Type="choose">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="320" ZandelName="NoContainer"/>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// A choose parameter without ModbusOptions before choose parameter "Unit".
constexpr Document kChooseMissingModbusOptions{
    "choose-missing-modbusoptions.xml",
    R"xml(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="plain" Type="uint16">
    <Properties WriteLevel="true"/>
  </DDEngineParameter>
  <DDEngineParameter Name="broken" Type="choose">
    <Properties WriteLevel="true"/>
    <ChooseOptions>
      <ChooseOption Name="a" Value="0"/>
    </ChooseOptions>
  </DDEngineParameter>
  <DDEngineParameter Name="unit" Type="choose">
    <Properties WriteLevel="true"/>
    <ModbusOptions Address="300" ZandelName="Unit"/>
    <ChooseOptions>
      <ChooseOption Name="bar" Value="0"/>
    </ChooseOptions>
  </DDEngineParameter>
</DDEngine>
)xml",
};

// One row for a choice list. The container is a string and not a nullable pointer as in
// LookupCase, because the options are always read from a named child element.
struct ChooseCase {
  Document document;
  By by;
  std::string key;
  std::string container;
  std::string attribute;
  // Absence has two levels here: the whole list can be missing, and an entry within a list can be.
  // An empty TextColumn is a third case, for a container without options.
  std::variant<std::optional<TextColumn>, Failure> expected;
};

// Shows that the type is tested before the rest. In kChooseMissingModbusOptions, 'plain' also
// lacks ModbusOptions but is a uint16 and is passed over, so the error names 'broken', the first
// choose parameter without it. Asked by name, the same file gives "0" for 'unit'. In kChoose,
// "Unit" lists three values with a gap for psi, and the 7 from its second container doesn't
// appear.
TEST(ChooseOptions, ListTheFirstContainerOfTheFirstChooseParameter) {
  const std::optional<TextColumn> noList = std::nullopt;
  const std::vector<ChooseCase> cases = {
      {kChoose, By::Identifier, "Unit", "ChooseOptions", "Name", TextColumn{"bar", "psi", ""}},
      {kChoose, By::Identifier, "Unit", "ChooseOptions", "Value",
       TextColumn{"0", std::nullopt, "2"}},
      {kChoose, By::Name, "unit", "ChooseOptions", "Name", TextColumn{"bar", "psi", ""}},
      {kChoose, By::Identifier, "Empty", "ChooseOptions", "Name", TextColumn{}},
      // Other types are passed over, even with a container: no value, not an empty list.
      {kChoose, By::Identifier, "Plain", "ChooseOptions", "Name", noList},
      {kChoose, By::Name, "plain", "ChooseOptions", "Name", noList},
      {kChoose, By::Identifier, "Nobody", "ChooseOptions", "Name", noList},
      {kChoose, By::Identifier, "NoContainer", "ChooseOptions", "Name",
       Failure{{"'nocontainer'", "ChooseOptions"}}},
      {kChoose, By::Identifier, "Unit", "Options", "Name", Failure{{"Options"}}},
      // Only "choose" parameters must carry ModbusOptions.
      {kChooseMissingModbusOptions, By::Identifier, "Unit", "ChooseOptions", "Name",
       Failure{{"'broken'", "ModbusOptions"}}},
      {kChooseMissingModbusOptions, By::Name, "unit", "ChooseOptions", "Value", TextColumn{"0"}},
      {kMissingModbusOptions, By::Identifier, "Searched", "ChooseOptions", "Name", noList},
      // The first direct ModbusOptions is the only one compared; "plain" is never reached.
      {kChildRules, By::Identifier, "First", "ChooseOptions", "Value", TextColumn{"0"}},
      {kChildRules, By::Identifier, "Second", "ChooseOptions", "Name",
       Failure{{"'wrapped'", "ModbusOptions"}}},
      {kNotWellFormed, By::Name, "broken", "ChooseOptions", "Name", Failure{{"not well-formed"}}},
  };
  for (const ChooseCase& c : cases) {
    SCOPED_TRACE(std::string(c.document.name) + " " + c.key + " " + c.container + "/@" +
                 c.attribute);
    const auto file = writtenOut(c.document);
    // Stands outside the lambda, unlike in lookup. The row with the malformed document therefore
    // also requires that selecting such a file succeeds and that the error comes from reading the
    // list; a DDError thrown here would escape expectFailure.
    setDDlocation(file.path());
    const auto run = [&] {
      return c.by == By::Identifier ? getChooseOptionsZandel(c.key, c.container, c.attribute)
                                    : getChooseOptions(c.key, c.container, c.attribute);
    };
    // Asks for the optional as a whole, so a row that expects no list takes this branch too and is
    // compared as a value.
    if (const auto* expected = std::get_if<std::optional<TextColumn>>(&c.expected)) {
      EXPECT_EQ(run(), *expected);
    } else {
      expectFailure(run, std::get<Failure>(c.expected));
    }
  }
}

}  // namespace
