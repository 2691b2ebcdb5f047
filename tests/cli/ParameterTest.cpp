// kvs-scan connect / read / write against a virtual NPX sensor, and the dd commands.

#include <gtest/gtest.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "Programs.h"
#include "tests/support/InlineFile.h"
#include "tests/support/SmallDocuments.h"

namespace CliTest {
namespace {

using nlohmann::json;

// One virtual NPX sensor with byte order 2 for the whole suite; each test writes its own
// parameters only.
class Parameters : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so all tests talk to one sensor process and see
  // what earlier tests wrote. A test that needs a known value writes it first.
  static void SetUpTestSuite() {
    // These settings have to agree with those in link(), or no command reaches the sensor.
    sim_ = new Sim({"--dd", kNpx, "--address", "7", "--baud", "38400", "--parity", "N",
                    "--byteorder", "2", "--stopbits", "2"});
  }
  static void TearDownTestSuite() {
    delete sim_;
    sim_ = nullptr;
  }

  // Appends a complete, valid set of link options to a command. A test can point it to another
  // description file or to an address where nobody answers; the rest stays fixed.
  static std::vector<std::string> link(std::vector<std::string> args, const std::string& dd = kNpx,
                                       const std::string& address = "7") {
    args.insert(args.end(),
                {"--port", sim_->port(), "--address", address, "--baud", "38400", "--parity", "N",
                 "--stopbits", "2", "--byteorder", "2", "--timeout-ms", "2000", "--dd", dd});
    return args;
  }

  // Reads through kvs-scan itself, so a value checked this way has passed through a new process
  // and a new connection.
  static json readJson(const std::vector<std::string>& ids) {
    std::vector<std::string> args{"read", "--json"};
    args.insert(args.end(), ids.begin(), ids.end());
    const RunResult run = runScan(link(args));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return json::parse(run.out);
  }

  static Sim* sim_;
};

// Null until SetUpTestSuite has run; link() uses it, so it may be called only from within the
// suite's tests.
Sim* Parameters::sim_ = nullptr;

TEST_F(Parameters, ConnectReportsFamilyAndSerialNumber) {
  const RunResult run = runScan(link({"connect"}));
  EXPECT_EQ(run.exitCode, 0) << run.err;
  const json serial = readJson({"Serial Number"})["Serial Number"];
  // The serial number comes from a separate read, not from a constant, and the comparison covers
  // the whole output, so any extra line fails.
  EXPECT_EQ(run.out, "Family:         NPX\nSerial number:  " + serial.get<std::string>() + "\n");

  // Same line and framing, but the sensor listens at 7. The command waits out its time-out of 2000
  // ms and ends with 1.
  const RunResult silent = runScan(link({"connect"}, kNpx, "8"));  // nobody answers there
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.out, "") << "no family without an answer";
  EXPECT_NE(silent.err.find("No answer from the sensor: No answer from slave 8 on " + sim_->port()),
            std::string::npos)
      << silent.err;
}

TEST_F(Parameters, ReadKeepsTheKindOfEachValue) {
  const json values = readJson({"Float0", "Serial Number", "Selected Mixture", "UID"});
  EXPECT_TRUE(values["Float0"].is_number_float()) << values.dump();
  EXPECT_TRUE(values["Serial Number"].is_string()) << values.dump();
  EXPECT_TRUE(values["Selected Mixture"].is_number_integer()) << values.dump();
  ASSERT_TRUE(values["UID"].is_array()) << values.dump();
  EXPECT_EQ(values["UID"].size(), 6u);  // Size 12 bytes: six registers

  const RunResult plain = runScan(link({"read", "Selected Mixture", "Float0"}));
  EXPECT_EQ(plain.exitCode, 0);
  // dump() writes an integer as plain digits, the same as the text output has after the equals
  // sign.
  EXPECT_NE(plain.out.find("Selected Mixture = " + values["Selected Mixture"].dump()),
            std::string::npos)
      << plain.out;
  // A single-precision value in JSON is the number the text output shows (0.1, not the
  // widened 0.10000000149011612).
  ASSERT_EQ(runScan(link({"write", "Density Offset", "0.1"})).exitCode, 0);
  // Compares the printed form, because the number of digits shown is the point here.
  EXPECT_EQ(readJson({"Density Offset"})["Density Offset"].dump(), "0.1");
  EXPECT_EQ(runScan(link({"read", "Density Offset"})).out, "Density Offset = 0.1\n");
  // Texts in quotes, so that their blanks show.
  const RunResult text = runScan(link({"read", "Serial Number"}));
  EXPECT_EQ(text.out, "Serial Number = " + values["Serial Number"].dump() + "\n");
}

