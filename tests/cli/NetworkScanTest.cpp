// kvs-scan on lines on the network: the virtual sensor's line served by the simulator itself
// (--listen) and by Debian's ser2net, raw and with RFC 2217; --lines with many lines at once.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "Programs.h"

namespace CliTest {
namespace {

using nlohmann::json;

// A simulator whose line is also served at a free loopback port as `scheme`.
struct ServedSim {
  // The caller's options are extended by --listen with port 0, which asks for a free port. The
  // real address is therefore known only from the first line the simulator prints, and that line
  // becomes `url`.
  ServedSim(const std::string& scheme, std::vector<std::string> args)
      : sim([&] {
          args.insert(args.end(), {"--listen", scheme + "://127.0.0.1:0"});
          return args;
        }()),
        url(sim.nextLine()) {
    // rfind at position 0 is a prefix test. Another first line, such as a message, ends the test
    // here instead of being passed to kvs-scan as an address.
    if (url.rfind(scheme + "://", 0) != 0)
      throw std::runtime_error("kvs-sensor-sim did not print the address it serves");
  }
  // Has to stay declared before `url`: members are initialised in declaration order, and `url` is
  // read from the running simulator.
  Sim sim;
  std::string url;
};

// A full path, because both access() and execl() take it as it is and do not search PATH.
const char* const kSer2net = "/usr/sbin/ser2net";

// Binds a socket to port 0, so that the kernel picks an unused port, and reads the choice back
// with getsockname. The socket is closed before the return, so that the server started next can
// bind the number itself.
int freeLoopbackPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  // The port is held in network byte order. Without ntohs, port 8080 (0x1F90) would come out as
  // 0x901F, 36895, on a little-endian machine.
  return ntohs(address.sin_port);
}

// Makes a whole TCP connection and drops it at once; true means that somebody listens on the port.
// The constructor of Ser2net polls with it.
bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

// ser2net serving `device` on two free loopback ports: raw at `rawFraming` ("9600o81") and
// telnet with RFC 2217; stopped with the object.
class Ser2net {
 public:
  Ser2net(const std::string& device, const std::string& rawFraming)
      : raw_(freeLoopbackPort()), telnet_(freeLoopbackPort()) {
    const auto config = dir_ / "ser2net.yaml";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the fork. ser2net then finds a complete configuration.
    std::ofstream(config) << "connection: &raw\n  accepter: tcp,127.0.0.1," << raw_
                          << "\n  connector: serialdev," << device << "," << rawFraming
                          << ",local\n"
                          << "connection: &telnet\n  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                          << telnet_ << "\n  connector: serialdev," << device
                          << ",19200e81,local\n";
    pid_ = ::fork();
    // In the child. The death signal ends ser2net even if the test process dies without running
    // the destructor. When execl fails, _exit leaves without running the exit handlers or flushing
    // the stream buffers copied from the parent.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      // Its notes (no mDNS here) are no part of the test's output.
      const int quiet = ::open("/dev/null", O_WRONLY);
      ::dup2(quiet, 1);
      ::dup2(quiet, 2);
      const std::string file = config.string();
      // The -n option keeps ser2net in the foreground, so the pid from fork stays that of the
      // server, and the destructor can signal it and wait for it.
      const std::string pidFile = (dir_ / "ser2net.pid").string();
      ::execl(kSer2net, kSer2net, "-n", "-u", "-P", pidFile.c_str(), "-c", file.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(126);
    }
    // Tries both ports every 50 ms for up to 10 s, on a clock that setting the time does not move.
    // When the time is up the constructor still returns, and a server that did not start shows as
    // a failed scan in the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(accepts(raw_) && accepts(telnet_)) && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Waits for the process to end after the signal, so that no zombie is left. The members go only
  // after this body, so the configuration directory outlives the server.
  ~Ser2net() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::string raw() const { return "socket://127.0.0.1:" + std::to_string(raw_); }
  std::string rfc2217() const { return "rfc2217://127.0.0.1:" + std::to_string(telnet_); }

 private:
  TempDir dir_;
  int raw_;
  int telnet_;
  pid_t pid_ = -1;
};

// Callers give only the line and the search options. The exit code is checked with EXPECT because
// gtest's ASSERT macros need a function that returns void; if the output is no JSON, parse throws
// and ends the test.
json scanJson(std::vector<std::string> args) {
  args.insert(args.begin(), "scan");
  args.push_back("--json");
  const RunResult run = runScan(args);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  return json::parse(run.out);
}

// The ASSERT leaves this function only, not the test that calls it. It comes first so that a scan
// without a hit prints the whole result instead of three further mismatches.
void expectFound(const json& result, int address, int baudrate, const std::string& parity) {
  ASSERT_TRUE(result["found"].get<bool>()) << result.dump();
  EXPECT_EQ(result["address"], address);
  EXPECT_EQ(result["baudrate"], baudrate);
  EXPECT_EQ(result["parity"], parity);
}

// The searches on fixed lines and the "9600o81" given to ser2net have to match this rate and
// parity, or the sensor is not heard.
const std::vector<std::string> kSensor97O = {"--address", "7", "--baud", "9600", "--parity", "O"};

TEST(NetworkScan, FindsTheSensorOverEachKindOfLineAtItsTrueSettings) {
  // Fixed lines are searched by address at the framing given; the RFC 2217 line through every
  // framing, which the simulator's server sets on the line as a real one would.
  const struct {
    const char* scheme;
    std::vector<std::string> search;
  } cases[] = {
      {"socket", {"--baud", "9600", "--parity", "O", "--address", "5-9"}},
      {"modbus-tcp", {"--baud", "9600", "--parity", "O", "--address", "5-9"}},
      {"rfc2217", {"--address", "7"}},
      // The fast pace holds on both kinds of serial server.
      {"socket", {"--baud", "9600", "--parity", "O", "--address", "1-9", "--pace", "fast"}},
      {"rfc2217", {"--address", "6-7", "--pace", "fast"}},
  };
  // Each case gets a new simulator, which ends with the loop body. Address 7 lies inside every
  // range, and in 5-9, 1-9 and 6-7 the scan has to pass silent addresses before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scheme);
    ServedSim served(c.scheme, kSensor97O);
    std::vector<std::string> args{served.url};
    args.insert(args.end(), c.search.begin(), c.search.end());
    expectFound(scanJson(args), 7, 9600, "O");
  }
}

TEST(NetworkScan, FindsTheSensorBehindSer2netRawAndWithRfc2217) {
  if (::access(kSer2net, X_OK) != 0)
    GTEST_SKIP() << "ser2net is not installed (scripts/packages.txt lists it; "
                    "scripts/install-deps installs it)";
  // Declared before the server, so it is destroyed after it: ser2net is stopped while the
  // simulator's port still exists.
  Sim sim(kSensor97O);
  // 9600o81 is 9600 baud, odd parity, 8 data bits and 1 stop bit, the sensor's own framing. The
  // RFC 2217 connection starts at 19200e81 instead, so the second scan succeeds only if the
  // framing is really changed over the network.
  Ser2net server(sim.port(), "9600o81");
  expectFound(scanJson({server.raw(), "--baud", "9600", "--parity", "O", "--address", "5-9"}), 7,
              9600, "O");
  // Every framing is sent to ser2net, which sets it on the pty.
  expectFound(scanJson({server.rfc2217(), "--address", "7"}), 7, 9600, "O");
}

TEST(NetworkScan, ReadWriteAndBackupOverEachKindOfLine) {
  for (const char* scheme : {"socket", "rfc2217", "modbus-tcp"}) {
    SCOPED_TRACE(scheme);
    ServedSim served(scheme, {"--dd", kNpx, "--address", "12", "--baud", "19200", "--parity",
                              "E", "--byteorder", "3"});
    const std::vector<std::string> link{"--port",      served.url, "--address",  "12",
                                        "--baud",      "19200",    "--parity",   "E",
                                        "--stopbits",  "1",        "--byteorder", "3",
                                        "--timeout-ms", "2000",    "--dd",       kNpx};
    // Puts the command and its own arguments in front of the shared link options, so that write,
    // read and backup reach the sensor with the same settings.
    const auto with = [&](std::vector<std::string> args) {
      args.insert(args.end(), link.begin(), link.end());
      return runScan(args);
    };
    // 0.25 is exact in binary floating point, so the read below can compare the whole output text
    // without any rounding.
    const RunResult wrote = with({"write", "Density Offset", "0.25"});
    ASSERT_EQ(wrote.exitCode, 0) << wrote.err;
    const RunResult read = with({"read", "Density Offset"});
    EXPECT_EQ(read.out, "Density Offset = 0.25\n") << read.err;
    TempDir dir;
    const RunResult backup = with({"backup", "--out", (dir / "b.json").string()});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;
    const json saved = json::parse(readFile(dir / "b.json"));
    EXPECT_NE(saved.dump().find("Density Offset"), std::string::npos);
    // The backup keeps the network address just as it was given to --port.
    EXPECT_EQ(saved["link"]["port"], served.url) << saved.dump().substr(0, 400);
  }
}

TEST(NetworkScan, AServerGoneMidScanIsReportedAndTheOtherLinesGoOn) {
  // Stays silent on purpose: twenty addresses at 200 ms each take about 4 s, which leaves time to
  // stop this server in the middle of the scan.
  ServedSim going("socket", {"--mute"});
  ServedSim staying("socket", {"--address", "15"});
  TempDir dir;
  std::ofstream(dir / "lines.txt") << going.url << "\n" << staying.url << "\n";
  Running scan({"scan", "--lines", (dir / "lines.txt").string(), "--address", "1-20",
                "--timeout-ms", "200", "--json"},
               {});
  // Waiting for the message and then 400 ms more puts the stop inside the scan. An earlier stop
  // could meet a line not yet opened, which is a different failure.
  ASSERT_TRUE(scan.waitForStderr("Scanning", std::chrono::milliseconds(10000)));
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  going.sim.stop();
  const RunResult run = scan.finish();
  // One lost line does not make the run fail, as the other one found its sensor.
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("The server went away during the scan: Cannot reach " + going.url),
            std::string::npos)
      << run.err;
  const json results = json::parse(run.out);
  // The results follow the order of the lines file: the lost server first, the one that stayed
  // second. Its simulator got no --baud or --parity, so 19200 and E are the simulator's defaults.
  ASSERT_EQ(results.size(), 2u);
  EXPECT_FALSE(results[0]["found"].get<bool>());
  expectFound(results[1], 15, 19200, "E");
}

