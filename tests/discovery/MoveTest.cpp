// Moving a sensor to other link settings: the plan from the description alone, and the executor
// against a virtual sensor that moves, on a pseudo-terminal.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/Move.h"
#include "link/Link.h"
#include "sim/DeviceImage.h"
#include "sim/VirtualSensor.h"
#include "tests/support/InlineFile.h"

namespace {

using DiscoveryTest::fixture;
using DiscoveryTest::readFile;
using DiscoveryTest::replaced;
using Modbus::LinkSettings;
using End = Move::Outcome::End;

const std::string kRtaFile = "Engine.RTA05_V2.03.00.xml";
const std::string kNpxFile = "Engine.NPX-K4_V15.00.00.xml";

XMLReadDD::Description open(const std::string& file) {
  return XMLReadDD::Description::open(fixture(file).string());
}

LinkSettings at(int address, int baudrate, const std::string& parity, int stopbits = 1,
                int byteorder = 0) {
  LinkSettings settings;
  settings.MBadress = address;
  settings.baudrate = baudrate;
  settings.parity = parity;
  settings.stopbits = stopbits;
  settings.byteorder = byteorder;
  settings.MBTimeout = 0.5;
  return settings;
}

const LinkSettings kFactory = at(247, 19200, "E");

Move::Target plant() {
  Move::Target target;
  target.address = 12;
  target.baudrate = 9600;
  target.parity = "N";
  return target;
}

std::string place(const LinkSettings& s) {
  return std::to_string(s.MBadress) + "/" + std::to_string(s.baudrate) + "/" + s.parity + "/" +
         Modbus::toText(s.stopbits) + "/" + Modbus::toText(s.byteorder);
}

// ---- the plan -------------------------------------------------------------------------------

TEST(MovePlan, FactoryToPlantGoesAddressThenBaudThenParityEachWhereTheSensorThenIs) {
  const auto plan = Move::planMove(open(kRtaFile), kFactory, plant());
  ASSERT_EQ(plan.steps.size(), 3U);
  EXPECT_EQ(plan.family, "RTA");
  const auto& [address, baud, parity] = std::tie(plan.steps[0], plan.steps[1], plan.steps[2]);
  EXPECT_EQ(address.identifier, "MB_CFG_MODBUSADDRESS");
  EXPECT_EQ(address.code, 12);
  EXPECT_EQ(place(address.before), "247/19200/E/1/0");
  EXPECT_EQ(baud.identifier, "MB_CFG_BAUDRATE");
  EXPECT_EQ(baud.code, 2) << "\"9600\" is option 2";
  EXPECT_EQ(place(baud.before), "12/19200/E/1/0") << "sent to the new address";
  EXPECT_EQ(parity.identifier, "MB_CFG_PARITY");
  EXPECT_EQ(parity.code, 3) << "the combined code of N with one stop bit";
  EXPECT_EQ(place(parity.before), "12/9600/E/1/0");
  EXPECT_EQ(place(plan.to), "12/9600/N/1/0");
  EXPECT_EQ(plan.restart, "MB_CFG_RESTARTDEVICE");
}

TEST(MovePlan, ChoiceCodesComeFromTheDescription) {
  // The same description with other codes for 9600 baud and for byte order 3210.
  std::string text = readFile(fixture(kRtaFile));
  text = replaced(text, R"(<ChooseOption Name="9600" Value="2"/>)",
                  R"(<ChooseOption Name="9600" Value="11"/>)");
  text = replaced(text, R"(<ChooseOption Name="1032" Value="3"/>)",
                  R"(<ChooseOption Name="1032" Value="30"/>)");
  const testsupport::InlineFile file(text, kRtaFile);
  Move::Target target = plant();
  target.byteorder = 3;
  const auto plan = Move::planMove(XMLReadDD::Description::open(file.path()), kFactory, target);
  ASSERT_EQ(plan.steps.size(), 4U);
  EXPECT_EQ(plan.steps[1].code, 11);
  EXPECT_EQ(plan.steps[3].setting, Move::Setting::ByteOrder) << "byte order goes last";
  EXPECT_EQ(plan.steps[3].code, 30);
}

TEST(MovePlan, NpxStopBitsAreWrittenInTheDetectionsCodeAndTheOddLimitsAreSaid) {
  Move::Target target = plant();
  target.stopbits = 2;
  const auto plan = Move::planMove(open(kNpxFile), kFactory, target);
  ASSERT_EQ(plan.steps.size(), 4U);
  EXPECT_EQ(plan.steps[2].identifier, "Stop Bits");
  EXPECT_EQ(plan.steps[2].code, 1) << "1 is two stop bits";
  EXPECT_EQ(plan.steps[3].identifier, "Parity");
  EXPECT_EQ(plan.steps[3].code, 0) << "\"None\" is option 0";
  ASSERT_EQ(plan.notes.size(), 1U);
  EXPECT_NE(plan.notes[0].find("Min 1, Max 2"), std::string::npos) << plan.notes[0];
}

TEST(MovePlan, ATargetTheDescriptionCannotExpressIsRefusedNamingWhatItCanDo) {
  struct Case {
    std::string file;
    Move::Target target;
    std::string said;
  };
  Move::Target slow;
  slow.baudrate = 1200;
  Move::Target unsearched;
  unsearched.baudrate = 14400;
  Move::Target evenTwo;
  evenTwo.stopbits = 2;
  Move::Target nowhere;
  nowhere.address = 0;
  const std::vector<Case> cases{
      {kRtaFile, slow, "it can do 2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200"},
      {kNpxFile, unsearched, "choose one of 19200, 115200, 38400, 57600, 9600, 4800, 2400"},
      {kRtaFile, evenTwo, "E or O with 1 stop bit"},
      {kRtaFile, nowhere, "address 0"},
  };
  for (const auto& c : cases) {
    try {
      Move::planMove(open(c.file), kFactory, c.target);
      ADD_FAILURE() << c.said << ": not refused";
    } catch (const Move::Refused& refused) {
      EXPECT_NE(std::string(refused.what()).find(c.said), std::string::npos) << refused.what();
    }
  }
  // A family without a stop-bit parameter cannot do two stop bits.
  const testsupport::InlineFile without(
      replaced(readFile(fixture(kNpxFile)), R"(ZandelName="Stop Bits")", R"(ZandelName="Stop")"),
      kNpxFile);
  Move::Target two;
  two.stopbits = 2;
  EXPECT_THROW(Move::planMove(XMLReadDD::Description::open(without.path()), kFactory, two),
               Move::Refused);
}

TEST(MovePlan, TheCurrentSettingsAsTargetPlanNoStepAndServiceOnlySettingsAreNamed) {
  Move::Target same;
  same.address = 247;
  same.baudrate = 19200;
  same.parity = "E";
  same.stopbits = 1;
  same.byteorder = 0;
  EXPECT_TRUE(Move::planMove(open(kRtaFile), kFactory, same).steps.empty());

  const std::string text = replaced(readFile(fixture(kRtaFile)),
                                    R"(<Properties WriteLevel="true"/>
    <ModbusOptions Address="1201" ZandelName="MB_CFG_BAUDRATE"/>)",
                                    R"(<Properties WriteLevel="service"/>
    <ModbusOptions Address="1201" ZandelName="MB_CFG_BAUDRATE"/>)");
  const testsupport::InlineFile file(text, kRtaFile);
  const auto plan = Move::planMove(XMLReadDD::Description::open(file.path()), kFactory, plant());
  EXPECT_EQ(plan.serviceOnly, std::vector<std::string>{"MB_CFG_BAUDRATE"});
}

