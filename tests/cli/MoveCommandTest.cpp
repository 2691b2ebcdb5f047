// kvs-scan move against virtual sensors that move: the factory settings to the plant's, in each
// way a sensor takes them, and what the command says where the move cannot be verified.

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "Programs.h"
#include "session/SensorFile.h"

namespace CliTest {
namespace {

bool has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Starts the simulated sensor at the settings each move here begins from: address 247, 19200 baud,
// parity E. `extra` carries the simulator's behaviour, such as how it applies new settings.
std::vector<std::string> simArgs(const std::string& dd, std::vector<std::string> extra,
                                 const std::string& byteorder = "0") {
  std::vector<std::string> args{"--dd", dd, "--address", "247", "--baud", "19200",
                                "--parity", "E", "--byteorder", byteorder};
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// The link of a sensor at `address`, `baud`, `parity`, `byteorder`.
std::vector<std::string> linkAt(const Sim& sim, const std::string& dd, const std::string& address,
                                const std::string& baud, const std::string& parity,
                                const std::string& byteorder = "0") {
  // The Ctrl-C test searches a finished argument list for this literal "500" to lengthen the
  // time-out; with another value here its replacement would silently do nothing.
  return {"--port", sim.port(), "--dd", dd, "--address", address, "--baud", baud,
          "--parity", parity, "--byteorder", byteorder, "--timeout-ms", "500"};
}

// Builds the move from 247, 19200 baud, E to 12, 9600 baud, N. `byteorder` describes the sensor
// before the move; a new order goes into `extra` as --to-byteorder.
std::vector<std::string> moveToPlant(const Sim& sim, const std::string& dd,
                                     std::vector<std::string> extra = {},
                                     const std::string& byteorder = "0") {
  std::vector<std::string> args{"move"};
  const auto link = linkAt(sim, dd, "247", "19200", "E", byteorder);
  args.insert(args.end(), link.begin(), link.end());
  args.insert(args.end(), {"--to-address", "12", "--to-baud", "9600", "--to-parity", "N",
                           "--no-full-search"});
  args.insert(args.end(), extra.begin(), extra.end());
  return args;
}

// Serves as a probe: the whole output line of the read when a sensor answers at these settings, or
// an empty string when the read fails. Two failed reads therefore compare equal, which is why the
// callers assert that the first result is not empty before they compare with it.
std::string serialAt(const Sim& sim, const std::string& dd, const std::string& address,
                     const std::string& baud, const std::string& parity,
                     const std::string& byteorder = "0") {
  std::vector<std::string> args{"read"};
  const auto link = linkAt(sim, dd, address, baud, parity, byteorder);
  args.insert(args.end(), link.begin(), link.end());
  // The two families name the parameter differently. The choice compares paths, so a modified copy
  // of the RTA description would be asked for the other family's identifier.
  args.push_back(dd == kRta ? "MB_INFO_SERIALNUMBER" : "Serial Number");
  const RunResult run = runScan(args);
  return run.exitCode == 0 ? run.out : "";
}

TEST(MoveCommand, AFactorySensorMovesToThePlantSettingsInEachApplyMode) {
  const std::vector<std::vector<std::string>> modes{
      {"--apply", "immediately"},
      {"--apply", "immediately", "--moved-answer", "new"},
      {"--apply", "immediately", "--moved-answer", "none"},
      {"--apply", "on-restart"}};
  for (const std::string& dd : {kRta, kNpx}) {
    for (const auto& mode : modes) {
      SCOPED_TRACE(dd + " " + mode.back());
      // A new sensor for each mode, because the move before it has left the last one at the plant
      // settings.
      Sim sim(simArgs(dd, mode));
      const TempDir dir;
      const std::string file = (dir / "sensor.json").string();
      const std::string before = serialAt(sim, dd, "247", "19200", "E");
      ASSERT_FALSE(before.empty());
      const RunResult run = runScan(moveToPlant(sim, dd, {"--yes", "--save", file}));
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_TRUE(has(run.out, "Moved and verified")) << run.out;
      // The move's own "verified" is not relied on: separate reads confirm that the same serial
      // number answers at the new settings and that nothing answers at the old ones.
      EXPECT_EQ(serialAt(sim, dd, "12", "9600", "N"), before) << "the same sensor, moved";
      EXPECT_EQ(serialAt(sim, dd, "247", "19200", "E"), "") << "gone from the factory settings";
      const Work::FoundSensor saved = Work::loadSensorFile(file, std::nullopt);
      EXPECT_EQ(saved.address, 12);
      EXPECT_EQ(saved.baudrate, 9600);
      EXPECT_EQ(saved.parity, "N");
      EXPECT_EQ(saved.port, sim.port());
      ASSERT_TRUE(saved.serialNumber);
      // `before` is the full output line and the file holds only the number, so this looks for a
      // part and not for equality.
      EXPECT_TRUE(has(before, *saved.serialNumber)) << before;
    }
  }
}

// A sensor in byte order 1 or 2 takes its setting codes less significant byte first, as the demo
// sensor does: the move writes what it means, in each byte order and either family.
TEST(MoveCommand, ASensorInAnyByteOrderMovesToThePlantSettings) {
  for (const std::string& dd : {kRta, kNpx}) {
    for (const std::string order : {"0", "1", "2", "3"}) {
      SCOPED_TRACE(dd + " byte order " + order);
      // The order goes to the simulated sensor and to each command alike; the move itself leaves
      // it unchanged.
      Sim sim(simArgs(dd, {"--apply", "immediately"}, order));
      const TempDir dir;
      const std::string file = (dir / "sensor.json").string();
      const std::string before = serialAt(sim, dd, "247", "19200", "E", order);
      ASSERT_FALSE(before.empty());
      const RunResult run = runScan(moveToPlant(sim, dd, {"--yes", "--save", file}, order));
      EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
      EXPECT_TRUE(has(run.out, "Moved and verified")) << run.out;
      EXPECT_EQ(serialAt(sim, dd, "12", "9600", "N", order), before) << "the same sensor, moved";
      const Work::FoundSensor saved = Work::loadSensorFile(file, std::nullopt);
      EXPECT_EQ(saved.address, 12);
      EXPECT_EQ(saved.byteorder, std::stoi(order));
    }
  }
}

TEST(MoveCommand, AChangeOfByteOrderTakesTheSensorToTheNewOrder) {
  // Both directions are tried, so neither the default order "0" as the start nor as the target can
  // hide a mistake.
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"2", "0"}, {"0", "2"}}) {
    SCOPED_TRACE(from + " -> " + to);
    Sim sim(simArgs(kNpx, {"--apply", "on-restart"}, from));
    const std::string before = serialAt(sim, kNpx, "247", "19200", "E", from);
    ASSERT_FALSE(before.empty());
    const RunResult run =
        runScan(moveToPlant(sim, kNpx, {"--to-byteorder", to, "--yes"}, from));
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_TRUE(has(run.out, "Moved and verified")) << run.out;
    // Read in the new order, the serial number must match what the old order gave before the move;
    // a sensor still in the old order would not give the same text.
    EXPECT_EQ(serialAt(sim, kNpx, "12", "9600", "N", to), before);
  }
}