TEST(NetworkScan, AServerThatAcceptsAndNeverAnswersEndsWithNothingFound) {
  for (const char* scheme : {"socket", "modbus-tcp"}) {
    ServedSim mute(scheme, {"--mute"});
    // One fixed framing times the addresses 1, 2 and 3 gives the 3 combinations in the message.
    // Nothing found is exit code 1, while the lost server above still gave 0.
    const RunResult run = runScan({"scan", mute.url, "--address", "1-3"});
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_NE(run.out.find("No sensor answered on " + mute.url + " (3 combinations tried)"),
              std::string::npos)
        << run.out << run.err;
  }
}

TEST(NetworkScan, AGatewaysException11IsNobodyThereNotAnotherDevice) {
  ServedSim gateway("modbus-tcp", {"--address", "3"});
  // With --all the scan goes on after the hit at 3, so 1, 2, 4 and 5 are asked as well. The
  // gateway's exception for those four must leave "others" and "heard" empty.
  const json result = scanJson({gateway.url, "--address", "1-5", "--all"});
  ASSERT_EQ(result["sensors"].size(), 1u) << result.dump();
  EXPECT_EQ(result["sensors"][0]["address"], 3);
  EXPECT_TRUE(result["others"].empty()) << result.dump();
  EXPECT_TRUE(result["heard"].empty()) << result.dump();
}

