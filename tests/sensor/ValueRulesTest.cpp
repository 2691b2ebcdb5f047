// The checks every value passes before a restore or a front end's write sends it, and the
// judgement whether a write took.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "sensor/ValueRules.h"

namespace ClassDefinition {
namespace {

using Modbus::Registers;
using Modbus::RegisterValue;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds a recipe from the four fields the tests vary and leaves the rest at their defaults. A
// null pointer means that the description does not give the field, which is not the same as an
// empty text.
ParameterRecipe traits(const char* type, const char* length = nullptr, const char* min = nullptr,
                       const char* max = nullptr) {
  // The null check has to come first, because a std::string must not be built from a null pointer.
  const auto text = [](const char* t) { return t ? std::optional<std::string>(t) : std::nullopt; };
  ParameterRecipe parameter;
  parameter.type = text(type);
  parameter.length = text(length);
  parameter.min = text(min);
  parameter.max = text(max);
  return parameter;
}

struct Case {
  ParameterRecipe parameter;
  RegisterValue value;
  const char* problem;  // nullptr: accepted
};

TEST(ValueCheck, TypeAndLimitsBeforeAnythingIsWritten) {
  // Length counts characters and a register holds two, so 15 still means 8 registers and a text of
  // 16 characters passes. Float limits are judged at a float's precision: 0.14f is about
  // 0.1400000006 as a double and 0.12f about 0.1199999973, both just outside the decimal limits,
  // yet they are the nearest floats to 0.14 and 0.12 and must pass. NaN passes without limits but
  // is refused once a Min or Max is given, since it cannot be ordered against one.
  const Case cases[] = {
      // One plain register: what it reads back as.
      {traits("uint16"), std::int64_t{65535}, nullptr},
      {traits("uint16"), std::int64_t{-5}, "outside 0 to 65535"},
      {traits("uint16"), std::int64_t{70000}, "outside 0 to 65535"},
      {traits(nullptr), 7.0, nullptr},
      {traits("choose"), 7.5, "not a whole number"},
      {traits("choose"), std::string("7"), "not a whole number"},
      {traits("rawdata"), Registers{1, 2}, "register list cannot be written"},
      {traits("uint16", nullptr, "1", "3"), std::int64_t{4}, "above the description's Max 3"},
      {traits("uint16", nullptr, "1", "3"), std::int64_t{0}, "below the description's Min 1"},
      {traits("uint16", nullptr, "one", "three"), std::int64_t{9}, nullptr},  // no number: unused
      // 32-bit whole numbers.
      {traits("int32"), std::int64_t{-2147483648}, nullptr},
      {traits("int32"), std::int64_t{2147483648}, "outside -2147483648 to 2147483647"},
      {traits("uint32"), std::int64_t{4294967295}, nullptr},
      {traits("uint32"), std::int64_t{-1}, "outside 0 to 4294967295"},
      {traits("uint32"), 1e300, "outside 0 to 4294967295"},
      {traits("uint32"), 2.5, "not a whole number"},  // never cut to 2
      {traits("uint32", nullptr, "0", "99999999"), std::int64_t{100000000}, "above"},
      // Floats.
      {traits("float"), 1e39, "too large for a 32-bit float"},
      {traits("float"), std::int64_t{3}, nullptr},
      {traits("float"), std::string("3"), "not a number"},
      {traits("float"), kNaN, nullptr},
      {traits("float"), -kInf, nullptr},
      {traits("float", nullptr, "0", "2"), kNaN, "NaN and infinities"},
      {traits("float", nullptr, nullptr, "2"), kInf, "NaN and infinities"},
      {traits("float", nullptr, "0.12", "0.14"), static_cast<double>(0.14f), nullptr},
      {traits("float", nullptr, "0.12", "0.14"), static_cast<double>(0.12f), nullptr},
      {traits("float", nullptr, "0.12", "0.14"), 0.15, "above the description's Max 0.14"},
      {traits("float", nullptr, "-1e300", "1e300"), 5.0, nullptr},  // limits beyond a float
      // Texts: at most the registers Length gives, two characters each.
      {traits("string", "16"), std::string(16, 'x'), nullptr},
      {traits("string", "16"), std::string(17, 'x'), "longer than 16 characters"},
      {traits("string", "15"), std::string(16, 'x'), nullptr},  // 8 registers all the same
      {traits("string", "16"), std::int64_t{5}, "not a text"},
      {traits("string", "1e300"), std::string("x"), "gives no register count"},
      {traits("string", "300"), std::string("x"), "gives no register count"},
      {traits("string"), std::string("x"), "Length (none)"},
  };
  for (const Case& c : cases) {
    const auto problem = valueProblem(c.parameter, c.value);
    const std::string what = c.parameter.type.value_or("(no type)") + " " + Modbus::toText(c.value);
    // GoogleTest evaluates the streamed text only when the check fails, so *problem is read here
    // only if there is one.
    if (c.problem == nullptr) {
      EXPECT_FALSE(problem) << what << ": " << *problem;
    } else {
      // ASSERT leaves the test at once, because the next check reads *problem and would have
      // nothing to read.
      ASSERT_TRUE(problem) << what;
      EXPECT_NE(problem->find(c.problem), std::string::npos) << what << ": " << *problem;
    }
  }
}

// parseValueFor turns typed text into a value of the parameter's kind and holds it to the same
// limits as valueProblem. Numbers may have a leading blank and a single plus sign; a text keeps
// its blanks, as they are part of it.
TEST(ValueCheck, TypedValuesFollowTheNumberRulesAndTheSameChecks) {
  EXPECT_EQ(parseValueFor(traits("uint16"), " 5"), RegisterValue{std::int64_t{5}});
  EXPECT_EQ(parseValueFor(traits("uint16"), "+5"), RegisterValue{std::int64_t{5}});
  // 1e-50 is below the smallest 32-bit float but is still accepted here as a double; the loss only
  // shows when writeTook compares the value read back.
  EXPECT_EQ(parseValueFor(traits("float"), "1e-50"), RegisterValue{1e-50});
  EXPECT_TRUE(std::isinf(std::get<double>(parseValueFor(traits("float"), "-inf"))));
  EXPECT_EQ(parseValueFor(traits("string", "8"), " padded "),
            RegisterValue{std::string(" padded ")});

  struct Refused {
    ParameterRecipe parameter;
    const char* text;
    const char* expected;
  };
  const Refused refused[] = {
      {traits("uint16"), "-5", "outside 0 to 65535"},
      {traits("uint16"), "+-5", "not a whole number"},
      {traits("float"), "fast", "not a number"},
      {traits("float", nullptr, "0", "2"), "nan", "NaN and infinities"},
      {traits("float", nullptr, "0", "2"), "2.5", "above the description's Max 2"},
      {traits("string", "1e300"), "x", "gives no register count"},
  };
  for (const Refused& r : refused) {
    try {
      (void)parseValueFor(r.parameter, r.text);
      ADD_FAILURE() << r.text << " accepted";
    } catch (const std::invalid_argument& e) {
      // The message has to give the reason, repeat the typed text in double quotes and say that it
      // does not fit.
      EXPECT_NE(std::string(e.what()).find(r.expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(std::string("\"") + r.text + "\""), std::string::npos)
          << e.what();
      EXPECT_NE(std::string(e.what()).find("does not fit"), std::string::npos) << e.what();
    }
  }
}

TEST(WriteTook, ReadBackComparedWithWhatTheSensorShouldHold) {
  struct TookCase {
    ParameterRecipe parameter;
    RegisterValue written;
    RegisterValue readBack;
    bool took;
  };
  // A write took if the sensor returns what the type can hold of the written value: 0.1 comes back
  // as about 0.1000000015, which is 0.1 rounded to a float, and counts as taken. Rounding that
  // destroys the value does not: 1e-50 becomes 0 and 1e-40 keeps only a few digits. The smallest
  // denormal passes because it is exactly a float. Short texts return padded, so Helium in 8
  // characters comes back with two blanks.
  const TookCase cases[] = {
      {traits("float"), 0.1, static_cast<double>(0.1f), true},  // a float's own rounding
      {traits("float"), std::int64_t{3}, 3.0, true},
      {traits("float"), 1e-50, 0.0, false},                          // held as 0: lost
      {traits("float"), 1e-40, static_cast<double>(1e-40f), false},  // a denormal's few digits
      {traits("float"), static_cast<double>(std::numeric_limits<float>::denorm_min()),
       static_cast<double>(std::numeric_limits<float>::denorm_min()), true},  // exactly held
      {traits("float"), 0.0, 0.0, true},
      {traits("float"), kNaN, kNaN, true},
      {traits("float"), -kInf, -kInf, true},
      {traits("float"), 2.5, 1.5, false},  // ignored
      {traits("string", "8"), std::string("Helium"), std::string("Helium  "), true},
      {traits("string", "8"), std::string("Helium"), std::string("Nitrogen"), false},
      {traits("uint16"), std::int64_t{4}, std::int64_t{4}, true},
      {traits("uint16"), std::int64_t{4}, std::int64_t{9}, false},
      {traits("uint16"), std::int64_t{4}, std::string("4"), false},
  };
  for (const TookCase& c : cases) {
    EXPECT_EQ(writeTook(c.parameter, c.written, c.readBack), c.took)
        << Modbus::toText(c.written) << " read back as " << Modbus::toText(c.readBack);
  }
}

}  // namespace
}  // namespace ClassDefinition
