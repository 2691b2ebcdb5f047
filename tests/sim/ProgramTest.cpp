// kvs-sensor-sim as a user starts it: refusals of what cannot work, naming the fix; the bus on
// the command line; and --link, which must not take the line of another running sensor.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "link/Modbus.h"
#include "sim/RtuFrame.h"

namespace {

namespace fs = std::filesystem;

const std::string kNpx = std::string(KVS_FIXTURES_DIR) + "/Engine.NPX-K4_V15.00.00.xml";
const std::string kRta = std::string(KVS_FIXTURES_DIR) + "/Engine.RTA05_V2.03.00.xml";

// A file that cannot be opened gives empty text, so a missing error file shows up as a message not
// found.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The program, started with `args`: running once it has printed its port, or ended with an
// exit code and its error output.
class SimProgram {
 public:
  // Blocks until the child has printed a line, closed its output or kept silent for ten seconds. A
  // refusal is no exception here; tests see it through running(), finish() and errors().
  explicit SimProgram(const std::vector<std::string>& args) {
    static int serial = 0;
    // The process id keeps parallel test processes apart, the serial number the programs started
    // within one process.
    errFile_ = fs::temp_directory_path() /
               ("kvs-sim-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++));
    std::vector<std::string> storage{KVS_SENSOR_SIM_PROGRAM};
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // argv points into storage, so storage must not change before execv. Both are built before the
    // fork, which leaves the child only plain system calls.
    for (auto& arg : storage) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    // Close-on-exec keeps the pipe out of the started program, except for the copy dup2 makes as
    // descriptor 1. A stray write end held open elsewhere would hide the end of file that shows an
    // early exit.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      // Errors go to a file, so a long message cannot block the child and can be read after it has
      // ended. Its own process group shields it from a terminal interrupt meant for the tests,
      // PR_SET_PDEATHSIG ends it if the tests die, and a failed execv leaves with 126.
      const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::setpgid(0, 0);
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execv(argv[0], argv.data());
      ::_exit(126);
    }
    ::close(out[1]);
    // Stays open until the destructor: with the read end closed, later output of the program would
    // raise SIGPIPE in it.
    output_ = out[0];
    std::string line;
    pollfd wait{output_, POLLIN, 0};
    // The ten seconds apply to each wait, not to the whole start. A read of 0 means that the
    // output was closed before a full line came.
    while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 10'000) > 0) {
      char buffer[256];
      const ssize_t n = ::read(output_, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    if (line.find('\n') != std::string::npos) {
      port_ = line.substr(0, line.find('\n'));
    } else {
      finish(SIGKILL);
    }
  }
  ~SimProgram() {
    // SIGTERM lets the program clean up, for example remove its link, and finish() waits for that.
    // The file is removed with an error code because a destructor must not throw.
    finish(SIGTERM);
    ::close(output_);
    std::error_code ignored;
    fs::remove(errFile_, ignored);
  }
  SimProgram(const SimProgram&) = delete;
  SimProgram& operator=(const SimProgram&) = delete;

  // Tells what the constructor saw, until finish() is called; it does not ask whether the process
  // is still alive.
  bool running() const { return !port_.empty() && !ended_; }
  const std::string& port() const { return port_; }
  // Ends the program if it still runs; returns its exit code.
  int finish(int signal = SIGTERM) {
    // A child can be reaped only once, so later calls return the stored code.
    if (!ended_) {
      int status = 0;
      // Zero from WNOHANG means the child has not ended yet. The signal is sent only then, since
      // the id of a reaped process may already belong to another.
      if (::waitpid(pid_, &status, WNOHANG) == 0) {
        ::kill(pid_, signal);
        ::waitpid(pid_, &status, 0);
      }
      // A death by signal is reported as shells do it: SIGKILL, number 9, gives 137 and cannot be
      // mistaken for an exit with 1.
      exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      ended_ = true;
    }
    return exitCode_;
  }
  std::string errors() const { return readFile(errFile_); }

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string port_;
  fs::path errFile_;
  bool ended_ = false;
  int exitCode_ = -1;
};

// Tests declare the folder before their programs, so it is destroyed last, after the programs have
// ended.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp replaces the X characters in place, so it needs a writable string, and path_ is
    // taken from it only afterwards.
    std::string pattern = (fs::temp_directory_path() / "kvs-sim-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// ---- refusals ---------------------------------------------------------------------------------

TEST(Options, BadDeviceSpecsAreRefusedWithTheFix) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--slave", "address=0"}, "address must be a whole number from 1 to 247, not \"0\""},
      {{"--slave", "kind=sensor"}, "address is missing; add address=N"},
      {{"--slave", "address=3,kind=pump"}, "kind must be sensor, foreign-exception or foreign-"},
      {{"--slave", "address=3,colour=red"}, "unknown key \"colour\"; keys are"},
      {{"--slave", "address=3,nonsense"}, "\"nonsense\" is not key=value"},
      {{"--slave", "address=3,address=4"}, "address is given twice"},
      {{"--slave", "address=3,byteorder=1e0"}, "byteorder must be a whole number from 0 to 3"},
      {{"--slave", "address=3,fault=loud"}, "fault must be silent, garbage, bad-crc or other-"},
      {{"--slave", "address=3,fault=silent,exception=2"}, "fault or exception, not both"},
      {{"--slave", "address=3,identity=ABCDEFGHIJKLMNO"}, "at most 14 characters"},
      {{"--slave", "address=3,dd=/nonexistent/x.xml"}, "is not a regular file"},
      {{"--slave", "address=3,dd=/dev/null"}, "is not a regular file"},
      {{"--slave", "address=3,kind=foreign-exception,dd=" + kNpx}, "no device description"},
      {{"--slave", "address=3,delay-ms=80-5"}, "delay-ms \"80-5\": a range runs from the shorter"},
      {{"--slave", "address=3,delay-ms=5,x"}, "delay-ms \"5,x\": each delay must be a whole"},
      {{"--slave", "address=3,dd=" + kNpx + ",5"}, "\"5\" is not key=value"},
      {{"--slave", "address=3,apply=later"}, "apply must be never, immediately or on-restart"},
      {{"--slave", "address=3,moved-answer=maybe"}, "moved-answer must be old, new or none"},
      {{"--slave", "address=3,revert-on-restart=1"}, "revert-on-restart must be yes or no"},
      {{"--slave", "address=3", "--slave", "address=3,kind=foreign-exception"},
       "device 2 (foreign device, address 3): another device has that address; give each device"},
  };
  for (const auto& c : cases) {
    SimProgram program(c.args);
    EXPECT_FALSE(program.running()) << c.args.back();
    EXPECT_NE(program.finish(), 0) << c.args.back();
    // The exit code alone is not enough, as a program killed for its silence also gives a non-zero
    // one. The expected text is a fragment, so the wording around it may change.
    EXPECT_NE(program.errors().find(c.message), std::string::npos)
        << c.args.back() << ": " << program.errors();
  }
}