TEST(MoveCommand, TheSavedSensorFileTakesTheSensorBack) {
  Sim sim(simArgs(kNpx, {"--apply", "immediately"}));
  const TempDir dir;
  const std::string file = (dir / "sensor.json").string();
  // The second move starts from the file this one writes, so there is nothing to go on with if it
  // fails.
  ASSERT_EQ(runScan(moveToPlant(sim, kNpx, {"--yes", "--save", file})).exitCode, 0);
  // No port, address or baud rate is given: the start of the way back comes from the sensor file.
  // The same file is also the target of --save, so it ends up describing address 247 again.
  const RunResult back =
      runScan({"move", "--sensor", file, "--to-address", "247", "--to-baud", "19200",
               "--to-parity", "E", "--yes", "--save", file, "--no-full-search"});
  EXPECT_EQ(back.exitCode, 0) << back.out << back.err;
  EXPECT_TRUE(has(back.out, "Move from address 12, 9600 baud, parity N")) << back.out;
  EXPECT_NE(serialAt(sim, kNpx, "247", "19200", "E"), "");
  EXPECT_EQ(Work::loadSensorFile(file, std::nullopt).address, 247);
}

TEST(MoveCommand, ATargetTheDescriptionCannotExpressIsRefusedBeforeAnyWrite) {
  Sim sim(simArgs(kRta, {"--apply", "immediately"}));
  std::vector<std::string> args{"move"};
  const auto link = linkAt(sim, kRta, "247", "19200", "E");
  args.insert(args.end(), link.begin(), link.end());
  // No --to-parity is given, so parity E stays and the two stop bits make a combination that the
  // description has no code for.
  args.insert(args.end(), {"--to-address", "12", "--to-stopbits", "2", "--yes"});
  const RunResult run = runScan(args);
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_TRUE(has(run.err, "E or O with 1 stop bit")) << run.err;
  EXPECT_TRUE(has(run.err, "Nothing was written")) << run.err;
  // The sensor still answers at the old settings, so the valid address change was not written
  // ahead of the refusal either.
  EXPECT_NE(serialAt(sim, kRta, "247", "19200", "E"), "");
}

