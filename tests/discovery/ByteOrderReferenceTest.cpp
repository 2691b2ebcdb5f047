// The byte-order reference: which parameter of a description it is, and in which byte order a
// value read from it fits its limits. The detection, the working session and the move all take
// it from here.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "dd/XMLReadDD.h"
#include "discovery/ByteOrder.h"
#include "tests/support/InlineFile.h"

namespace {

using SupportFunctions::ByteOrderReference;

// One DDEngineParameter; `properties` are the attributes of its Properties element.
std::string parameter(const std::string& id, const std::string& type, const std::string& properties,
                      int address) {
  // The address also becomes the Name while `id` goes into ZandelName: address 300 with id
  // "Float0" gives Name "p300". Parameters in one document therefore need different addresses to
  // keep their Names apart.
  return "  <DDEngineParameter Name=\"p" + std::to_string(address) + "\" Type=\"" + type +
         "\">\n    <Properties " + properties + " WriteLevel=\"false\"/>\n    <ModbusOptions Address=\"" +
         std::to_string(address) + "\" ZandelName=\"" + id + "\"/>\n  </DDEngineParameter>\n";
}

// `parameters` is pasted in as it stands, after a serial number that takes address 200 and the
// Name "p200", so callers use other addresses. An empty string still gives a complete description,
// just one without a reference parameter.
std::string document(const std::string& parameters) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DDEngine>\n" +
         parameter("Serial Number", "string", "Length=\"16\"", 200) + parameters + "</DDEngine>\n";
}

