// Batched reads against the virtual sensor: the same values, bit for bit, as reading one
// parameter at a time, in far fewer requests; and where the description or the sensor does not
// allow a run, ReadMB's own requests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "SimHarness.h"
#include "dd/XMLReadDD.h"
#include "sensor/BatchRead.h"

namespace {

using namespace SensorTests;
using ClassDefinition::ParameterReadError;
using ClassDefinition::ParameterValues;
using ClassDefinition::ReadMode;
using Modbus::RegisterValue;
using XMLReadDD::Description;

// Equal kinds and equal bits: 0.0 and -0.0 differ, NaNs with other payloads differ.
bool sameBits(const RegisterValue& a, const RegisterValue& b) {
  if (a.index() != b.index()) return false;
  if (const double* x = std::get_if<double>(&a)) {
    return std::bit_cast<std::uint64_t>(*x) == std::bit_cast<std::uint64_t>(std::get<double>(b));
  }
  return a == b;
}

ParameterValues readAll(SimSensor& harness, ReadMode mode, std::vector<bool> wanted = {}) {
  const Description dd = Description::open(harness.sensor.DDLocation.get());
  const XMLReadDD::TextColumn ids = dd.getAllZandelname();
  if (wanted.empty()) wanted.assign(ids.size(), true);
  return ClassDefinition::readParameters(harness.sensor, dd, ids, wanted, mode, {});
}

std::size_t readRequests(const SimSensor& harness) {
  return harness.requests(3).size();
}

// Fills every register from `first` to `last` with noise: texts with any byte, floats with NaN
// payloads and denormals, whole numbers of every size.
void fillWithNoise(Sim::VirtualSensor& sim, int first, int last, unsigned seed) {
  std::mt19937 noise(seed);
  std::vector<std::uint16_t> registers;
  for (int a = first; a <= last; ++a) registers.push_back(static_cast<std::uint16_t>(noise()));
  sim.setRegisters(first, registers);
}

// A description written for one test, removed with the object.
class InlineDescription {
 public:
  explicit InlineDescription(const std::string& parameters) {
    static int serial = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("kvs-batch-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".xml");
    std::ofstream(path_) << "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DDEngine>\n"
                         << parameters << "</DDEngine>\n";
  }
  ~InlineDescription() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

std::string parameter(const std::string& id, const std::string& type, const std::string& address,
                      const std::string& properties = "") {
  const std::string typeAttribute = type.empty() ? "" : " Type=\"" + type + "\"";
  return "  <DDEngineParameter Name=\"" + id + ".name\"" + typeAttribute + ">\n    <Properties " +
         properties + " WriteLevel=\"true\"/>\n    <ModbusOptions Address=\"" + address +
         "\" ZandelName=\"" + id + "\"/>\n  </DDEngineParameter>\n";
}

// ---- same values as one by one ---------------------------------------------------------------

class SameValues : public ::testing::TestWithParam<std::tuple<std::string, int>> {};

TEST_P(SameValues, AsReadingOneByOneInFarFewerRequests) {
  const auto& [description, order] = GetParam();
  Sim::Config config = simConfig(description);
  config.byteorder = order;
  SimSensor harness(config);
  harness.sensor.ByteOrder = order;

  for (const bool noisy : {false, true}) {
    if (noisy) fillWithNoise(harness.sim, 0, 3200, 1000u + static_cast<unsigned>(order));
    harness.sim.clearRequests();
    const ParameterValues single = readAll(harness, ReadMode::PerParameter);
    const std::size_t singleRequests = readRequests(harness);
    harness.sim.clearRequests();
    const ParameterValues batched = readAll(harness, ReadMode::Batched);
    const std::size_t batchedRequests = readRequests(harness);

    ASSERT_EQ(single.size(), batched.size());
    for (std::size_t i = 0; i < single.size(); ++i) {
      ASSERT_TRUE(single[i] && batched[i]) << "position " << i;
      EXPECT_TRUE(sameBits(*single[i], *batched[i]))
          << (noisy ? "noise, " : "") << "position " << i << ": " << Modbus::toText(*single[i])
          << " one by one, " << Modbus::toText(*batched[i]) << " batched";
    }
    EXPECT_EQ(singleRequests, single.size());
    EXPECT_LT(batchedRequests * 4, singleRequests);
    for (const auto& request : harness.requests(3)) EXPECT_LE(request.count, 125);
  }
}

INSTANTIATE_TEST_SUITE_P(BothFamiliesEveryByteOrder, SameValues,
                         ::testing::Combine(::testing::Values(kNpx, kRta),
                                            ::testing::Values(0, 1, 2, 3)));

// ---- what goes into one request --------------------------------------------------------------

struct Span {
  long address;
  long count;
  std::vector<std::size_t> positions;
  bool operator==(const Span&) const = default;
};

std::vector<Span> runsOf(const ClassDefinition::ReadPlan& plan) {
  std::vector<Span> runs;
  for (const auto& run : plan.runs) runs.push_back({run.address, run.count, run.positions});
  return runs;
}

TEST(ReadPlan, RunsOfAdjacentRegistersUpToOneRequest) {
  InlineDescription dd(
      parameter("A", "float", "100") +                      // 100..101
      parameter("B", "uint16", "102") +                     // adjacent: joins
      parameter("C", "string", "103", "Length=\"8\"") +     // 103..106
      parameter("GAP", "uint16", "108") +                   // 107 is no parameter's
      parameter("OVER", "uint16", "108") +                  // same register: joins
      parameter("BIG", "rawdata", "109", "Size=\"240\"") +  // 120 registers: 109..228
      parameter("NEXT", "uint16", "229") +                  // would make 122: joins
      parameter("FULL", "string", "230", "Length=\"8\"") +  // 126: a new run
      parameter("LOW", "int32", "50") +                     // address order, not list
      parameter("EDGE0", "uint16", "65534") +               // the last registers:
      parameter("EDGE", "uint32", "65535"));                // no request passes 65535
  const Description description = Description::open(dd.path());
  const auto ids = description.getAllZandelname();
  const auto plan = ClassDefinition::planReads(
      description, ids, std::vector<bool>(ids.size(), true), Modbus::ByteOrderValue{0});
  EXPECT_EQ(runsOf(plan), (std::vector<Span>{{50, 2, {8}},
                                             {100, 7, {0, 1, 2}},
                                             {108, 122, {3, 4, 5, 6}},
                                             {230, 4, {7}},
                                             {65534, 1, {9}},
                                             {65535, 2, {10}}}));
  EXPECT_TRUE(plan.oneByOne.empty());
}

TEST(ReadPlan, CountsFollowTheLadderAndOddOnesAreLeftToReadMB) {
  InlineDescription dd(
      parameter("SIZE0", "string", "10", "Size=\"0\" Length=\"6\"") +  // Size makes no request
      parameter("SIZE_BAD", "rawdata", "20", "Size=\"4.0\" Length=\"4\"") +
      parameter("NONE", "string", "30") +                                   // count 1
      parameter("HUGE", "string", "40", "Size=\"1e300\" Length=\"300\"") +  // neither fits: 1
      parameter("NO_TYPE", "", " 50 ") +                                    // blanks allowed
      parameter("BAD_ADDRESS", "uint16", "6x0") +                           // ReadMB decides
      parameter("FAR", "uint16", "70000") + parameter("FLOAT", "float", "80"));
  const Description description = Description::open(dd.path());
  const auto ids = description.getAllZandelname();
  XMLReadDD::TextColumn withNameless = ids;
  withNameless.push_back(std::nullopt);
  std::vector<bool> wanted(withNameless.size(), true);

  const auto plan =
      ClassDefinition::planReads(description, withNameless, wanted, Modbus::ByteOrderValue{0});
  EXPECT_EQ(
      runsOf(plan),
      (std::vector<Span>{
          {10, 3, {0}}, {20, 2, {1}}, {30, 1, {2}}, {40, 1, {3}}, {50, 1, {4}}, {80, 2, {7}}}));
  EXPECT_EQ(plan.oneByOne, (std::vector<std::size_t>{5, 6, 8}));

  // A byte order left unknown by a failed detection: the 32-bit parameters go to ReadMB, which
  // fails for them as it always does; the others still form runs.
  const auto unknown = ClassDefinition::planReads(description, withNameless, wanted,
                                                  Modbus::ByteOrderValue{Modbus::kByteOrderMarker});
  EXPECT_EQ(unknown.oneByOne, (std::vector<std::size_t>{5, 6, 7, 8}));

  // Positions not wanted are not read at all.
  wanted.assign(wanted.size(), false);
  wanted[2] = true;
  const auto one =
      ClassDefinition::planReads(description, withNameless, wanted, Modbus::ByteOrderValue{0});
  EXPECT_EQ(runsOf(one), (std::vector<Span>{{30, 1, {2}}}));
  EXPECT_TRUE(one.oneByOne.empty());
}

// The ladder description of the ReadMB tests: every odd parameter gives the value ReadMB gives.
TEST(BatchedRead, LadderParametersGiveReadMBsValues) {
  SimSensor harness(simConfig(kLadder));
  fillWithNoise(harness.sim, 290, 380, 7);
  const ParameterValues single = readAll(harness, ReadMode::PerParameter);
  const ParameterValues batched = readAll(harness, ReadMode::Batched);
  ASSERT_EQ(single.size(), batched.size());
  for (std::size_t i = 0; i < single.size(); ++i) {
    ASSERT_TRUE(single[i] && batched[i]) << i;
    EXPECT_TRUE(sameBits(*single[i], *batched[i])) << i;
  }
}

TEST(BatchedRead, OnlyWantedPositionsAreReadAndProgressCountsThem) {
  SimSensor harness(simConfig(kNpx));
  const Description dd = Description::open(kNpx);
  const auto ids = dd.getAllZandelname();
  std::vector<bool> wanted(ids.size(), false);
  for (std::size_t i = 0; i < ids.size(); i += 3) wanted[i] = true;
  const std::size_t total = (ids.size() + 2) / 3;

  std::vector<std::pair<std::size_t, std::size_t>> reports;
  const ParameterValues values = ClassDefinition::readParameters(
      harness.sensor, dd, ids, wanted, ReadMode::Batched,
      [&](std::size_t done, std::size_t all) { reports.emplace_back(done, all); });
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(values[i].has_value(), wanted[i]) << i;
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.front(), (std::pair<std::size_t, std::size_t>{0, total}));
  EXPECT_EQ(reports.back(), (std::pair<std::size_t, std::size_t>{total, total}));
  for (std::size_t i = 1; i < reports.size(); ++i)
    EXPECT_GT(reports[i].first, reports[i - 1].first);
}

// ---- refused and lost runs -------------------------------------------------------------------

TEST(BatchedRead, RefusedRunIsReadOneByOneWithEveryAttempt) {
  InlineDescription dd(parameter("FIRST", "string", "300", "Size=\"12\" Length=\"8\"") +
                       parameter("SECOND", "uint16", "306"));
  Sim::Config config = simConfig(dd.path());
  config.fault = Sim::Fault::ExceptionAnswer;
  SimSensor harness(config);
  try {
    readAll(harness, ReadMode::Batched);
    FAIL() << "a sensor that refuses everything cannot be read";
  } catch (const ParameterReadError& failure) {
    EXPECT_EQ(failure.readBefore(), 0u);
    EXPECT_EQ(failure.position(), 0u);
    EXPECT_EQ(failure.identifier(), std::optional<std::string>("FIRST"));
    ASSERT_TRUE(failure.lineFailure());
    EXPECT_EQ(failure.lineFailure()->kind(), Modbus::LinkError::Kind::ExceptionAnswer);
    EXPECT_NE(std::string(failure.what()).find("Exception 2"), std::string::npos) << failure.what();
  }
  // The run 300..306 first, then ReadMB's ladder for its first parameter: Size, Length, 1.
  std::vector<std::pair<int, int>> reads;
  for (const auto& request : harness.requests(3))
    reads.emplace_back(request.address, request.count);
  EXPECT_EQ(reads, (std::vector<std::pair<int, int>>{{300, 7}, {300, 6}, {300, 4}, {300, 1}}));
}

// A sensor with a small buffer refuses the longer runs; they are read again one parameter at a
// time, each with ReadMB's whole ladder (a text of 8 registers, which ReadMB's last attempt reads
// as 1 register, is then read again in pieces the sensor takes), and every value is the one
// reading one by one gives.
TEST(BatchedRead, SensorThatRefusesLongReadsGivesTheSameValues) {
  Sim::Config config = simConfig(kNpx);
  config.longestRead = 4;
  SimSensor harness(config);
  fillWithNoise(harness.sim, 0, 3200, 99);
  harness.sim.clearRequests();
  const ParameterValues single = readAll(harness, ReadMode::PerParameter);
  const std::size_t singleRequests = readRequests(harness);
  harness.sim.clearRequests();
  const ParameterValues batched = readAll(harness, ReadMode::Batched);
  const auto reads = harness.requests(3);
  ASSERT_EQ(single.size(), batched.size());
  for (std::size_t i = 0; i < single.size(); ++i) {
    ASSERT_TRUE(single[i] && batched[i]) << "position " << i;
    EXPECT_TRUE(sameBits(*single[i], *batched[i])) << "position " << i;
  }
  std::size_t refused = 0;
  for (const auto& request : reads) refused += request.count > 4 ? 1 : 0;
  EXPECT_GT(refused, 0u);
  // A refused run costs its one request more than reading its parameters one by one, no more.
  const Description dd = Description::open(kNpx);
  const auto ids = dd.getAllZandelname();
  const auto plan = ClassDefinition::planReads(dd, ids, std::vector<bool>(ids.size(), true),
                                               Modbus::ByteOrderValue{0});
  EXPECT_LE(reads.size(), singleRequests + plan.runs.size());
}

TEST(BatchedRead, SensorGoneMidwayNamesHowFarTheReadCame) {
  for (const ReadMode mode : {ReadMode::Batched, ReadMode::PerParameter}) {
    Sim::Config config = simConfig(kNpx);
    config.vanishAfter = 5;
    SimSensor harness(config);
    try {
      readAll(harness, mode);
      FAIL() << "the sensor went silent";
    } catch (const ParameterReadError& failure) {
      EXPECT_GE(failure.readBefore(), 5u);
      EXPECT_LT(failure.readBefore(), 500u);
      ASSERT_TRUE(failure.lineFailure());
      EXPECT_EQ(failure.lineFailure()->kind(), Modbus::LinkError::Kind::Timeout);
      EXPECT_NE(std::string(failure.what()).find("No answer from slave 7"), std::string::npos)
          << failure.what();
    }
  }
}

}  // namespace