TEST(Options, ConflictingAndIncompleteOptionsAreRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--slave", "address=3", "--address", "4"}, "excludes"},
      {{"--turnaround-ms", "3"}, "requires --line-timing"},
      {{"--half-duplex"}, "requires --line-timing"},
      {{"--line-timing", "--turnaround-ms", "80-5"}, "a range runs from the shorter"},
      {{"--converter-latency-ms", "1001"}, "must be a whole number from 0 to 1000"},
      {{"--baud", "12345"}, "unsupported baud rate 12345"},
      {{"--address", "+"}, "must be a whole number from 1 to 247"},
      {{"--dd", "/dev/null"}, "is not a regular file"},
      {{"--delay-ms", "5,-3"}, "each delay must be a whole number of milliseconds from 0 to"},
      {{"--delay-ms", "9-2"}, "a range runs from the shorter delay to the longer"},
      {{"--apply", "sometimes"}, "--apply: sometimes not in {never,immediately,on-restart}"},
      {{"--moved-answer", "late"}, "--moved-answer: late not in {old,new,none}"},
  };
  // These are expectations, not assertions, so one failing case does not hide the results of the
  // others.
  for (const auto& c : cases) {
    SimProgram program(c.args);
    EXPECT_FALSE(program.running()) << c.args.front();
    EXPECT_NE(program.finish(), 0) << c.args.front();
    EXPECT_NE(program.errors().find(c.message), std::string::npos)
        << c.args.front() << ": " << program.errors();
  }
}

// ---- a bus on the command line --------------------------------------------------------------

TEST(CommandLine, DevicesFromTheCommandLineAnswerAtTheirAddresses) {
  // Delays as a list (over the commas) and as a range; a foreign text with a capital D.
  SimProgram program(
      {"--baud", "19200", "--parity", "N", "--slave", "address=3,delay-ms=1,2,3,dd=" + kNpx,
       "--slave", "address=5,identity=RTA05-D2.01.00,delay-ms=1-4,byteorder=3", "--slave",
       "address=9,kind=foreign-exception", "--slave",
       "address=12,kind=foreign-identity,identity=MODBUS GATEWAY"});
  ASSERT_TRUE(program.running()) << program.errors();
  // All devices share one port, so the address given to Config picks the device. The 14 characters
  // fill 7 registers from 101.
  const auto identity = [&](int address) {
    Modbus::Config(program.port(), address, 19200, "N", 1, 0, 1.0);
    return std::get<std::string>(Modbus::Read("string", 101, 14));
  };
  EXPECT_EQ(identity(3), "NPX-K4 V15.00 ");
  // This device uses byte order 3 while the link is set to 0; the text is expected to read the
  // same.
  EXPECT_EQ(identity(5), "RTA05-D2.01.00");
  EXPECT_EQ(identity(12), "MODBUS GATEWAY");
  Modbus::Config(program.port(), 9, 19200, "N", 1, 0, 1.0);
  try {
    Modbus::Read("string", 101, 14);
    ADD_FAILURE() << "the foreign device answered the identity read";
  } catch (const Modbus::LinkError& error) {
    // The kind matters: an exception answer shows that something at address 9 replied, which a
    // timeout would not.
    EXPECT_EQ(error.kind(), Modbus::LinkError::Kind::ExceptionAnswer);
  }
  Modbus::disconnectInstrument();
}