TEST(NetworkScan, SixteenLinesFromOneFileGiveOneInventory) {
  const char* const schemes[] = {"socket", "rfc2217", "modbus-tcp"};
  std::vector<std::unique_ptr<ServedSim>> lines;
  TempDir dir;
  std::ofstream file(dir / "lines.txt");
  // A comment and an empty line come first, and the entries below have leading blanks and a
  // trailing comment. The reader of the file has to drop all of these and keep the bare address.
  file << "# the plant's lines\n\n";
  for (int i = 0; i < 16; ++i) {
    // The schemes take turns, and the sensor addresses run from 1 to 16, each used once, so an
    // answer credited to the wrong line shows as a wrong address.
    lines.push_back(std::make_unique<ServedSim>(
        schemes[i % 3], std::vector<std::string>{"--address", std::to_string(i + 1)}));
    file << "  " << lines.back()->url << "   # line " << i + 1 << "\n";
  }
  // The stream lives to the end of the test, so it is closed by hand; otherwise lines still in its
  // buffer would be missing when kvs-scan reads the file.
  file.close();
  // One rate and parity for all lines also keeps the RFC 2217 ones from being searched through
  // every framing.
  const RunResult run = runScan({"scan", "--lines", (dir / "lines.txt").string(), "--address",
                                 "1-16", "--baud", "19200", "--parity", "E", "--csv"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  for (int i = 0; i < 16; ++i) {
    const std::string row = lines[static_cast<std::size_t>(i)]->url + ",sensor,";
    const auto at = run.out.find(row);
    ASSERT_NE(at, std::string::npos) << row << "\n" << run.out;
    // The sensor's own address on its line (after combination and attempts), and no second
    // sensor there.
    std::stringstream rest(run.out.substr(at + row.size(), run.out.find('\n', at) - at));
    std::vector<std::string> fields;
    for (std::string field; std::getline(rest, field, ',');) fields.push_back(field);
    ASSERT_GE(fields.size(), 5u) << rest.str();
    // Counted after "sensor,": field 0 is the combination, 1 the attempts, 2 the address and 3 the
    // baud rate.
    EXPECT_EQ(fields[2], std::to_string(i + 1)) << rest.str();
    EXPECT_EQ(fields[3], "19200") << rest.str();
    // Searching again from one character further on finds a second sensor row for the same line,
    // if there is one.
    EXPECT_EQ(run.out.find(row, at + 1), std::string::npos) << run.out;
  }
}

TEST(NetworkScan, ALinesFileOrAFixedLineAskedTooMuchIsRefusedWithTheReason) {
  TempDir dir;
  std::ofstream(dir / "bad.txt") << "# first\nsocket://127.0.0.1\n";
  const RunResult bad = runScan({"scan", "--lines", (dir / "bad.txt").string()});
  EXPECT_EQ(bad.exitCode, 2);
  EXPECT_NE(bad.err.find("line 2: Line \"socket://127.0.0.1\" not understood: the TCP port is "
                         "missing"),
            std::string::npos)
      << bad.err;
  // On Linux a folder can be opened for reading and fails only at the first read, so it is a case
  // apart from a missing file.
  const RunResult folder = runScan({"scan", "--lines", dir.path().string()});
  EXPECT_EQ(folder.exitCode, 2);
  EXPECT_NE(folder.err.find("--lines: "), std::string::npos) << folder.err;

  ServedSim served("socket", {});
  // A raw socket carries bytes but no serial settings, so two baud rates cannot be tried on it.
  // This refusal ends with 3, while the unusable lines files above end with 2.
  const RunResult several = runScan({"scan", served.url, "--baud", "9600,19200"});
  EXPECT_EQ(several.exitCode, 3);
  EXPECT_NE(several.err.find("only addresses are searched"), std::string::npos) << several.err;
  ServedSim gateway("modbus-tcp", {});
  const RunResult fast = runScan({"scan", gateway.url, "--pace", "fast", "--address", "1"});
  EXPECT_NE(fast.err.find("--pace fast cannot search through a Modbus TCP gateway"),
            std::string::npos)
      << fast.err;
  EXPECT_NE(runScan({"ports", "--help"}).out.find("rfc2217://HOST:PORT"), std::string::npos);
}

}  // namespace
}  // namespace CliTest
