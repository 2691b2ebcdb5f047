// ReadMB, WriteMB and Connect against the virtual sensor: which requests reach the line for
// each ladder step, and what the caller gets.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimHarness.h"
#include "tests/support/InlineFile.h"
#include "tests/support/SmallDocuments.h"

namespace {

using namespace SensorTests;
using Modbus::RegisterValue;

struct Expected {
  int address;
  int count;
};

std::vector<Expected> readsOf(const SimSensor& harness) {
  std::vector<Expected> seen;
  for (const auto& request : harness.requests(3)) seen.push_back({request.address, request.count});
  return seen;
}

void expectReads(const SimSensor& harness, const std::vector<Expected>& expected,
                 const std::string& what) {
  const auto seen = readsOf(harness);
  ASSERT_EQ(seen.size(), expected.size()) << what;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].address, expected[i].address) << what << " request " << i;
    EXPECT_EQ(seen[i].count, expected[i].count) << what << " request " << i;
  }
}

struct ReadCase {
  const char* identifier;
  std::vector<Expected> requests;
};

TEST(ReadMB, AnsweringSensorIsReadOnceWithTheFirstUsableCount) {
  SimSensor harness(simConfig(kLadder));
  const ReadCase cases[] = {
      {"MB_TEXT_BOTH", {{300, 6}}},    // Size 12 before Length 8
      {"MB_TEXT_LENGTH", {{310, 3}}},  // no Size: Length without a request for Size
      {"MB_TEXT_NONE", {{320, 1}}},    // neither: count 1
      {"MB_PLAIN", {{330, 1}}},        // no Type: one plain register; blanks around the address
      {"MB_BY_NAME", {{340, 1}}},      // a Name, not an identifier
      {"MB_TWIN", {{350, 1}}},         // identifier with a bad address: the parameter of that Name
      {"MB_FLOAT", {{370, 2}}},
  };
  for (const ReadCase& c : cases) {
    harness.sim.clearRequests();
    EXPECT_NO_THROW(harness.sensor.ReadMB(c.identifier)) << c.identifier;
    expectReads(harness, c.requests, c.identifier);
  }
}

TEST(ReadMB, ValuesHaveTheKindOfTheDataType) {
  SimSensor harness(simConfig(kLadder));
  harness.sim.setRegisters(300, textRegisters("ABCDEFGHIJKL", 6));
  harness.sim.setRegisters(330, {1234});
  harness.sim.setRegisters(370, {0x3FC0, 0x0000});  // 1.5 in order 0

  EXPECT_EQ(harness.sensor.ReadMB("MB_TEXT_BOTH"), RegisterValue{std::string("ABCDEFGHIJKL")});
  EXPECT_EQ(harness.sensor.ReadMB("MB_PLAIN"), RegisterValue{std::int64_t{1234}});
  EXPECT_EQ(harness.sensor.ReadMB("MB_FLOAT"), RegisterValue{1.5});
}

TEST(ReadMB, FailingSensorGetsEveryAttemptOfTheLadder) {
  Sim::Config config = simConfig(kLadder);
  config.fault = Sim::Fault::ExceptionAnswer;
  SimSensor harness(config);
  const ReadCase cases[] = {
      {"MB_TEXT_BOTH", {{300, 6}, {300, 4}, {300, 1}}},
      {"MB_TEXT_LENGTH", {{310, 3}, {310, 1}}},  // Size has no value: no request
      {"MB_FLOAT", {{370, 2}, {370, 2}, {370, 2}}},
      // By identifier: the address does not convert, so nothing is sent; then by name.
      {"MB_TWIN", {{350, 1}, {350, 1}, {350, 1}}},
      {"NO_SUCH_PARAMETER", {}},
  };
  for (const ReadCase& c : cases) {
    harness.sim.clearRequests();
    EXPECT_ANY_THROW(harness.sensor.ReadMB(c.identifier)) << c.identifier;
    expectReads(harness, c.requests, c.identifier);
  }
}

TEST(ReadMB, SilentSensorFailsAfterThreeRequests) {
  Sim::Config config = simConfig(kLadder);
  config.fault = Sim::Fault::Silent;
  SimSensor harness(config, {}, kNoAnswerTimeout);
  // Only the last failure reaches the caller: no parameter has the Name "MB_FLOAT"; it keeps the
  // line's failure as its cause.
  try {
    harness.sensor.ReadMB("MB_FLOAT");
    ADD_FAILURE() << "a silent sensor gave a value";
  } catch (const ClassDefinition::ParameterError& failure) {
    ASSERT_TRUE(failure.lineCause().has_value()) << failure.what();
    EXPECT_EQ(failure.lineCause()->kind(), Modbus::LinkError::Kind::Timeout);
  }
  expectReads(harness, {{370, 2}, {370, 2}, {370, 2}}, "MB_FLOAT");
}

TEST(ReadMB, LookupFailureByIdentifierFallsBackToTheName) {
  // A parameter without ModbusOptions stands first: every lookup by identifier fails there.
  const testsupport::InlineFile description(testsupport::kMissingModbusOptionsXml,
                                            "missing-modbusoptions.xml");
  SimSensor harness(simConfig(description.path()));
  harness.sim.setRegisters(310, {0x3F80, 0x0000});  // 1.0 in order 0
  EXPECT_EQ(harness.sensor.ReadMB("searched"), RegisterValue{1.0});
  expectReads(harness, {{310, 2}}, "by name");

  harness.sim.clearRequests();
  EXPECT_THROW(harness.sensor.ReadMB("Searched"), ClassDefinition::ParameterError)
      << "the identifier is no Name";
  EXPECT_TRUE(harness.sim.requests().empty());
}