// A link setting outside its rules is a usage error at the option, before anything is opened;
// commands that take their settings from a backup check what is given the same way.
TEST_F(Parameters, LinkSettingsOutsideTheirRulesAreRefusedAtTheOption) {
  struct Case {
    const char* option;
    const char* value;
    const char* expected;
  };
  const Case cases[] = {
      {"--baud", "12345",
       "--baud: 12345 is not a baud rate a serial port can be set to (such as 9600 or 19200)"},
      {"--baud", "0", "--baud: 0 is not a baud rate"},
      {"--address", "0", "--address: 0 is not a slave address (1 to 247)"},
      {"--address", "248", "--address: 248 is not a slave address (1 to 247)"},
      {"--parity", "X", "--parity: X is not E, N or O"},
      {"--stopbits", "3", "--stopbits: 3 is not 1 or 2"},
      {"--byteorder", "4", "--byteorder: 4 is not a byte order code (0 to 3)"},
      {"--timeout-ms", "0", "--timeout-ms: 0 is outside 1 to 60000 milliseconds"},
      {"--timeout-ms", "60001", "--timeout-ms: 60001 is outside 1 to 60000 milliseconds"},
  };
  for (const Case& c : cases) {
    // Starts from valid options and replaces just one value, so the message can come only from the
    // option under test.
    std::vector<std::string> args = link({"read", "Float0"});
    const auto option = std::find(args.begin(), args.end(), c.option);
    ASSERT_NE(option, args.end()) << c.option;
    *(option + 1) = c.value;
    const RunResult run = runScan(args);
    // Exit code 2 stands for wrong usage. The tests below show 1 when the work itself fails and 3
    // when the port cannot be opened.
    EXPECT_EQ(run.exitCode, 2) << c.option << " " << c.value << "\n" << run.err;
    EXPECT_EQ(run.out, "") << c.option << " " << c.value;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;

    // The backup file does not exist. That the message names the option shows that the setting is
    // checked before the missing file is reported.
    const RunResult restore =
        runScan({"restore", "--backup", "no-such-backup.json", c.option, c.value});
    EXPECT_EQ(restore.exitCode, 2) << c.option << " " << c.value << "\n" << restore.err;
    EXPECT_NE(restore.err.find(c.expected), std::string::npos) << restore.err;
  }
  // The longest time-out is taken.
  std::vector<std::string> edges = link({"read", "Float0"});
  *(std::find(edges.begin(), edges.end(), "--timeout-ms") + 1) = "60000";
  // 60000 is the last value allowed and 60001 above is refused. The sensor answers, so the read
  // does not wait for the minute to pass.
  const RunResult edge = runScan(edges);
  EXPECT_EQ(edge.exitCode, 0) << edge.err;
}