// ---- the executor ---------------------------------------------------------------------------

struct Mode {
  const char* name;
  Sim::ApplyMode apply;
  Sim::MovedAnswer answer;
};

class MoveRun : public ::testing::Test {
 protected:
  void start(const std::string& file, Mode mode, bool revert = false, int byteorder = 0) {
    Sim::Config config;
    config.ddFile = fixture(file).string();
    config.address = 247;
    config.baudrate = 19200;
    config.parity = 'E';
    config.byteorder = byteorder;
    byteorder_ = byteorder;
    config.apply = mode.apply;
    config.movedAnswer = mode.answer;
    config.revertOnRestart = revert;
    config.refuseWritesTo = refuse_;
    sim_ = std::make_unique<Sim::VirtualSensor>(config);
    sim_->start();
    record_ = std::make_unique<ClassDefinition::Sensor>(fixture(file).string(), sim_->devicePath(),
                                                        247, link_);
    record_->setOutput([](std::string_view) {});
  }
  void TearDown() override {
    link_.disconnect();
    record_.reset();
    if (sim_) sim_->stop();
  }
  Move::Outcome move(const std::string& file, const Move::Target& target,
                     Move::Options options = {}) {
    LinkSettings from = kFactory;
    from.comport = sim_->devicePath();
    from.byteorder = byteorder_;
    const auto dd = XMLReadDD::Description::open(fixture(file).string());
    const auto plan = Move::planMove(dd, from, target);
    options.fullSearch = false;
    const auto user = options.onEvent;
    options.onEvent = [this, user](const Move::Event& event) {
      events_.push_back(event.text);
      if (user) user(event);
    };
    return Move::runMove(*record_, dd, plan, options);
  }
  int writesSeen() const {
    const auto requests = sim_->requests();
    return static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                          [](const auto& r) { return r.function == 16; }));
  }
  std::string said() const {
    std::string all;
    for (const auto& line : events_) all += line + "\n";
    return all;
  }

  Modbus::Link link_;
  int byteorder_ = 0;
  std::set<std::string> refuse_;
  std::unique_ptr<Sim::VirtualSensor> sim_;
  std::unique_ptr<ClassDefinition::Sensor> record_;
  std::vector<std::string> events_;
};

