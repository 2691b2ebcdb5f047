// Backup entries keep the kind of a value through JSON, floats JSON cannot hold included; the
// comparison used for restore previews matches values as the core's review does.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "session/JsonConvert.h"
#include "sensor/ValueCompare.h"

namespace Work {
namespace {

using Modbus::Registers;
using Modbus::RegisterValue;

// Each value goes through real JSON text, not just the in-memory object, since dump() writes an
// infinity as null and only the text form would show that loss. Variant equality also compares
// which alternative is held, so 2.0 coming back as the integer 2 fails here.
TEST(TaggedValues, EveryKindSurvivesTheTextForm) {
  // The edges matter: 4294967295 does not fit a signed 32-bit integer, 65535 is the largest
  // register, the trailing spaces must not be trimmed, and the empty string and the empty register
  // list must stay apart.
  const RegisterValue values[] = {std::int64_t{-7},
                                  std::int64_t{4294967295},
                                  2.0,
                                  -0.125,
                                  3.4028234663852886e38,
                                  std::numeric_limits<double>::infinity(),
                                  -std::numeric_limits<double>::infinity(),
                                  std::string("Tank 7  "),
                                  std::string(""),
                                  Registers{0, 1, 65535},
                                  Registers{}};
  for (const RegisterValue& value : values) {
    nlohmann::json entry;
    putTagged(entry, value);
    const RegisterValue back = takeTagged(nlohmann::json::parse(entry.dump()));
    EXPECT_EQ(back, value) << entry.dump();
  }
}

TEST(TaggedValues, NaNComesBackAsAFloatNaN) {
  nlohmann::json entry;
  putTagged(entry, std::numeric_limits<double>::quiet_NaN());
  const RegisterValue back = takeTagged(nlohmann::json::parse(entry.dump()));
  // NaN is unequal even to itself, so it cannot join the table above. The assertion comes first
  // because std::get throws when the variant holds another kind.
  ASSERT_TRUE(std::holds_alternative<double>(back));
  EXPECT_TRUE(std::isnan(std::get<double>(back)));
}

TEST(TaggedValues, DamagedEntriesAreRefused) {
  const char* entries[] = {
      R"({"kind": "integer", "value": 1.5})",    R"({"kind": "registers", "value": [70000]})",
      R"({"kind": "registers", "value": [-1]})", R"({"kind": "float", "value": "fast"})",
      R"({"kind": "colour", "value": 1})",       R"({"value": 1})",
  };
  // The parse is inside the expectation too, so an entry must be well-formed JSON for the
  // exception to come from takeTagged.
  for (const char* entry : entries)
    EXPECT_THROW(takeTagged(nlohmann::json::parse(entry)), std::exception) << entry;
}

// Restore lists and checks its changes with the core's comparison, the one LoadBackup uses.
TEST(SameValue, ComparesByValueAcrossNumberKinds) {
  using ClassDefinition::sameValue;
  struct Case {
    RegisterValue a, b;
    bool same;
  };
  const Case cases[] = {
      {std::int64_t{2}, 2.0, true},
      {std::int64_t{2}, 2.5, false},
      {std::int64_t{2}, std::string("2"), false},
      {std::string("ab"), std::string("ab"), true},
      {std::string("ab"), std::string("ab "), false},
      {Registers{1, 2}, Registers{1, 2}, true},
      {Registers{1, 2}, Registers{2, 1}, false},
      {Registers{2}, std::int64_t{2}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sameValue(c.a, c.b), c.same) << Modbus::toText(c.a) << " vs " << Modbus::toText(c.b);
    // The comparison must not depend on which side holds the integer and which the float.
    EXPECT_EQ(sameValue(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace Work
