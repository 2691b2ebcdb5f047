// The sensor's rules that every front end shares: a parameter's recipe, the write-level rule,
// the walk of review and restore, the link a record is made with, and the results of Connect
// and of a change of access level as values.

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "SimHarness.h"
#include "dd/XMLReadDD.h"
#include "link/Modbus.h"
#include "sensor/BackupSet.h"
#include "sensor/ParameterRecipe.h"
#include "tests/support/InlineFile.h"

namespace {

using namespace SensorTests;
using namespace ClassDefinition;
using Modbus::RegisterValue;

// Each parameter stands for one shape of description: both counts, one count, a count that is no
// number, one too large, an address that does not convert, and no Properties at all.
// FindBy::Identifier searches ZandelName, FindBy::Name the Name attribute. Text counts are
// characters, two to a register, so Length 7 needs 4 registers.
const char* const kRecipes = R"(<?xml version="1.0" encoding="utf-8"?>
<DDEngine>
  <DDEngineParameter Name="both" Type="string">
    <Properties Size="6" Length="10" WriteLevel="false"/>
    <ModbusOptions Address="100" ZandelName="P_BOTH"/>
  </DDEngineParameter>
  <DDEngineParameter Name="length" Type="string">
    <Properties Length="7"/>
    <ModbusOptions Address="110" ZandelName="P_LENGTH"/>
  </DDEngineParameter>
  <DDEngineParameter Name="plain">
    <Properties Size="x" Min="1" Max="9" WriteLevel="False"/>
    <ModbusOptions Address="120" ZandelName="P_PLAIN"/>
  </DDEngineParameter>
  <DDEngineParameter Name="float" Type="float">
    <Properties/>
    <ModbusOptions Address="130" ZandelName="P_FLOAT"/>
  </DDEngineParameter>
  <DDEngineParameter Name="long" Type="string">
    <Properties Length="400"/>
    <ModbusOptions Address="140" ZandelName="P_LONG"/>
  </DDEngineParameter>
  <DDEngineParameter Name="nowhere" Type="uint16">
    <Properties/>
    <ModbusOptions Address="x" ZandelName="P_NOWHERE"/>
  </DDEngineParameter>
  <DDEngineParameter Name="bare" Type="uint16">
    <ModbusOptions Address="150" ZandelName="P_BARE"/>
  </DDEngineParameter>
</DDEngine>
)";

// The table checks what a recipe answers without any sensor; the checks after it look at the raw
// texts the answers are built from.
TEST(ParameterRecipe, OneLookupGivesTheCountsTheLimitsAndTheWriteLevel) {
  const testsupport::InlineFile file(kRecipes, "recipes.xml");
  const auto dd = XMLReadDD::Description::open(file.path());
  struct Case {
    const char* key;
    FindBy by;
    // Empty when no count of the ladder leads to a request, as with an address that does not
    // convert.
    std::optional<long> firstRead;     // registers of the first read that makes a request
    // Taken from Length alone: P_BOTH reads 3 registers first (Size 6) but has 5 text registers
    // (Length 10). Empty for types other than text and for a text too long for one request.
    std::optional<long> textRegisters;
    bool writable;
    // True for the text parameters, where the second count, 0, changes the request. A number has a
    // fixed register count, so a second attempt would only repeat the first.
    bool secondWriteDiffers;
  };
  // P_LONG shows the ladder at work: 400 characters would be 200 registers, more than a Modbus
  // request can carry, so the first possible read is the last step with count 1. A key that is not
  // found still gives a recipe, without registers and writable, while P_BARE below throws.
  const Case cases[] = {
      {"P_BOTH", FindBy::Identifier, 3, 5, false, true},  // Size before Length
      {"P_LENGTH", FindBy::Identifier, 4, 4, true, true},  // no Size: Length, rounded up
      {"P_PLAIN", FindBy::Identifier, 1, std::nullopt, true, false},  // "False" is not "false"
      {"plain", FindBy::Name, 1, std::nullopt, true, false},
      {"P_FLOAT", FindBy::Identifier, 2, std::nullopt, true, false},
      {"P_LONG", FindBy::Identifier, 1, std::nullopt, true, true},  // 200 registers: no request
      {"P_NOWHERE", FindBy::Identifier, std::nullopt, std::nullopt, true, false},
      {"plain", FindBy::Identifier, std::nullopt, std::nullopt, true, false},  // not an identifier
  };
  for (const Case& c : cases) {
    const ParameterRecipe recipe = recipeOf(dd, c.key, c.by);
    EXPECT_EQ(recipe.firstReadRegisters(), c.firstRead) << c.key;
    EXPECT_EQ(recipe.textRegisters(), c.textRegisters) << c.key;
    EXPECT_EQ(recipe.writable(), c.writable) << c.key;
    EXPECT_EQ(recipe.secondWriteDiffers(), c.secondWriteDiffers) << c.key;
  }
  // Without a third argument the key is taken as an identifier. A missing Type gives an empty type
  // name, and the limits stay the text of the description, not numbers.
  const ParameterRecipe plain = recipeOf(dd, "P_PLAIN");
  EXPECT_EQ(plain.typeName(), "");
  EXPECT_EQ(plain.min, "1");
  EXPECT_EQ(plain.max, "9");
  // The read ladder is Size, then Length, then the constant 1, all kept as text in characters;
  // P_BOTH would therefore ask for 3, 5 and 1 registers.
  const auto ladder = recipeOf(dd, "P_BOTH").readCounts();
  EXPECT_EQ(ladder[0], "6");
  EXPECT_EQ(ladder[1], "10");
  EXPECT_EQ(ladder[2], "1");
  // The second write count is the constant 0, whatever the description says.
  EXPECT_EQ(recipeOf(dd, "P_LENGTH").writeCounts()[1], "0");
  // No Properties: the lookups fail, as ReadMB's and WriteMB's do.
  EXPECT_THROW((void)recipeOf(dd, "P_BARE"), XMLReadDD::DDError);
}