const std::vector<Mode> kModes{
    {"immediately, answered at the old settings", Sim::ApplyMode::Immediately,
     Sim::MovedAnswer::FromOld},
    {"immediately, answered from the new address", Sim::ApplyMode::Immediately,
     Sim::MovedAnswer::FromNew},
    {"immediately, not answered", Sim::ApplyMode::Immediately, Sim::MovedAnswer::None},
    {"on restart", Sim::ApplyMode::OnRestart, Sim::MovedAnswer::FromOld},
};

TEST_F(MoveRun, AFactorySensorOfEitherFamilyMovesToThePlantSettingsInEveryApplyMode) {
  for (const std::string& file : {kRtaFile, kNpxFile}) {
    for (const Mode& mode : kModes) {
      SCOPED_TRACE(file + ", " + mode.name);
      start(file, mode);
      const auto outcome = move(file, plant());
      EXPECT_EQ(outcome.end, End::Verified) << outcome.message << "\n" << said();
      ASSERT_TRUE(outcome.foundAt);
      EXPECT_EQ(place(*outcome.foundAt), "12/9600/N/1/0");
      const bool restart = mode.apply == Sim::ApplyMode::OnRestart;
      EXPECT_EQ(outcome.writes, 3 + (restart ? 1 : 0)) << "one write per step, none twice";
      EXPECT_EQ(writesSeen(), outcome.writes);
      EXPECT_TRUE(outcome.serial.has_value());
      TearDown();
      events_.clear();
    }
  }
}

