// CreateBackup, ReviewSensorValues and LoadBackup against the virtual sensor.
//
// The backup list is one for the whole process and review and restore always compare with its
// first entries. So before any test runs, this program takes one reference backup of the small
// description below from a sensor in its initial state; every index-dependent test uses that
// description and a fresh sensor, whose values then start equal to the reference.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "SimHarness.h"
#include "dd/XMLReadDD.h"
#include "sensor/ValueCompare.h"
#include "tests/support/InlineFile.h"
#include "tests/support/SmallDocuments.h"

namespace {

using namespace SensorTests;
using ClassDefinition::Sensor;
using Modbus::RegisterValue;

constexpr std::size_t kParameters = 8;  // in sensor-backup.xml
constexpr std::size_t kWritable = 6;    // all but MB_B_RO and MB_B_RAW
// Register addresses of the parameters in the small description, used to set or inspect the
// virtual sensor directly. The text spans 4 registers, the float and the 32-bit whole number 2
// each, the other two 1 each.
constexpr int kText = 500, kFloat = 510, kWhole = 520, kRegister = 530, kReadOnly = 540;
const std::string kCreating = "Creating a Backup of the sensor, please wait";
const std::string kHeading = "Changed parameter in reference to the Backup:";

class ReferenceBackup : public ::testing::Environment {
 public:
  // A fatal failure in a global environment's SetUp keeps GoogleTest from running the tests at
  // all. That is wanted here: with a missing or incomplete reference, every index-dependent
  // expectation would compare with the wrong entries.
  void SetUp() override {
    ASSERT_EQ(Sensor::StartingValue.size(), 0u) << "the reference must be the first backup";
    SimSensor harness(simConfig(kBackup));
    const auto lines = linesOf([&] { harness.sensor.CreateBackup(); });
    ASSERT_EQ(lines, (std::vector<std::string>{kCreating, "Backup successfully created"}));
    ASSERT_EQ(Sensor::StartingValue.size(), kParameters);
  }
};
// The variable exists only so that its initializer registers the environment before main starts
// the tests. GoogleTest takes ownership of the object, so it must not be deleted here.
const auto* const kReference = ::testing::AddGlobalTestEnvironment(new ReferenceBackup);

// Counts requests by Modbus function code. The tests pass 3 for reading holding registers and 16
// for writing multiple registers.
std::size_t count(const std::vector<Sim::Request>& requests, int function) {
  std::size_t n = 0;
  for (const auto& request : requests) n += request.function == function ? 1 : 0;
  return n;
}

TEST(CreateBackup, AppendsOneValuePerIdentifierEveryTime) {
  SimSensor harness(simConfig(kRta));
  // The static lookups below take no path and use this location, so it has to be set before them.
  XMLReadDD::setDDlocation(kRta);
  const std::size_t identifiers = XMLReadDD::getAllZandelname().size();
  ASSERT_GT(identifiers, 100u);
  // The list keeps growing across tests, so its absolute size depends on which tests ran earlier.
  // Sizes and positions of new backups are therefore taken relative to this value.
  const std::size_t before = Sensor::StartingValue.size();

  for (int round = 1; round <= 2; ++round) {
    const auto lines = linesOf([&] { harness.sensor.CreateBackup(); });
    EXPECT_EQ(lines, (std::vector<std::string>{kCreating, "Backup successfully created"}));
    // The comparison below indexes both rounds' values.
    ASSERT_EQ(Sensor::StartingValue.size(), before + identifiers * static_cast<std::size_t>(round));
  }
  const auto values = Sensor::StartingValue.snapshot();
  // Round one fills positions before to before + identifiers - 1, and round two the same number
  // directly after. Entries exactly one round apart belong to the same identifier, and must agree
  // because the sensor did not change in between.
  for (std::size_t i = 0; i < identifiers; ++i) {
    EXPECT_TRUE(ClassDefinition::sameValue(values[before + i], values[before + identifiers + i]))
        << "position " << i;
  }
  // The first backup of the process is untouched: review still finds nothing changed.
  SimSensor small(simConfig(kBackup));
  EXPECT_EQ(linesOf([&] { small.sensor.ReviewSensorValues(); }),
            std::vector<std::string>{kHeading});
}

TEST(CreateBackup, NeverReadsOrKeepsTheAccessCodeParameter) {
  SimSensor harness(simConfig(kRta));
  XMLReadDD::setDDlocation(kRta);
  const auto identifiers = XMLReadDD::getAllZandelname();
  const auto address =
      XMLReadDD::getParameterAttributeZandel("MB_CFG_ENTERACCESSCODE", "ModbusOptions", "Address");
  ASSERT_TRUE(address.has_value());
  const int codeRegister = std::stoi(*address);
  // A non-zero content makes the later check meaningful: had the register been read and kept, the
  // entry would hold 0x1234 instead of 0.
  harness.sim.setRegisters(codeRegister, {0x1234});
  // Starting at the size serves as "not found": if no identifier matches, the assertion after the
  // loop stops the test before the position is used as an index.
  std::size_t position = identifiers.size();
  for (std::size_t i = 0; i < identifiers.size(); ++i)
    if (identifiers[i] == std::optional<std::string>("MB_CFG_ENTERACCESSCODE")) position = i;
  ASSERT_LT(position, identifiers.size());

  const std::size_t before = Sensor::StartingValue.size();
  EXPECT_EQ(linesOf([&] { harness.sensor.CreateBackup(); }),
            (std::vector<std::string>{kCreating, "Backup successfully created"}));
  ASSERT_EQ(Sensor::StartingValue.size(), before + identifiers.size());
  // The place is kept, the value is not.
  EXPECT_TRUE(ClassDefinition::sameValue(Sensor::StartingValue.at(before + position),
                                         RegisterValue{std::int64_t{0}}));
  // Looks at requests of every function, and at the whole span rather than the start address
  // alone. A request at 98 for 3 registers covers 98 to 100, so it would count as touching a code
  // register at 100 but not one at 101.
  for (const auto& request : harness.sim.requests())
    EXPECT_FALSE(request.address <= codeRegister && codeRegister < request.address + request.count)
        << "request at " << request.address << " for " << request.count << " registers";
}

TEST(CreateBackup, FailingReadKeepsTheValuesReadBefore) {
  Sim::Config config = simConfig(kBackup);
  config.vanishAfter = 3;  // the fourth parameter gets no answer
  SimSensor harness(config);
  const std::size_t before = Sensor::StartingValue.size();

  const auto lines = linesOf([&] { harness.sensor.CreateBackup(); });
  EXPECT_EQ(lines, (std::vector<std::string>{kCreating, "Backup failed"}));
  // A failed backup is not rolled back: the three values read before the silence stay in the list.
  // Later backups are appended after them, while review and restore keep using the first entries.
  ASSERT_EQ(Sensor::StartingValue.size(), before + 3);
  for (std::size_t i = 0; i < 3; ++i) {
    // The right-hand side is the reference backup at the start of the list. A fresh sensor has the
    // same initial values, so the partial backup must repeat its first three entries.
    EXPECT_TRUE(ClassDefinition::sameValue(Sensor::StartingValue.at(before + i),
                                           Sensor::StartingValue.at(i)))
        << "position " << i;
  }
}

TEST(CreateBackup, EntryWithoutIdentifierCannotBeRead) {
  const testsupport::InlineFile description(testsupport::kMissingZandelNameXml,
                                            "missing-zandelname.xml");
  SimSensor harness(simConfig(description.path()));
  const std::size_t before = Sensor::StartingValue.size();
  EXPECT_EQ(linesOf([&] { harness.sensor.CreateBackup(); }),
            (std::vector<std::string>{kCreating, "Backup failed"}));
  // The entry ahead of the nameless one was read and kept, which accounts for the single added
  // value and the single read request.
  EXPECT_EQ(Sensor::StartingValue.size(), before + 1);
  EXPECT_EQ(count(harness.sim.requests(), 3), 1u) << "nothing sent for the nameless entry";
}

TEST(CreateBackup, NamelessFirstEntryFailsButLeavesTheRecordsLinkSettings) {
  SimSensor harness(simConfig(kOwnFixtures + "/sensor-nameless-first.xml"));
  const std::size_t before = Sensor::StartingValue.size();
  EXPECT_EQ(linesOf([&] { harness.sensor.CreateBackup(); }),
            (std::vector<std::string>{kCreating, "Backup failed"}));
  // Unlike the previous test, no entry comes before the nameless one, so the list does not grow
  // and no request goes out.
  EXPECT_EQ(Sensor::StartingValue.size(), before);
  EXPECT_TRUE(harness.sim.requests().empty());
  // A read applies the record's settings before anything else, even one that cannot be made.
  EXPECT_EQ(Modbus::comport, harness.sensor.Comport.get());
  EXPECT_EQ(Modbus::MBadress, kSlave);
}

TEST(CreateBackup, UnreadableDescriptionFails) {
  // The second argument gives the sensor object a description path of its own, while the virtual
  // sensor is still built from the valid description. Only the lookup on the client side can fail.
  SimSensor harness(simConfig(kBackup), kOwnFixtures + "/no-such-description.xml");
  const std::size_t before = Sensor::StartingValue.size();
  EXPECT_EQ(linesOf([&] { harness.sensor.CreateBackup(); }),
            (std::vector<std::string>{kCreating, "Backup failed"}));
  EXPECT_EQ(Sensor::StartingValue.size(), before);
}

TEST(ReviewSensorValues, UnchangedSensorGivesOnlyTheHeading) {
  SimSensor harness(simConfig(kBackup));
  EXPECT_EQ(linesOf([&] { harness.sensor.ReviewSensorValues(); }),
            std::vector<std::string>{kHeading});
  // Without the filter the read-only parameters are read too, hence all 8. An unchanged value
  // needs no second read, and the total covers every function, so it also shows that nothing was
  // written.
  EXPECT_EQ(harness.sim.requests().size(), kParameters) << "one read per parameter";
}

TEST(ReviewSensorValues, ListsChangedParametersWithAndWithoutTheWriteLevelFilter) {
  SimSensor harness(simConfig(kBackup));
  harness.sim.setRegisters(kRegister, {77});                 // writable, was 5
  harness.sim.setRegisters(kReadOnly, {12});                 // read-only, was 9
  harness.sim.setRegisters(kText, textRegisters("NEW", 4));  // writable text

  // Texts keep their padding to the full register length: 4 registers hold 8 characters, so KVS-0
  // is followed by 3 blanks and NEW by 5. The remaining blank before "to:" belongs to the message.
  const std::string text = "Value from MB_B_TEXT changed from: KVS-0    to: NEW     ";
  const std::string whole = "Value from MB_B_U16 changed from: 5 to: 77";
  const std::string readOnly = "Value from MB_B_RO changed from: 9 to: 12";
  EXPECT_EQ(linesOf([&] { harness.sensor.ReviewSensorValues(); }),
            (std::vector<std::string>{kHeading, text, whole, readOnly}));
  // Reviewing the same sensor again gives the same lines for the writable parameters, since a
  // review changes neither the sensor nor the reference. The filter only drops MB_B_RO.
  EXPECT_EQ(linesOf([&] { harness.sensor.ReviewSensorValues(true); }),
            (std::vector<std::string>{kHeading, text, whole}));
}

TEST(ReviewSensorValues, ReportsTheValueOfTheSecondRead) {
  Sim::Config config = simConfig(kBackup);
  // The delay holds back the answer to the first read long enough for the mover thread to change
  // the register before the second read is sent.
  config.answerDelay = std::chrono::milliseconds(60);
  // The last argument is the time to wait for an answer. It has to stay well above the answer
  // delay, or the reads would fail instead of arriving late.
  SimSensor harness(config, {}, 0.5);
  // 60 differs from the reference value 5, and only a difference makes the review read the
  // parameter again. Left at 5, the register would be read once and no line printed.
  harness.sim.setRegisters(kRegister, {60});

  // Once the first read of the register has arrived (its answer is already made), the value
  // moves on; the second read sees the new one.
  std::atomic<bool> done{false};
  std::thread mover([&] {
    // The flag ends the loop if the register is never requested; without it the join below would
    // wait forever and the test would hang instead of failing.
    while (!done) {
      for (const auto& request : harness.sim.requests()) {
        if (request.address == kRegister) {
          harness.sim.setRegisters(kRegister, {61});
          return;
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  const auto lines = linesOf([&] { harness.sensor.ReviewSensorValues(); });
  // Must be set before the join, and the join must come before the test ends, because destroying a
  // joinable std::thread terminates the program.
  done = true;
  mover.join();
  EXPECT_EQ(lines,
            (std::vector<std::string>{kHeading, "Value from MB_B_U16 changed from: 5 to: 61"}));
}

TEST(LoadBackup, NothingToChangeReadsTwiceAndWritesNothing) {
  SimSensor harness(simConfig(kBackup));
  EXPECT_EQ(linesOf([&] { harness.sensor.LoadBackup(); }),
            std::vector<std::string>{"Loaded Backup to sensor"});
  const auto requests = harness.sim.requests();
  // A restore makes two passes and reads each writable parameter once per pass, here 2 * 6 = 12
  // reads. Equal values lead to no write, and the two parameters that are not writable are never
  // read.
  EXPECT_EQ(count(requests, 3), 2 * kWritable);
  EXPECT_EQ(count(requests, 16), 0u);
}

TEST(LoadBackup, RestoresWritableParametersOnly) {
  SimSensor harness(simConfig(kBackup));
  // Taken from the virtual sensor before anything is changed, so the restored registers are
  // compared as raw words without repeating the fixture's values here.
  const auto originalText = harness.sim.registers(kText, 4);
  const auto originalFloat = harness.sim.registers(kFloat, 2);
  const auto originalWhole = harness.sim.registers(kWhole, 2);
  harness.sim.setRegisters(kText, textRegisters("CHANGED", 4));
  harness.sim.setRegisters(kFloat, {0x4000, 0x0000});  // 2.0
  harness.sim.setRegisters(kWhole, {0, 7});
  harness.sim.setRegisters(kReadOnly, {12});

  EXPECT_EQ(linesOf([&] { harness.sensor.LoadBackup(); }),
            std::vector<std::string>{"Loaded Backup to sensor"});
  EXPECT_EQ(harness.sim.registers(kText, 4), originalText);
  EXPECT_EQ(harness.sim.registers(kFloat, 2), originalFloat);
  EXPECT_EQ(harness.sim.registers(kWhole, 2), originalWhole);
  EXPECT_EQ(harness.sim.registers(kReadOnly, 1), std::vector<std::uint16_t>{12});
  // One write per parameter although there are two passes: the second pass reads the restored
  // value, finds it equal to the reference and leaves it alone.
  EXPECT_EQ(harness.writesTo(kText).size(), 1u);
  EXPECT_EQ(harness.writesTo(kFloat).size(), 1u);
  EXPECT_EQ(harness.writesTo(kWhole).size(), 1u);
  EXPECT_TRUE(harness.writesTo(kReadOnly).empty());
  // The total of three rules out writes to parameters that were not changed.
  EXPECT_EQ(count(harness.sim.requests(), 16), 3u);
}

TEST(LoadBackup, WriteThatDoesNotTakeEffectIsMadeInBothPasses) {
  Sim::Config config = simConfig(kBackup);
  // The virtual sensor receives writes to this parameter but keeps its old value. Both passes
  // therefore read 77, see a difference from 5 and write, giving two requests.
  config.ignoreWritesTo = {"MB_B_U16"};
  SimSensor harness(config);
  harness.sim.setRegisters(kRegister, {77});

  // The closing line tells that both passes ran to their end; it is printed here although the
  // register still holds 77.
  EXPECT_EQ(linesOf([&] { harness.sensor.LoadBackup(); }),
            std::vector<std::string>{"Loaded Backup to sensor"});
  EXPECT_EQ(harness.writesTo(kRegister).size(), 2u);
  EXPECT_EQ(harness.sim.registers(kRegister, 1), std::vector<std::uint16_t>{77});
}

TEST(WriteLevels, ListShorterThanTheIdentifiersEndsReviewAndRestoreBeforeTheStrayEntry) {
  // Review with the filter and restore look at the write level of every position first.
  const std::pair<const char*, std::function<void(Sensor&)>> operations[] = {
      {"review", [](Sensor& sensor) { sensor.ReviewSensorValues(true); }},
      {"restore", [](Sensor& sensor) { sensor.LoadBackup(); }},
  };
  for (const auto& [what, operation] : operations) {
    SimSensor harness(simConfig(kBackup), kOwnFixtures + "/sensor-backup-stray.xml");
    const Outcome outcome = outcomeOf([&] { operation(harness.sensor); });
    EXPECT_TRUE(outcome.failed) << what;
    EXPECT_NE(outcome.error.find("write-level"), std::string::npos)
        << what << ": " << outcome.error;
    // Review prints its heading before it looks at any parameter, so one line is left; restore
    // prints only at its end and never gets there. The comparison goes through std::string because
    // comparing two char pointers would compare addresses.
    EXPECT_EQ(outcome.lines.size(), what == std::string("review") ? 1u : 0u) << what;
    // The six writable parameters are read before the stray position is reached. For restore this
    // also shows that the failure falls in the first pass, since a second one would bring the
    // count to 12.
    EXPECT_EQ(count(harness.sim.requests(), 3), kWritable) << what << ": one read per writable";
    EXPECT_EQ(count(harness.sim.requests(), 16), 0u) << what;
  }
}

TEST(LoadBackup, FailedReadEndsTheRestoreWithoutTheClosingLine) {
  Sim::Config config = simConfig(kBackup);
  // The read and the write of the changed text use up the two answers, so the next parameter's
  // read is the one that fails.
  config.vanishAfter = 2;
  SimSensor harness(config);
  harness.sim.setRegisters(kText, textRegisters("CHANGED", 4));
  const Outcome restore = outcomeOf([&] { harness.sensor.LoadBackup(); });
  EXPECT_TRUE(restore.failed);
  EXPECT_TRUE(restore.lines.empty()) << "no closing line";
  EXPECT_EQ(harness.writesTo(kText).size(), 1u) << "the write before the failure was made";
}

}  // namespace

// Front ends draw their progress bars from these reports: every position once, in order, and a
// final report of the whole; a restore runs its two passes as one count.
TEST(ParameterProgress, ReportsEveryPositionInOrderThenTheTotal) {
  SimSensor harness(simConfig(kBackup));
  std::vector<std::pair<std::size_t, std::size_t>> reports;
  harness.sensor.setProgress(
      [&](std::size_t done, std::size_t total) { reports.emplace_back(done, total); });
  // Builds the full expected sequence, one report more than there are positions: for a total of 8
  // it runs from (0, 8) to (8, 8), nine pairs.
  const auto expected = [](std::size_t total) {
    std::vector<std::pair<std::size_t, std::size_t>> all;
    for (std::size_t done = 0; done <= total; ++done) all.emplace_back(done, total);
    return all;
  };
  const std::pair<const char*, std::function<void()>> operations[] = {
      {"backup", [&] { harness.sensor.CreateBackup(); }},
      {"review", [&] { harness.sensor.ReviewSensorValues(); }},
  };
  for (const auto& [name, run] : operations) {
    // The callback keeps appending to the same vector, so it is emptied before each operation.
    reports.clear();
    (void)linesOf(run);
    EXPECT_EQ(reports, expected(kParameters)) << name;
  }
  reports.clear();
  (void)linesOf([&] { harness.sensor.LoadBackup(); });
  // The restore counts every position, including those it skips as not writable, so the total is 2
  // * 8 = 16 and not 12. The count passes from the first pass to the second without a restart or a
  // repeated 8.
  EXPECT_EQ(reports, expected(2 * kParameters));

  // An empty function switches the reports off again; the review below must still run without a
  // callback.
  harness.sensor.setProgress({});
  reports.clear();
  (void)linesOf([&] { harness.sensor.ReviewSensorValues(); });
  EXPECT_TRUE(reports.empty());
}