TEST(ByteOrderReference, PickedAsTheDetectionPicksIt) {
  // The two ranges do not overlap, so the limits that come back show which of the two parameters
  // was picked, independently of the id.
  const std::string npxFloat0 = parameter("Float0", "float", "Min=\"0.4\" Max=\"0.6\"", 300);
  const std::string rtaFloat0 = parameter("MB_NATT_FLOAT0", "float", "Min=\"1.5\" Max=\"2.5\"", 310);
  struct Case {
    const char* what;
    std::string file;
    std::string parameters;
    std::optional<std::string> id;  // none: no reference
    // These stay 0 in the cases without a reference, where the loop moves on before comparing
    // them.
    double min = 0, max = 0;
  };
  // Several cases share the same parameters and differ only in the file name. With both parameters
  // present, V2.03.00 expects MB_NATT_FLOAT0 and V2.01.00 expects Float0, so the name has to reach
  // the code under test unchanged.
  const Case cases[] = {
      {"no Float0 at all", "Engine.NPX-K4_V15.00.00.xml", "", std::nullopt},
      {"Float0 without Min", "Engine.NPX-K4_V15.00.00.xml",
       parameter("Float0", "float", "Max=\"0.6\"", 300), std::nullopt},
      {"Float0 without Max", "Engine.NPX-K4_V15.00.00.xml",
       parameter("Float0", "float", "Min=\"0.4\"", 300), std::nullopt},
      {"a Min that is no number", "Engine.NPX-K4_V15.00.00.xml",
       parameter("Float0", "float", "Min=\"low\" Max=\"0.6\"", 300), std::nullopt},
      {"a NaN limit, which no value fits", "Engine.NPX-K4_V15.00.00.xml",
       parameter("Float0", "float", "Min=\"nan\" Max=\"0.6\"", 300), std::nullopt},
      {"a Float0 that is no float", "Engine.NPX-K4_V15.00.00.xml",
       parameter("Float0", "uint16", "Min=\"0\" Max=\"9\"", 300), std::nullopt},
      {"the NPX family's Float0", "Engine.NPX-K4_V15.00.00.xml", npxFloat0 + rtaFloat0,
       "Float0", 0.4, 0.6},
      {"RTA V2.03.00 reads MB_NATT_FLOAT0 first", "Engine.RTA05_V2.03.00.xml",
       npxFloat0 + rtaFloat0, "MB_NATT_FLOAT0", 1.5, 2.5},
      {"older RTA firmware reads Float0", "Engine.RTA05_V2.01.00.xml", npxFloat0 + rtaFloat0,
       "Float0", 0.4, 0.6},
      {"the family's Float0 without limits: the other catalogue's", "Engine.RTA05_V2.03.00.xml",
       npxFloat0 + parameter("MB_NATT_FLOAT0", "float", "Min=\"1.5\"", 310), "Float0", 0.4, 0.6},
      {"a file named otherwise: NPX's, then RTA's", "sensor-7.xml", rtaFloat0, "MB_NATT_FLOAT0",
       1.5, 2.5},
      {"limits with blanks around them", "sensor-7.xml",
       parameter("Float0", "float", "Min=\" -1 \" Max=\"1e3\"", 300), "Float0", -1, 1000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const testsupport::InlineFile file(document(c.parameters), c.file);
    const auto reference =
        SupportFunctions::referenceOf(XMLReadDD::Description::open(file.path()));
    // Both sides must agree before either is dereferenced: past the next line, a reference that is
    // present means `c.id` is set too. A mismatch ends the whole test, not just this case.
    ASSERT_EQ(reference.has_value(), c.id.has_value());
    if (!reference) continue;
    EXPECT_EQ(reference->id, *c.id);
    // Exact comparison works only while the limit is kept as a double: 0.4 rounded to float and
    // widened again would no longer equal the literal 0.4.
    EXPECT_EQ(reference->min, c.min);
    EXPECT_EQ(reference->max, c.max);
  }
}

TEST(ByteOrderReference, LimitsSayWhatIsWrong) {
  // One parameter covers two of the failures, a Min that is present but not numeric and a Max that
  // is absent; the third asks for an id the document does not contain.
  const testsupport::InlineFile file(
      document(parameter("Float0", "float", "Min=\"low\"", 300)), "Engine.NPX-K4_V15.00.00.xml");
  const auto dd = XMLReadDD::Description::open(file.path());
  using Limit = std::variant<double, std::string>;
  EXPECT_EQ(SupportFunctions::referenceLimit(dd, "Float0", "Min"),
            Limit(std::string("Min \"low\" of \"Float0\" is not a number")));
  EXPECT_EQ(SupportFunctions::referenceLimit(dd, "Float0", "Max"),
            Limit(std::string("parameter \"Float0\" has no Max")));
  EXPECT_EQ(SupportFunctions::referenceLimit(dd, "MB_NATT_FLOAT0", "Min"),
            Limit(std::string("no parameter \"MB_NATT_FLOAT0\"")));
}

// The two registers that decode, in byte order `order`, to `value`: the four arrangements of the
// float's bytes tried until one does.
Modbus::Registers registersIn(int order, float value) {
  // For 1.0f the bits are 0x3F800000, so `high` is 0x3F80 and `low` is 0x0000.
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto high = static_cast<std::uint16_t>(bits >> 16);
  const auto low = static_cast<std::uint16_t>(bits & 0xFFFF);
  // The shift is done in int, so the cast is needed to drop the bits above 16: 0x3F80 becomes
  // 0x3F8000, is cut to 0x8000 and, joined with 0x3F, gives 0x803F.
  const auto swapped = [](std::uint16_t r) { return static_cast<std::uint16_t>((r << 8) | (r >> 8)); };
  const Modbus::Registers arrangements[] = {
      {high, low}, {low, high}, {swapped(high), swapped(low)}, {swapped(low), swapped(high)}};
  for (const auto& registers : arrangements) {
    const auto decoded = Modbus::decodeRead("float", registers, order);
    // The float widens to double without loss, so equality is exact. A NaN `value` never compares
    // equal and would end in the failure below.
    if (const double* number = std::get_if<double>(&decoded); number && *number == value)
      return registers;
  }
  // This records a failure but does not stop the test; the caller carries on with an empty
  // register list.
  ADD_FAILURE() << "no arrangement decodes to " << value << " in order " << order;
  return {};
}

TEST(ByteOrderReference, FitsInTheOrderTheSensorSendsIn) {
  // The range is narrow enough that only one order can fit: any other arrangement of the bytes of
  // 1.0f, such as 0x00003F80 or 0x803F0000, is a number very close to zero.
  const ByteOrderReference density{"Float0", 0.9, 1.1};
  for (int order = 0; order <= 3; ++order) {
    SCOPED_TRACE(order);
    const auto fit = SupportFunctions::fitInEveryOrder(registersIn(order, 1.0f), density);
    // The size is asserted first because the lines below index `values` by the order.
    ASSERT_EQ(fit.values.size(), 4u);
    EXPECT_EQ(fit.fitting, std::optional<int>(order));
    ASSERT_TRUE(fit.values[static_cast<std::size_t>(order)]);
    EXPECT_EQ(*fit.values[static_cast<std::size_t>(order)], 1.0);
  }
  // Outside the limits in every order: none fits, and each order's value is still told.
  const auto none = SupportFunctions::fitInEveryOrder(registersIn(2, 1.0f), {"Float0", 5, 6});
  EXPECT_EQ(none.fitting, std::nullopt);
  ASSERT_EQ(none.values.size(), 4u);
  for (const auto& value : none.values) EXPECT_TRUE(value.has_value());
  // Zero decodes alike in every order: the first order wins.
  EXPECT_EQ(SupportFunctions::fitInEveryOrder({0, 0}, {"Float0", -1, 1}).fitting,
            std::optional<int>(0));
  // NaN in every order fits no limits, however wide.
  const ByteOrderReference everything{"Float0", -std::numeric_limits<double>::infinity(),
                                      std::numeric_limits<double>::infinity()};
  // All four bytes are equal, so swapping them changes nothing and each order reads the same NaN.
  const auto nan = SupportFunctions::fitInEveryOrder({0xFFFF, 0xFFFF}, everything);
  EXPECT_EQ(nan.fitting, std::nullopt);
  // Order 3 would give 1.0, but order 0 already gives a tiny finite number, and infinite limits
  // cannot tell the two apart.
  EXPECT_EQ(SupportFunctions::fitInEveryOrder(registersIn(3, 1.0f), everything).fitting,
            std::optional<int>(0))
      << "the first order whose value is a number in range";
}

// 1.5 and 2.5 have exact binary forms, so these cases land precisely on the bounds. NaN has its
// own case because each ordered comparison with it is false: a check phrased as "neither below nor
// above" would let it through.
TEST(ByteOrderReference, BothLimitsBelongToTheRange) {
  const struct {
    double value;
    bool within;
  } cases[] = {{1.5, true}, {2.5, true}, {2.0, true}, {1.4999, false}, {2.5001, false},
               {std::nan(""), false}, {-std::numeric_limits<double>::infinity(), false}};
  for (const auto& c : cases)
    EXPECT_EQ(SupportFunctions::withinLimits(c.value, 1.5, 2.5), c.within) << c.value;
}

}  // namespace