TEST(ParameterAccess, UnreadableDescriptionFailsWithoutTraffic) {
  SimSensor harness(simConfig(kLadder), kOwnFixtures + "/no-such-description.xml");
  EXPECT_ANY_THROW(harness.sensor.ReadMB("MB_PLAIN"));
  EXPECT_ANY_THROW(harness.sensor.WriteMB("MB_PLAIN", std::int64_t{1}));
  const Outcome connect = outcomeOf([&] { harness.sensor.Connect(); });
  EXPECT_TRUE(connect.failed);
  EXPECT_TRUE(connect.lines.empty());
  EXPECT_EQ(harness.sensor.Device.get(), "unknown");
  EXPECT_TRUE(harness.sim.requests().empty());
}

TEST(WriteMB, WritesWithTheLengthAsCount) {
  SimSensor harness(simConfig(kLadder));
  harness.sensor.WriteMB("MB_TEXT_LENGTH", std::string("abcdef"));
  const auto writes = harness.requests(16);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 310);
  EXPECT_EQ(writes[0].count, 3);
  EXPECT_EQ(harness.sim.registers(310, 3), textRegisters("abcdef", 3));
}

TEST(WriteMB, WithoutLengthTheWriteUsesCountZero) {
  // Attempt 1 fails at the missing count; attempt 2 writes the plain register with count 0,
  // which a single register ignores.
  SimSensor harness(simConfig(kLadder));
  harness.sensor.WriteMB("MB_PLAIN", std::int64_t{4321});
  const auto writes = harness.requests(16);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].address, 330);
  EXPECT_EQ(writes[0].count, 1);
  EXPECT_EQ(harness.sim.registers(330, 1), std::vector<std::uint16_t>{4321});
}

TEST(WriteMB, FailedWriteIsNeverSentAgain) {
  Sim::Config config = simConfig(kLadder);
  config.fault = Sim::Fault::ExceptionAnswer;
  SimSensor harness(config);

  // Length 2, then 0: a single register ignores the count, so the second attempt would send the
  // same request again; it is not made.
  EXPECT_THROW(harness.sensor.WriteMB("MB_U16_LENGTH", std::int64_t{3}), Modbus::LinkError);
  EXPECT_EQ(harness.writesTo(360).size(), 1u);

  // No resolution by name for writes.
  EXPECT_THROW(harness.sensor.WriteMB("MB_BY_NAME", std::int64_t{3}),
               ClassDefinition::ParameterError);
  EXPECT_TRUE(harness.writesTo(340).empty());

  // No Length: attempt 1 fails at the count without a request, attempt 2 sends once.
  EXPECT_THROW(harness.sensor.WriteMB("MB_OTHER_IDENTIFIER", std::int64_t{3}), Modbus::LinkError);
  EXPECT_EQ(harness.writesTo(340).size(), 1u);

  // A text with neither count has no registers to write to: nothing is sent.
  EXPECT_ANY_THROW(harness.sensor.WriteMB("MB_TEXT_NONE", std::string("x")));
  EXPECT_TRUE(harness.writesTo(320).empty());
  EXPECT_TRUE(harness.requests(3).empty());
}

TEST(WriteMB, IdentifierMissingFromTheDescriptionSendsNothing) {
  SimSensor harness(simConfig(kLadder));
  EXPECT_THROW(harness.sensor.WriteMB("NO_SUCH_PARAMETER", std::int64_t{1}),
               ClassDefinition::ParameterError);
  EXPECT_TRUE(harness.sim.requests().empty());
}

struct ConnectCase {
  const char* what;
  std::string description;
  int serialAddress;
  int serialRegisters;
  const char* device;
};

TEST(Connect, ProbesTheFamilyAndReadsTheSerialNumber) {
  const ConnectCase cases[] = {
      {"RTA description", kRta, 1001, 8, "RTA"},
      {"NPX description", kNpx, 201, 8, "NPX"},
      {"RTA serial number with a bad address", kBadRtaSerial, 201, 5, "NPX"},
  };
  for (const ConnectCase& c : cases) {
    SimSensor harness(simConfig(c.description));
    const auto serial = textRegisters("SN-4711", static_cast<std::size_t>(c.serialRegisters));
    harness.sim.setRegisters(c.serialAddress, serial);
    harness.sim.clearRequests();

    const auto lines = linesOf([&] { harness.sensor.Connect(); });
    const std::string padded =
        std::string("SN-4711").append(static_cast<std::size_t>(c.serialRegisters) * 2 - 7, ' ');
    EXPECT_EQ(lines, std::vector<std::string>{"Sensor connected: " + padded}) << c.what;
    EXPECT_EQ(harness.sensor.Device.get(), c.device) << c.what;
    expectReads(harness, {{c.serialAddress, c.serialRegisters}}, c.what);
  }
}

TEST(Connect, FailedReadIsReportedAsALine) {
  {
    Sim::Config config = simConfig(kRta);
    config.fault = Sim::Fault::ExceptionAnswer;
    SimSensor harness(config);
    EXPECT_EQ(linesOf([&] { harness.sensor.Connect(); }),
              std::vector<std::string>{"Error - sensor not connected"});
    EXPECT_EQ(harness.sensor.Device.get(), "RTA");
    EXPECT_EQ(harness.requests(3).size(), 1u) << "one read, no further attempts";
  }
  {
    // Neither serial-number parameter: NPX is assumed and nothing can be read.
    SimSensor harness(simConfig(kLadder));
    EXPECT_EQ(linesOf([&] { harness.sensor.Connect(); }),
              std::vector<std::string>{"Error - sensor not connected"});
    EXPECT_EQ(harness.sensor.Device.get(), "NPX");
    EXPECT_TRUE(harness.sim.requests().empty());
  }
}

}  // namespace