// In byte orders 1 and 2 the sensor takes and sends every register less significant byte first,
// its setting codes too: the move writes the codes it means and reads them back as it means them.
TEST_F(MoveRun, EitherFamilyMovesFromTheFactorySettingsInEveryByteOrder) {
  for (const std::string& file : {kRtaFile, kNpxFile}) {
    for (int order = 0; order <= 3; ++order) {
      for (const Mode& mode : {kModes[0], kModes[3]}) {
        SCOPED_TRACE(file + ", byte order " + std::to_string(order) + ", " + mode.name);
        start(file, mode, false, order);
        const auto outcome = move(file, plant());
        EXPECT_EQ(outcome.end, End::Verified) << outcome.message << "\n" << said();
        ASSERT_TRUE(outcome.foundAt);
        EXPECT_EQ(place(*outcome.foundAt), "12/9600/N/1/" + std::to_string(order));
        const bool restart = mode.apply == Sim::ApplyMode::OnRestart;
        EXPECT_EQ(outcome.writes, 3 + (restart ? 1 : 0)) << "one write per step, none twice";
        EXPECT_EQ(writesSeen(), outcome.writes);
        EXPECT_EQ(outcome.identity.rfind(file == kRtaFile ? "RTA05" : "NPX-K4", 0), 0U)
            << outcome.identity;
        EXPECT_EQ(outcome.holds.rfind("address 12, baud rate 9600, parity", 0), 0U)
            << outcome.holds;
        // The register holds 12 as the sensor sends it: 0x0C00 in orders 1 and 2.
        const int address = file == kRtaFile ? 1200 : 283;
        EXPECT_EQ(sim_->registers(address, 1), Sim::encodeNumber("uint16", 12, order));
        TearDown();
        events_.clear();
      }
    }
  }
}

// After the byte order's write has taken effect, the sensor sends in the new order: what follows
// reads it so.
TEST_F(MoveRun, AChangeOfByteOrderIsVerifiedInTheNewOrder) {
  struct Case {
    std::string file;
    int from, to;
  };
  for (const Case& c : {Case{kNpxFile, 2, 0}, Case{kRtaFile, 2, 0}, Case{kNpxFile, 0, 2},
                        Case{kRtaFile, 0, 2}, Case{kRtaFile, 1, 3}, Case{kNpxFile, 3, 1}}) {
    for (const Mode& mode : {kModes[0], kModes[3]}) {
      SCOPED_TRACE(c.file + ", byte order " + std::to_string(c.from) + " -> " +
                   std::to_string(c.to) + ", " + mode.name);
      start(c.file, mode, false, c.from);
      Move::Target target = plant();
      target.byteorder = c.to;
      const auto outcome = move(c.file, target);
      EXPECT_EQ(outcome.end, End::Verified) << outcome.message << "\n" << said();
      ASSERT_TRUE(outcome.foundAt);
      EXPECT_EQ(place(*outcome.foundAt), "12/9600/N/1/" + std::to_string(c.to));
      const bool restart = mode.apply == Sim::ApplyMode::OnRestart;
      EXPECT_EQ(outcome.writes, 4 + (restart ? 1 : 0));
      EXPECT_NE(outcome.holds.find(std::string("byte order ") + Modbus::byteOrderLabel(c.to)),
                std::string::npos)
          << outcome.holds;
      TearDown();
      events_.clear();
    }
  }
}

TEST_F(MoveRun, ByteOrderAndStopBitsMoveAndAreVerifiedWithTheReference) {
  start(kNpxFile, kModes[0]);
  Move::Target target = plant();
  target.stopbits = 2;
  target.byteorder = 1;
  const auto outcome = move(kNpxFile, target);
  EXPECT_EQ(outcome.end, End::Verified) << outcome.message << "\n" << said();
  EXPECT_EQ(place(*outcome.foundAt), "12/9600/N/2/1");
  EXPECT_NE(outcome.holds.find("byte order 0123"), std::string::npos) << outcome.holds;
}