TEST(MoveCommand, WithoutATerminalOrYesItAsksForYesAndADryRunWritesNothing) {
  Sim sim(simArgs(kNpx, {"--apply", "immediately"}));
  // Refused with the usage exit code 2. The same sensor serves both runs because neither may
  // change it, which the last check confirms for the two together.
  const RunResult asked = runScan(moveToPlant(sim, kNpx));
  EXPECT_EQ(asked.exitCode, 2);
  EXPECT_TRUE(has(asked.err, "pass --yes")) << asked.err;
  const RunResult dry = runScan(moveToPlant(sim, kNpx, {"--dry-run"}));
  EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
  // The plan names the code as well as the setting: parity N is written as the value 0.
  EXPECT_TRUE(has(dry.out, "step 3: parity E -> N (Parity = 0)")) << dry.out;
  EXPECT_TRUE(has(dry.out, "Dry run: nothing was written")) << dry.out;
  EXPECT_NE(serialAt(sim, kNpx, "247", "19200", "E"), "");
}

TEST(MoveCommand, ASensorThatVanishesHalfWayIsReportedWithTheCommandThatFindsIt) {
  // It stops answering after the move's first reads and its address write.
  Sim sim(simArgs(kRta, {"--apply", "immediately", "--vanish-after", "8"}));
  const TempDir dir;
  const std::string file = (dir / "sensor.json").string();
  const RunResult run = runScan(moveToPlant(sim, kRta, {"--yes", "--save", file}));
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "settings are not known")) << run.out;
  // The suggested scan covers the old and the new baud rate, as the sensor may be at either.
  EXPECT_TRUE(has(run.out, "kvs-scan scan " + sim.port() + " --baud 19200,9600")) << run.out;
  EXPECT_TRUE(has(run.out, "last heard at address")) << run.out;
  EXPECT_TRUE(has(run.out, "still holds the sensor as it was before the move")) << run.out;
  // The file is written with the old settings before the move is complete, and a failed move
  // leaves it that way.
  EXPECT_EQ(Work::loadSensorFile(file, std::nullopt).address, 247) << "the record before the move";
}