TEST(WriteLevels, OnlyExactlyFalseProtectsAndAShortListTellsNothing) {
  // The entries are the exact word, another spelling, a missing attribute, "true" and an empty
  // text; only the first one protects.
  const XMLReadDD::TextColumn levels = {"false", "False", std::nullopt, "true", ""};
  const bool expected[] = {false, true, true, true, true};
  for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_EQ(writableAt(levels, i), expected[i]) << i;
  // Position 5 is one past the five entries. It must throw, because counting it as writable would
  // let a list that is too short open a parameter it says nothing about.
  try {
    (void)writableAt(levels, levels.size());
    ADD_FAILURE() << "a position beyond the list counted as writable";
  } catch (const ParameterError& e) {
    EXPECT_NE(std::string(e.what()).find("write-level list ends before position 5"),
              std::string::npos)
        << e.what();
  }
}

// A walk over four positions whose sensor values live in `held`; every step is logged.
struct Walked {
  // The backup holds 10 + i, so 10, 11, 12, 13. The sensor differs at positions 1 and 2, and
  // position 2 is not wanted.
  std::vector<std::int64_t> held{10, 0, 0, 13};
  std::vector<std::string> log;
  // The functions capture this object, so it must outlive the walk it returns. They read held at
  // each call, which lets a write made during a restore show up in the next comparison.
  BackupWalk walk() {
    BackupWalk w;
    w.positions = held.size();
    // Position 2 holds 0 against a backup of 12, so a walk that failed to skip it would report or
    // write it.
    w.wanted = [](std::size_t i) { return i != 2; };
    w.backedUp = [this](std::size_t i) {
      log.push_back("b" + std::to_string(i));
      return RegisterValue{std::int64_t(10 + i)};
    };
    w.current = [this](std::size_t i) {
      log.push_back("c" + std::to_string(i));
      return RegisterValue{held[i]};
    };
    w.beginPass = [this](int pass) { log.push_back("pass" + std::to_string(pass)); };
    return w;
  }
};

// Only position 1 reaches the callback, with 11 against 0. The log shows that a comparison is a
// single pass, that each backup entry is fetched before its sensor value, and that position 2 is
// not fetched from either side.
TEST(BackupWalk, ComparesWantedPositionsBackupFirst) {
  Walked walked;
  std::vector<std::size_t> changed;
  compareWithBackup(walked.walk(),
                    [&](std::size_t i, const RegisterValue& backedUp, const RegisterValue& now) {
                      EXPECT_EQ(backedUp, RegisterValue{std::int64_t(11)});
                      EXPECT_EQ(now, RegisterValue{std::int64_t(0)});
                      changed.push_back(i);
                    });
  EXPECT_EQ(changed, std::vector<std::size_t>{1});
  EXPECT_EQ(walked.log,
            (std::vector<std::string>{"pass1", "b0", "c0", "b1", "c1", "b3", "c3"}));
}