TEST_F(MoveRun, ATargetEqualToTheCurrentSettingsWritesNothing) {
  start(kRtaFile, kModes[0]);
  Move::Target same;
  same.address = 247;
  same.baudrate = 19200;
  const auto outcome = move(kRtaFile, same);
  EXPECT_EQ(outcome.end, End::NothingToDo);
  EXPECT_EQ(outcome.writes, 0);
  EXPECT_EQ(writesSeen(), 0);
}

TEST_F(MoveRun, AWriteRefusedHalfWayStopsTheMoveAndSaysWhereTheSensorIs) {
  refuse_ = {"MB_CFG_BAUDRATE"};
  start(kRtaFile, kModes[0]);
  const auto outcome = move(kRtaFile, plant());
  EXPECT_EQ(outcome.end, End::NotVerified);
  ASSERT_TRUE(outcome.foundAt);
  EXPECT_EQ(place(*outcome.foundAt), "12/19200/E/1/0");
  EXPECT_EQ(outcome.writes, 2) << "the parity was not written after the refusal";
  EXPECT_NE(outcome.message.find("refused"), std::string::npos) << outcome.message;
  EXPECT_NE(outcome.holds.find("address 12"), std::string::npos) << outcome.holds;
}

TEST_F(MoveRun, ASensorThatFallsSilentHalfWayIsLostWithWhereItWasLastHeard) {
  start(kRtaFile, kModes[0]);
  Move::Options options;
  options.onEvent = [this](const Move::Event& event) {
    if (event.kind == Move::Event::Kind::Writing && event.text.rfind("Writing baud rate", 0) == 0)
      sim_->stop();  // the line stays, nobody answers on it
  };
  const auto outcome = move(kRtaFile, plant(), options);
  EXPECT_EQ(outcome.end, End::Lost) << outcome.message;
  ASSERT_TRUE(outcome.lastKnown);
  EXPECT_EQ(place(*outcome.lastKnown), "12/19200/E/1/0") << outcome.message;
  EXPECT_NE(outcome.message.find("last heard at address 12, 19200 baud"), std::string::npos)
      << outcome.message;
  EXPECT_EQ(outcome.writes, 2);
}

TEST_F(MoveRun, ThePortPulledHalfWayEndsWithWhereTheSensorWasLastHeard) {
  start(kRtaFile, kModes[0]);
  Move::Options options;
  options.onEvent = [this](const Move::Event& event) {
    if (event.kind == Move::Event::Kind::Writing && event.text.rfind("Writing baud rate", 0) == 0)
      sim_.reset();  // the pseudo-terminal goes away, as an unplugged converter's port
  };
  const auto outcome = move(kRtaFile, plant(), options);
  EXPECT_EQ(outcome.end, End::PortFailed) << outcome.message << "\n" << said();
  ASSERT_TRUE(outcome.lastKnown);
  EXPECT_EQ(place(*outcome.lastKnown), "12/19200/E/1/0") << outcome.message;
  EXPECT_NE(outcome.message.find("last heard at address 12, 19200 baud"), std::string::npos)
      << outcome.message;
  EXPECT_NE(outcome.message.find("the write of its baud rate may have taken effect"),
            std::string::npos)
      << outcome.message;
}

TEST_F(MoveRun, ASensorThatRevertsOnRestartIsFoundBackAtItsOldSettings) {
  start(kNpxFile, kModes[3], true);
  const auto outcome = move(kNpxFile, plant());
  EXPECT_EQ(outcome.end, End::NotVerified) << said();
  ASSERT_TRUE(outcome.foundAt);
  EXPECT_EQ(place(*outcome.foundAt), "247/19200/E/1/0");
  EXPECT_EQ(outcome.writes, 4) << "three settings and the restart";
  EXPECT_NE(said().find("take effect on restart"), std::string::npos) << said();
}