TEST(CommandLine, ASensorOnTheBusMovesWhereItsSpecSaysSo) {
  SimProgram program({"--baud", "19200", "--parity", "E", "--slave",
                      "address=3,dd=" + kRta + ",apply=immediately", "--slave",
                      "address=5,dd=" + kRta});
  ASSERT_TRUE(program.running()) << program.errors();
  XMLReadDD::setDDlocation(kRta);
  const long address = std::stol(
      XMLReadDD::getParameterAttributeZandel("MB_CFG_MODBUSADDRESS", "ModbusOptions", "Address")
          .value());
  const auto answers = [&](int slave) {
    Modbus::Config(program.port(), slave, 19200, "E", 1, 0, 0.2);
    try {
      Modbus::Read("string", 101, 14);
      return true;
    } catch (const Modbus::LinkError&) {
      return false;
    }
  };
  for (const int slave : {3, 5}) {
    Modbus::Config(program.port(), slave, 19200, "E", 1, 0, 1.0);
    // The sensors are told to move to 13 and 15. Both must confirm, since a LinkError is not
    // caught here and would fail the test.
    Modbus::Write("uint16", address, 0, Modbus::RegisterValue{std::int64_t{slave + 10}});
  }
  EXPECT_TRUE(answers(13)) << "the sensor that moves";
  EXPECT_FALSE(answers(3));
  EXPECT_TRUE(answers(5)) << "the one that keeps written settings as values";
  EXPECT_FALSE(answers(15));
  Modbus::disconnectInstrument();
}

TEST(CommandLine, EchoAndLineTimingFromTheCommandLine) {
  SimProgram program(
      {"--baud", "9600", "--parity", "N", "--echo", "--line-timing", "--turnaround-ms", "2"});
  ASSERT_TRUE(program.running()) << program.errors();
  const int fd = ::open(program.port().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  // Raw mode keeps the terminal layer from altering bytes or holding them back until a line ends.
  // It also sets 8 data bits without parity, which together with the speed matches the command
  // line.
  termios line{};
  ::tcgetattr(fd, &line);
  ::cfmakeraw(&line);
  ::cfsetspeed(&line, B9600);
  ::tcsetattr(fd, TCSANOW, &line);
  // Slave 1, function 3, first register 101, 7 registers; the CRC brings the request to 8 bytes.
  Sim::Frame request{1, 3, 0, 101, 0, 7};
  Sim::appendCrc(request);
  ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
  Sim::Frame back;
  pollfd ready{fd, POLLIN, 0};
  // Bytes come in pieces, so they are gathered until echo and answer are complete, 8 + 19 = 27.
  // The answer is address, function and byte count, 14 bytes of text and 2 of CRC. A second
  // without data ends the loop.
  while (back.size() < request.size() + 19 && ::poll(&ready, 1, 1000) == 1) {
    std::array<std::uint8_t, 64> chunk{};
    const ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n <= 0) break;
    back.insert(back.end(), chunk.begin(), chunk.begin() + n);
  }
  ::close(fd);
  // Has to be fatal, because the checks after it reach 8 bytes and more into the buffer.
  ASSERT_EQ(back.size(), request.size() + 19);
  EXPECT_TRUE(std::equal(request.begin(), request.end(), back.begin()));
  EXPECT_TRUE(Sim::hasValidCrc(Sim::Frame(back.begin() + 8, back.end())));
}