TEST_F(Parameters, ReadOfAnUnknownIdentifierNamesItAndTheFile) {
  // One known and one unknown name together: the known value is printed, but the exit code is
  // still 1, so a script notices that something is missing.
  const RunResult run = runScan(link({"read", "Float0", "No Such Thing"}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.out.find("Float0 = "), std::string::npos) << "the known one is still read";
  EXPECT_NE(run.err.find("No Such Thing"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Engine.NPX-K4_V15.00.00.xml"), std::string::npos) << run.err;
}

TEST_F(Parameters, WriteConvertsTheValueToTheParametersDataType) {
  struct Case {
    const char* id;
    const char* text;
    // Held as JSON, so that one table can expect numbers and texts alike.
    json expected;
  };
  const Case cases[] = {
      {"Density Offset", "1.5", 1.5},             // float
      {"Selected Mixture", "7", 7},               // uint16: one plain register
      {"Gas3 Name", "Argon", "Argon"},            // string
  };
  for (const Case& c : cases) {
    const RunResult run = runScan(link({"write", c.id, c.text}));
    ASSERT_EQ(run.exitCode, 0) << c.id << ": " << run.err;
    const json value = readJson({c.id})[c.id];
    // For texts only the first five characters are compared, the length of "Argon"; what follows
    // in the field is not checked.
    if (value.is_string())
      EXPECT_EQ(value.get<std::string>().substr(0, 5), c.expected.get<std::string>()) << c.id;
    else
      EXPECT_EQ(value, c.expected) << c.id;
  }
  // A 32-bit whole number the description marks read-only (WriteLevel "false") is refused before
  // anything is sent; the sensor keeps its value. (The one writable uint32, the access code, is
  // checked byte for byte in SensorSafetyTest.)
  const json before = readJson({"Startup Counter"})["Startup Counter"];
  const RunResult refused = runScan(link({"write", "Startup Counter", "12345678"}));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("\"Startup Counter\" is read-only"), std::string::npos) << refused.err;
  // Read again from the sensor, as the exit code alone would not prove that the counter was left
  // as it was.
  EXPECT_EQ(readJson({"Startup Counter"})["Startup Counter"], before);
}

TEST_F(Parameters, ValueThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
  // Sets all three parameters to known, valid values first, so that a refused write which got
  // through after all would show as a change.
  ASSERT_EQ(runScan(link({"write", "Selected Carrier Gas", "3"})).exitCode, 0);
  ASSERT_EQ(runScan(link({"write", "Gas5 Name", "Helium"})).exitCode, 0);
  ASSERT_EQ(runScan(link({"write", "Density Damping", "2.5"})).exitCode, 0);
  const json before = readJson({"Selected Carrier Gas", "Gas5 Name", "Density Damping"});

  struct Case {
    const char* id;
    const char* text;
  };
  // Each text fails for one reason: single precision ends near 3.4e38, below 1e39; one register
  // holds 0 to 65535; and "seventeen letters" has 17 characters with its blank, one more than
  // fits.
  const Case cases[] = {
      {"Density Damping", "fast"},         // float: not a number
      {"Density Damping", "1e39"},         // float: beyond single precision
      {"Selected Carrier Gas", "70000"},   // one register: above 65535
      {"Selected Carrier Gas", "-1"},      // one register: negative
      {"Selected Carrier Gas", "1.5"},     // one register: not whole
      {"Gas5 Name", "seventeen letters"},  // 16 characters at most
  };
  for (const Case& c : cases) {
    const RunResult run = runScan(link({"write", c.id, c.text}));
    // A value that does not fit counts as wrong usage (2), unlike the read-only parameter above,
    // which ends with 1.
    EXPECT_EQ(run.exitCode, 2) << c.id << " " << c.text;
    EXPECT_NE(run.err.find("does not fit"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.text), std::string::npos) << run.err;
  }
  // One comparison after all six attempts covers the three parameters together.
  EXPECT_EQ(readJson({"Selected Carrier Gas", "Gas5 Name", "Density Damping"}), before);
}

TEST_F(Parameters, NegativeValuesAreValuesNotOptions) {
  const RunResult half = runScan(link({"write", "Density Offset", "-.5"}));
  ASSERT_EQ(half.exitCode, 0) << half.err;
  // The text has no zero before the point, and -0.5 is exact in binary, so the comparison needs no
  // tolerance.
  EXPECT_EQ(readJson({"Density Offset"})["Density Offset"], -0.5);
  // "-inf" looks like a cluster of short options to the option parser: it is the value here,
  // written or refused for what it is, never an unexpected argument.
  const RunResult infinite = runScan(link({"write", "Density Offset", "-inf"}));
  EXPECT_EQ(infinite.err.find("not expected"), std::string::npos) << infinite.err;
  // Both outcomes are allowed: if the value is refused, the message has to name it.
  if (infinite.exitCode != 0) {
    EXPECT_NE(infinite.err.find("-inf"), std::string::npos) << infinite.err;
  }
  // Words that are no value are still refused.
  const RunResult extra = runScan(link({"write", "Density Offset", "1", "-x"}));
  EXPECT_EQ(extra.exitCode, 2);
  EXPECT_NE(extra.err.find("not expected: -x"), std::string::npos) << extra.err;
}

TEST_F(Parameters, TextsFromTheSensorAreShownEscaped) {
  // An escape sequence and a line break that would forge an output line.
  ASSERT_EQ(runScan(link({"write", "Gas4 Name", "A\x1b[31mR\nX"})).exitCode, 0);
  const RunResult text = runScan(link({"read", "Gas4 Name"}));
  // A prefix test, so whatever the sensor returns after the X does not matter. The escape sequence
  // and the line break must appear as visible characters.
  EXPECT_EQ(text.out.rfind("Gas4 Name = \"A\\x1b[31mR\\nX", 0), 0u) << text.out;
  // The one line break is the end of the output line; a second would mean that the sensor's text
  // had broken it.
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 1) << text.out;

  // A byte that is not UTF-8: JSON output shows the escaped form instead of failing.
  ASSERT_EQ(runScan(link({"write", "Gas4 Name",
                          "Temp \xb0"
                          "C"}))
                .exitCode,
            0);
  // This variable hides the alias `json` for the rest of the test, so the type is written out in
  // full below.
  const RunResult json = runScan(link({"read", "--json", "Gas4 Name"}));
  ASSERT_EQ(json.exitCode, 0) << json.err;
  EXPECT_EQ(nlohmann::json::parse(json.out)["Gas4 Name"].get<std::string>().rfind("Temp \\xb0C", 0),
            0u)
      << json.out;
}

TEST_F(Parameters, WriteOfAnUnknownIdentifierNamesItAndTheFile) {
  const RunResult run = runScan(link({"write", "No Such Thing", "1"}));
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("\"No Such Thing\""), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("Engine.NPX-K4_V15.00.00.xml"), std::string::npos) << run.err;
}