// Two passes exist for values that the sensor takes only after another one has been written.
TEST(BackupWalk, RestoreMakesTwoPassesAndWritesWhatStillDiffers) {
  Walked walked;
  std::vector<std::size_t> writes;
  // Position 1 takes its value only once position 3 was written (it depends on it).
  walked.held[3] = 0;
  // The callback's result tells the walk whether to go on. In pass 1 position 1 is offered 11 but
  // keeps 0, because position 3 still holds 0; then 3 takes 13. Pass 2 finds only position 1
  // different and writes it again, which gives the order 1, 3, 1.
  const bool done = restoreInTwoPasses(walked.walk(), [&](std::size_t i, const RegisterValue& v) {
    writes.push_back(i);
    if (i == 3 || walked.held[3] != 0) walked.held[i] = std::get<std::int64_t>(v);
    return true;
  });
  EXPECT_TRUE(done);
  EXPECT_EQ(writes, (std::vector<std::size_t>{1, 3, 1}));
  EXPECT_EQ(walked.held, (std::vector<std::int64_t>{10, 11, 0, 13}));

  // A callback that returns false ends the restore at once: position 1 is the first difference, so
  // there is one call, position 3 is not written, and pass 2 does not begin.
  Walked stopped;
  std::size_t calls = 0;
  EXPECT_FALSE(restoreInTwoPasses(stopped.walk(), [&](std::size_t, const RegisterValue&) {
    ++calls;
    return false;
  }));
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(std::count(stopped.log.begin(), stopped.log.end(), "pass2"), 0);
}

// The replaced backedUp does not log, so the log holds only the pass and the sensor reads.
// Position 0 is read as c0; at position 1 the exception comes first, leaves the walk unchanged in
// type, and no c1 follows.
TEST(BackupWalk, AMissingBackupEntryEndsTheWalkBeforeTheSensorIsRead) {
  Walked walked;
  BackupWalk walk = walked.walk();
  walk.backedUp = [](std::size_t i) -> RegisterValue {
    if (i == 1) throw std::out_of_range("no backed-up value at position 1");
    return std::int64_t(10);
  };
  EXPECT_THROW(compareWithBackup(walk, [](std::size_t, const RegisterValue&,
                                          const RegisterValue&) {}),
               std::out_of_range);
  EXPECT_EQ(walked.log, (std::vector<std::string>{"pass1", "c0"}));
}

// Here one call reads all wanted values at once, instead of one read per position.
TEST(BackupWalk, ReadTogetherReadsEveryWantedPositionOncePerPass) {
  int reads = 0;
  std::vector<std::int64_t> held{10, 0, 0};
  const BackupWalk walk = readTogether(
      {true, true, false}, [](std::size_t i) { return RegisterValue{std::int64_t(10 + i)}; },
      [&] {
        ++reads;
        // The list is as long as the walk, but only the wanted positions 0 and 1 are filled;
        // position 2 stays without a value.
        ParameterValues values(held.size());
        values[0] = held[0];
        values[1] = held[1];
        return values;
      });
  std::vector<std::size_t> writes;
  EXPECT_TRUE(restoreInTwoPasses(walk, [&](std::size_t i, const RegisterValue& v) {
    writes.push_back(i);
    held[i] = std::get<std::int64_t>(v);
    return true;
  }));
  // Pass 1 reads 10 and 0 and writes 11 to position 1; pass 2 reads 10 and 11 and has nothing to
  // write. If the first reading were kept for both passes, position 1 would be written twice.
  EXPECT_EQ(reads, 2);
  EXPECT_EQ(writes, std::vector<std::size_t>{1}) << "the second pass reads the written value";
  EXPECT_EQ(held, (std::vector<std::int64_t>{10, 11, 0}));
}

// ---- the link a record is made with --------------------------------------------------------