TEST(MoveCommand, CtrlCStopsBeforeTheNextWriteAndSaysWhereTheSensorAnswers) {
  // The delay on each answer stretches the move, so that the signal arrives while writes are still
  // to come.
  Sim sim(simArgs(kRta, {"--apply", "immediately", "--delay-ms", "150"}));
  std::vector<std::string> args = moveToPlant(sim, kRta, {"--yes"});
  for (auto& arg : args)
    if (arg == "500") arg = "2000";  // the time-out, well above the sensor's delay
  Running move(args, {});
  // Signalling before this line appears could interrupt the program before the move has begun.
  ASSERT_TRUE(move.waitForStderr("Moving the sensor", std::chrono::seconds(20)));
  ::kill(move.pid(), SIGINT);
  const RunResult run = move.finish();
  // 130 is 128 plus 2, the number of SIGINT.
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_TRUE(has(run.out, "Stopped before the")) << run.out;
  EXPECT_FALSE(has(run.out, "Moved and verified")) << run.out;
}

TEST(MoveCommand, ASensorThatDoesNotAnswerFirstIsNotWrittenTo) {
  Sim sim(simArgs(kRta, {"--apply", "immediately"}));
  std::vector<std::string> args{"move"};
  // The sensor listens at 247, so a link to 246 finds nobody and the move has to end at its first
  // read.
  const auto link = linkAt(sim, kRta, "246", "19200", "E");
  args.insert(args.end(), link.begin(), link.end());
  args.insert(args.end(), {"--to-address", "12", "--yes"});
  const RunResult run = runScan(args);
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_TRUE(has(run.err, "does not answer at address 246")) << run.err;
  EXPECT_TRUE(has(run.err, "nothing was written")) << run.err;
}

// A move that needed the service access level leaves the sensor there: the tool has no way to
// lower it, so the output and the sensor file say so. A move that needed no level says nothing.
TEST(MoveCommand, AMoveThatEnteredTheServiceLevelSaysTheSensorStaysThere) {
  const TempDir dir;
  std::string text = readFile(kRta);
  // The match includes the line break and the indentation, and register 1201 makes it the baud
  // rate's entry. The assertion below stops the test if the fixture's text changes, instead of
  // letting it run with an unmodified description.
  const std::string baudrate = R"(<Properties WriteLevel="true"/>
    <ModbusOptions Address="1201" ZandelName="MB_CFG_BAUDRATE"/>)";
  const auto at = text.find(baudrate);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, baudrate.size(), R"(<Properties WriteLevel="service"/>
    <ModbusOptions Address="1201" ZandelName="MB_CFG_BAUDRATE"/>)");
  const std::string serviceDd = (dir / "Engine.RTA05_V2.03.00.xml").string();
  {
    std::ofstream out(serviceDd, std::ios::binary);
    out << text;
  }
  RunOptions options;
  options.env = {{"KVS_ACCESS_CODE_SERVICE", "48213"},
                 {"KVS_SCANNER_SETTINGS", (dir / "no-settings.ini").string()}};
  const std::string stays = "The sensor stays at the service access level";
  struct Case {
    std::string dd;
    bool entered;
  };
  // Both runs pass --access service and have the code at hand; only the description that demands
  // the level for the baud rate may lead to entering it.
  for (const Case& c : {Case{serviceDd, true}, Case{kRta, false}}) {
    SCOPED_TRACE(c.dd);
    Sim sim(simArgs(c.dd, {"--apply", "immediately"}));
    const std::string file = (dir / "sensor.json").string();
    const RunResult run =
        runScan(moveToPlant(sim, c.dd, {"--access", "service", "--yes", "--save", file}), options);
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    EXPECT_EQ(has(run.out, "Entered the service access level"), c.entered) << run.out;
    EXPECT_EQ(has(run.out, stays), c.entered) << run.out;
    // The code must not be printed on either stream, whether it was used or not.
    EXPECT_FALSE(has(run.out + run.err, "48213"));
    const Work::FoundSensor saved = Work::loadSensorFile(file, std::nullopt);
    EXPECT_EQ(saved.address, 12);
    EXPECT_EQ(saved.accessLevel,
              c.entered ? std::optional<std::string>("service") : std::nullopt);
    // Checks the raw text too: the key is written when the level was entered and does not appear
    // with that value otherwise.
    EXPECT_EQ(has(readFile(file), "\"access_level\": \"service\""), c.entered) << readFile(file);
  }
}

}  // namespace
}  // namespace CliTest