TEST_F(Parameters, MissingPortOrDescriptionIsReportedClearly) {
  // Built by hand because link() would add the simulator's port.
  std::vector<std::string> args{"read", "Float0", "--port", "/dev/kvs-no-such-port", "--dd", kNpx};
  const RunResult noPort = runScan(args);
  EXPECT_EQ(noPort.exitCode, 3);
  EXPECT_NE(noPort.err.find("/dev/kvs-no-such-port"), std::string::npos) << noPort.err;

  // The port is good here and only the description is missing, which gives 1 and not the 3 of a
  // port that cannot be opened.
  const RunResult noFile = runScan(link({"read", "Float0"}, "/nonexistent/dd.xml"));
  EXPECT_EQ(noFile.exitCode, 1);
  EXPECT_NE(noFile.err.find("/nonexistent/dd.xml"), std::string::npos) << noFile.err;

  EXPECT_EQ(runScan({"read", "Float0", "--dd", kNpx}).exitCode, 2) << "--port is required";
}

TEST(DDCommands, InfoCountsParametersAndTypes) {
  const RunResult run = runScan({"dd", "info", "--json", kNpx});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const json info = json::parse(run.out);
  EXPECT_EQ(info["parameters"], 500);
  EXPECT_EQ(info["types"]["float"], 398);
  EXPECT_EQ(info["types"]["rawdata"], 1);
  EXPECT_EQ(info["identifiers"][0], "Memory Version");
  // Positions count from 0, so 499 is the last of the 500 parameters. Checking both ends shows
  // that the list is complete and in order.
  EXPECT_EQ(info["identifiers"][499], "ModbusConnect");

  const RunResult plain = runScan({"dd", "info", kNpx});
  EXPECT_NE(plain.out.find("Parameters:  500"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("  Mix19 V5\n"), std::string::npos);
}

TEST(DDCommands, DumpAndCatalogs) {
  const std::string rta = fixture("Engine.RTA05_V2.03.00.xml").string();
  const RunResult dump = runScan({"dd", "dump", rta});
  EXPECT_EQ(dump.exitCode, 0) << dump.err;
  EXPECT_NE(dump.out.find("mb.info.serialnumber"), std::string::npos);

  const RunResult rtaCatalog = runScan({"dd", "catalog", "rta", rta});
  EXPECT_EQ(rtaCatalog.exitCode, 0) << rtaCatalog.err;
  // Found at position 0, so the catalog has to begin with the class line, with nothing printed
  // before it.
  EXPECT_EQ(rtaCatalog.out.rfind("class RTAZandelNames:\n", 0), 0u) << rtaCatalog.out;
  EXPECT_NE(rtaCatalog.out.find("    SERIALNUMBER = 'MB_INFO_SERIALNUMBER'\n"), std::string::npos);

  const RunResult npxCatalog = runScan({"dd", "catalog", "npx", kNpx});
  EXPECT_EQ(npxCatalog.exitCode, 0);
  EXPECT_NE(npxCatalog.out.find("    SerialNumber = 'Serial Number'\n"), std::string::npos);
  // The line break in front makes sure that this line starts in the first column, outside the
  // class body.
  EXPECT_NE(npxCatalog.out.find("\nEnteryourVariableName = NPXZandelNames()"), std::string::npos);
}

TEST(DDCommands, UnreadableFileFailsNamingIt) {
  for (const char* command : {"info", "dump"}) {
    const RunResult run = runScan({"dd", command, "/nonexistent/dd.xml"});
    EXPECT_EQ(run.exitCode, 1) << command;
    EXPECT_NE(run.err.find("/nonexistent/dd.xml"), std::string::npos) << run.err;
  }
  // Has to stay alive until kvs-scan has read the file it provides.
  const testsupport::InlineFile notWellFormed(testsupport::kNotWellFormedXml, "dd.xml");
  const std::string file = notWellFormed.path();
  const RunResult broken = runScan({"dd", "info", file});
  EXPECT_EQ(broken.exitCode, 1);
  // One line, naming the file once.
  EXPECT_EQ(std::count(broken.err.begin(), broken.err.end(), '\n'), 1) << broken.err;
  // The first and the last hit are at the same place, so the name is not repeated in the message.
  EXPECT_EQ(broken.err.find(file), broken.err.rfind(file)) << broken.err;
}

}  // namespace
}  // namespace CliTest