// The line model with one sensor and with a bus: answers still arrive whole when nothing meets
// them, through a converter that holds them for its latency timer, after a turnaround that
// varies from answer to answer.
TEST(CommandLine, HalfDuplexLineWithConverterLatency) {
  const std::vector<std::string> line{"--baud", "38400", "--parity", "O", "--line-timing",
                                      "--half-duplex", "--converter-latency-ms", "16",
                                      "--turnaround-ms", "1-30"};
  struct Case {
    std::vector<std::string> devices;
    std::vector<int> addresses;
  };
  const Case cases[] = {
      {{"--address", "9"}, {9}},
      {{"--slave", "address=3", "--slave", "address=5,identity=RTA05-D2.01.00"}, {3, 5}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = line;
    args.insert(args.end(), c.devices.begin(), c.devices.end());
    SimProgram program(args);
    ASSERT_TRUE(program.running()) << program.errors();
    for (const int address : c.addresses) {
      Modbus::Config(program.port(), address, 38400, "O", 1, 0, 1.0);
      // Only the length is compared, as the devices have different identities; a failed read
      // throws and fails the test by itself.
      EXPECT_EQ(std::get<std::string>(Modbus::Read("string", 101, 14)).size(), 14U) << address;
    }
    Modbus::disconnectInstrument();
  }
}

// ---- --link ---------------------------------------------------------------------------------

TEST(Link, LiveLinkOfAnotherSensorIsRefused) {
  TempFolder folder;
  const std::string link = (folder.path() / "sensor").string();
  SimProgram first({"--link", link});
  ASSERT_TRUE(first.running()) << first.errors();

  // The other address leaves the link name as the thing the two sensors contend for.
  SimProgram second({"--link", link, "--address", "9"});
  EXPECT_FALSE(second.running());
  EXPECT_EQ(second.finish(), 1);
  EXPECT_NE(second.errors().find(link + " names " + first.port() +
                                 ", the line of a virtual sensor that is still running; stop "
                                 "that sensor or choose another link name (--link)"),
            std::string::npos)
      << second.errors();
  EXPECT_EQ(fs::read_symlink(link), first.port()) << "the first sensor keeps its link";

  first.finish();
  // symlink_status looks at the link itself. Plain exists(link) would follow it and also be false
  // for a dangling link, so a forgotten one would go unnoticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link))) << "removed by its sensor";
  SimProgram third({"--link", link});
  ASSERT_TRUE(third.running()) << third.errors();
  EXPECT_EQ(fs::read_symlink(link), third.port());
}

TEST(Link, StaleLinkIsReplaced) {
  TempFolder folder;
  const std::string link = (folder.path() / "sensor").string();
  // A sensor killed without its clean-up leaves its link behind.
  {
    SimProgram killed({"--link", link});
    ASSERT_TRUE(killed.running()) << killed.errors();
    killed.finish(SIGKILL);
  }
  // Secures the starting point: without a leftover link the rest would only test a fresh start.
  // is_symlink holds even if the target is gone.
  ASSERT_TRUE(fs::is_symlink(link));

  SimProgram program({"--link", link});
  ASSERT_TRUE(program.running()) << program.errors();
  EXPECT_EQ(fs::read_symlink(link), program.port());
}

TEST(Link, StaleLinkToAPtyNowOfSomethingElseIsReplaced) {
  TempFolder folder;
  const std::string link = (folder.path() / "sensor").string();
  // A pty that lives on, but no sensor serves it (its number was taken by a terminal, say).
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  // The master stays open until the program has ended, so its number cannot be given to the new
  // sensor. Otherwise the old link might name the new port by chance and the comparison would
  // prove nothing.
  ASSERT_NE(master, -1);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  fs::create_symlink(::ptsname(master), link);

  SimProgram program({"--link", link});
  EXPECT_TRUE(program.running()) << program.errors();
  EXPECT_EQ(fs::read_symlink(link), program.port());
  program.finish();
  ::close(master);
}

TEST(Link, NamesThatAreNotASensorsLinkAreLeftAlone) {
  TempFolder folder;
  const fs::path file = folder.path() / "notes.txt";
  // The temporary stream is flushed and closed at the end of this statement, before a program sees
  // the file.
  std::ofstream(file) << "keep me\n";
  const fs::path pointing = folder.path() / "pointing";
  fs::create_symlink(file, pointing);

  struct Case {
    fs::path link;
    std::string message;
  };
  // One name is a plain file, the other a link to it; replacing either would destroy something no
  // sensor made.
  for (const Case& c : {Case{file, file.string() + " exists and is not a link"},
                        Case{pointing, pointing.string() + " is a link to " + file.string() +
                                           ", not to a virtual sensor's line"}}) {
    SimProgram program({"--link", c.link.string()});
    EXPECT_FALSE(program.running()) << c.link;
    EXPECT_EQ(program.finish(), 1) << c.link;
    EXPECT_NE(program.errors().find(c.message), std::string::npos) << program.errors();
  }
  // Checked after both runs, because a refusal with the right message could still have changed the
  // file or the link.
  EXPECT_EQ(readFile(file), "keep me\n");
  EXPECT_EQ(fs::read_symlink(pointing), file);
}

}  // namespace