TEST_F(MoveRun, ASensorLostHalfWayIsFoundAgainByTheSearchAndSaysWhere) {
  // The scanner's description says "None" is option 2, which the sensor takes for odd parity:
  // after the parity step it answers nowhere the plan expects.
  const testsupport::InlineFile scanner(
      replaced(readFile(fixture(kNpxFile)), R"(<ChooseOption Name="None" Value="0"/>
      <ChooseOption Name="Even" Value="1"/>
      <ChooseOption Name="Odd" Value="2"/>)",
               R"(<ChooseOption Name="None" Value="2"/>
      <ChooseOption Name="Even" Value="1"/>
      <ChooseOption Name="Odd" Value="0"/>)"),
      kNpxFile);
  start(kNpxFile, kModes[0]);
  record_->useDescription(scanner.path());
  LinkSettings from = kFactory;
  from.comport = sim_->devicePath();
  const auto dd = XMLReadDD::Description::open(scanner.path());
  Move::Options options;
  options.fullSearch = false;
  options.descriptionFolder = fixture("").string();
  options.onEvent = [this](const Move::Event& event) { events_.push_back(event.text); };
  const auto outcome = Move::runMove(*record_, dd, Move::planMove(dd, from, plant()), options);
  EXPECT_EQ(outcome.end, End::NotVerified) << outcome.message << "\n" << said();
  ASSERT_TRUE(outcome.foundAt) << said();
  EXPECT_EQ(place(*outcome.foundAt), "12/9600/O/1/0");
  EXPECT_NE(said().find("Searching every address"), std::string::npos) << said();
  EXPECT_NE(outcome.message.find("answers at address 12, 9600 baud, parity O"), std::string::npos)
      << outcome.message;
  EXPECT_EQ(outcome.writes, 3);
}

TEST_F(MoveRun, ASettingWritableAtServiceLevelOnlyNeedsTheLevelBeforeAnyWrite) {
  const testsupport::InlineFile scanner(
      replaced(readFile(fixture(kRtaFile)), R"(<Properties WriteLevel="true"/>
    <ModbusOptions Address="1201" ZandelName="MB_CFG_BAUDRATE"/>)",
               R"(<Properties WriteLevel="service"/>
    <ModbusOptions Address="1201" ZandelName="MB_CFG_BAUDRATE"/>)"),
      kRtaFile);
  start(kRtaFile, kModes[0]);
  record_->useDescription(scanner.path());
  LinkSettings from = kFactory;
  from.comport = sim_->devicePath();
  const auto dd = XMLReadDD::Description::open(scanner.path());
  const auto plan = Move::planMove(dd, from, plant());
  Move::Options options;
  options.fullSearch = false;

  const auto refused = Move::runMove(*record_, dd, plan, options);
  EXPECT_EQ(refused.end, End::Refused);
  EXPECT_NE(refused.message.find("MB_CFG_BAUDRATE can be written at the service access level "
                                 "only: add --access service"),
            std::string::npos)
      << refused.message;
  EXPECT_EQ(writesSeen(), 0);

  // The code from the environment alone, whatever settings file this machine has.
  const char* settings = std::getenv("KVS_SCANNER_SETTINGS");
  const std::string keptSettings = settings ? settings : "";
  ::setenv("KVS_SCANNER_SETTINGS", (scanner.path() + ".no-settings.ini").c_str(), 1);
  ::setenv("KVS_ACCESS_CODE_SERVICE", "4711", 1);
  options.serviceAccess = true;
  const auto moved = Move::runMove(*record_, dd, plan, options);
  ::unsetenv("KVS_ACCESS_CODE_SERVICE");
  if (settings) {
    ::setenv("KVS_SCANNER_SETTINGS", keptSettings.c_str(), 1);
  } else {
    ::unsetenv("KVS_SCANNER_SETTINGS");
  }
  EXPECT_EQ(moved.end, End::Verified) << moved.message;
  EXPECT_EQ(sim_->lastAccessCode(), 4711);
  EXPECT_EQ(moved.writes, 3) << "the access code is not counted among the steps";
}

}  // namespace