TEST(LinkSeam, ARecordOnItsOwnLinkLeavesTheProcessWideSettingsAlone) {
  Sim::VirtualSensor sim(simConfig(kBackup));
  sim.start();
  // The port and the file set here are used by neither record, so a change to the process-wide
  // settings would show in the checks below.
  Modbus::Config("/dev/kvs-no-such-port", 1, 9600, "N", 1, 3, 0.01);
  XMLReadDD::setDDlocation("/kvs/elsewhere.xml");
  {
    // The link is declared before the record that works on it, so it is destroyed after it.
    Modbus::Link own;
    Sensor record(kBackup, sim.devicePath(), kSlave, own);
    record.ConfigMB(kSlave, 19200, "E", 1, 0, kTimeout);
    // Only the kind of value is compared, an integer, because this test does not set the register
    // itself.
    EXPECT_EQ(record.ReadMB("MB_B_I32").index(), RegisterValue{std::int64_t{0}}.index());
    record.useDescription(kLadder);
    EXPECT_EQ(record.DDLocation.get(), kLadder);
    // The read opened the record's own link, and Disconnect must close that same link.
    EXPECT_TRUE(own.isOpen());
    (void)outcomeOf([&] { record.Disconnect(); });
    EXPECT_FALSE(own.isOpen());
  }
  EXPECT_EQ(Modbus::comport, "/dev/kvs-no-such-port");
  EXPECT_EQ(XMLReadDD::currentDDlocation(), "/kvs/elsewhere.xml");

  // The window's record: every operation sets the process-wide settings and file first.
  Sensor shared(kBackup, sim.devicePath(), kSlave);
  shared.ConfigMB(kSlave, 19200, "E", 1, 0, kTimeout);
  EXPECT_EQ(Modbus::comport, sim.devicePath());
  // Another user of the process-wide link is imitated here. The next ReadMB has to put the
  // record's port and description back before it sends, or it would go to a port that does not
  // exist.
  Modbus::Config("/dev/kvs-no-such-port", 1, 9600, "N", 1, 3, 0.01);
  (void)shared.ReadMB("MB_B_I32");
  EXPECT_EQ(Modbus::comport, sim.devicePath());
  EXPECT_EQ(XMLReadDD::currentDDlocation(), kBackup);
  shared.useDescription(kLadder);
  EXPECT_EQ(XMLReadDD::currentDDlocation(), kLadder);
  // The shared link outlives this test, so it is let go before the virtual sensor behind it is
  // destroyed.
  Modbus::disconnectInstrument();
}

// ---- Connect as a value --------------------------------------------------------------------

TEST(ConnectResult, SaysWhatHappenedAndConnectWritesItsLineFromIt) {
  using Kind = Modbus::LinkError::Kind;
  struct Case {
    const char* what;
    std::string description;
    Sim::Fault fault;
    const char* family;
    bool read;
    // Empty also when nothing was sent: without a serial-number parameter the read fails, but
    // there is no failure of the line to report.
    std::optional<Kind> line;
  };
  // The family follows from the description, not from an answer: the refusing sensor is still RTA,
  // and a description with neither serial number gives NPX.
  const Case cases[] = {
      {"answering", kRta, Sim::Fault::None, "RTA", true, std::nullopt},
      {"refusing", kRta, Sim::Fault::ExceptionAnswer, "RTA", false, Kind::ExceptionAnswer},
      {"silent", kNpx, Sim::Fault::Silent, "NPX", false, Kind::Timeout},
      {"no serial-number parameter", kLadder, Sim::Fault::None, "NPX", false, std::nullopt},
  };
  for (const Case& c : cases) {
    Sim::Config config = simConfig(c.description);
    config.fault = c.fault;
    SimSensor harness(config, {}, c.fault == Sim::Fault::Silent ? kNoAnswerTimeout : kTimeout);
    // Address 1001 is the RTA serial number, so only the answering case gets this text back.
    harness.sim.setRegisters(1001, textRegisters("SN-4711", 8));
    ConnectResult result;
    // connectSensor must leave the output empty; the line belongs to Connect, which is run
    // afterwards and must print what Lines::connected makes of this result.
    const auto lines = linesOf([&] { result = harness.sensor.connectSensor(); });
    EXPECT_TRUE(lines.empty()) << c.what << ": the result alone tells";
    EXPECT_EQ(result.family, c.family) << c.what;
    EXPECT_EQ(harness.sensor.Device.get(), c.family) << c.what;
    EXPECT_EQ(result.serialNumber.has_value(), c.read) << c.what;
    if (c.read) {
      // Eight registers hold 16 characters, so the seven of the number are followed by nine
      // blanks, which stay in the value.
      EXPECT_EQ(result.serialNumber, RegisterValue{std::string("SN-4711         ")});
    }
    ASSERT_EQ(result.lineFailure.has_value(), c.line.has_value()) << c.what;
    if (c.line) {
      EXPECT_EQ(result.lineFailure->kind(), *c.line) << c.what;
    }
    // Connect writes its line from the same result.
    EXPECT_EQ(linesOf([&] { harness.sensor.Connect(); }),
              std::vector<std::string>{Lines::connected(result)})
        << c.what;
  }
}

// ---- a change of access level as a value ----------------------------------------------------

TEST(AccessLevelResult, SaysWhatHappenedWithoutTheCode) {
  // The text is copied because setenv may invalidate the pointer getenv gave. Later the pointer is
  // only tested for null, to tell an unset variable from an empty one.
  const char* const saved = std::getenv("KVS_ACCESS_CODE_SERVICE");
  const std::string before = saved ? saved : "";
  const char* const savedFile = std::getenv("KVS_SCANNER_SETTINGS");
  const std::string beforeFile = savedFile ? savedFile : "";
  ::setenv("KVS_SCANNER_SETTINGS", (kOwnFixtures + "/no-settings-file.ini").c_str(), 1);
  using Outcome = AccessLevelResult::Outcome;
  struct Case {
    const char* what;
    const char* code;
    std::string description;
    Sim::Fault fault;
    Outcome outcome;
  };
  // Each case ends at a different point: the sensor takes the code, refuses it or stays silent,
  // the NPX description has no parameter for it, or -48213 does not fit an unsigned type and is
  // not written.
  const Case cases[] = {
      {"taken", "48213", kRta, Sim::Fault::None, Outcome::Reached},
      {"refused", "48213", kRta, Sim::Fault::ExceptionAnswer, Outcome::Refused},
      {"silent", "48213", kRta, Sim::Fault::Silent, Outcome::LineFailed},
      {"no parameter", "48213", kNpx, Sim::Fault::None, Outcome::NoParameter},
      {"no uint32", "-48213", kRta, Sim::Fault::None, Outcome::NotWritable},
  };
  for (const Case& c : cases) {
    ::setenv("KVS_ACCESS_CODE_SERVICE", c.code, 1);
    Sim::Config config = simConfig(c.description);
    config.fault = c.fault;
    SimSensor harness(config, {}, c.fault == Sim::Fault::Silent ? kNoAnswerTimeout : kTimeout);
    AccessLevelResult result;
    const auto lines = linesOf([&] { result = harness.sensor.enterAccessLevel("Service"); });
    EXPECT_TRUE(lines.empty()) << c.what;
    EXPECT_EQ(result.outcome, c.outcome) << c.what;
    // Only these two outcomes come from an exchange with the sensor, so only they carry a line
    // failure; the other failures are found before a request is sent.
    const bool line = c.outcome == Outcome::Refused || c.outcome == Outcome::LineFailed;
    ASSERT_EQ(result.lineFailure.has_value(), line) << c.what;
    if (line) {
      // The failure's text may reach a log or a window, so the code must not be part of it.
      EXPECT_EQ(std::string(result.lineFailure->what()).find("48213"), std::string::npos);
    }
    // The virtual sensor has a code to show only if it accepted one, which confirms the outcome
    // from the other end of the line.
    EXPECT_EQ(harness.sim.lastAccessCode().has_value(), c.outcome == Outcome::Reached) << c.what;
  }
  // A variable that was not set before is removed again, not left behind as an empty one.
  if (saved)
    ::setenv("KVS_ACCESS_CODE_SERVICE", before.c_str(), 1);
  else
    ::unsetenv("KVS_ACCESS_CODE_SERVICE");
  if (savedFile)
    ::setenv("KVS_SCANNER_SETTINGS", beforeFile.c_str(), 1);
  else
    ::unsetenv("KVS_SCANNER_SETTINGS");
}

}  // namespace
