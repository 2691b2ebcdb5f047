#pragma once
// Runs the built programs kvs-scan and kvs-sensor-sim as subprocesses for the end-to-end tests.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/FolderNames.h"

namespace CliTest {

struct RunResult {
  int exitCode = -1;  // 128 + signal number when a signal ended the program
  std::string out;
  std::string err;
};

struct RunOptions {
  std::filesystem::path cwd;               // empty: the test's own
  std::map<std::string, std::string> env;  // added to the test's environment
  std::chrono::seconds timeout{60};        // killed after this (guards against hangs only)
  std::filesystem::path stdoutTo;          // standard output goes here (/dev/full); empty: `out`
};

// A started kvs-scan; `finish` waits for it and collects its output.
class Running {
 public:
  Running(const std::vector<std::string>& args, const RunOptions& options);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  pid_t pid() const { return pid_; }
  // Waits until the stderr file holds `text` (true) or `timeout` passed (false).
  bool waitForStderr(const std::string& text, std::chrono::milliseconds timeout) const;
  RunResult finish();

 private:
  pid_t pid_ = -1;
  std::filesystem::path outFile_;
  std::filesystem::path errFile_;
  std::chrono::seconds timeout_;
  bool finished_ = false;
};

inline RunOptions in(const std::filesystem::path& cwd) {
  RunOptions options;
  options.cwd = cwd;
  return options;
}

RunResult runScan(const std::vector<std::string>& args, const RunOptions& options = {});

// kvs-sensor-sim on a pty; stopped with SIGTERM when the object goes.
class Sim {
 public:
  explicit Sim(const std::vector<std::string>& args);
  ~Sim();
  Sim(const Sim&) = delete;
  Sim& operator=(const Sim&) = delete;
  const std::string& port() const { return port_; }
  // Ends the simulator now, as a converter pulled out: its pty goes away.
  void stop();
  // The next line the simulator prints (with --listen: the address it serves); empty when none
  // came within `timeout`.
  std::string nextLine(std::chrono::milliseconds timeout = std::chrono::milliseconds(5000));

 private:
  pid_t pid_ = -1;
  int output_ = -1;
  std::string port_;
  std::string rest_;  // printed after the port, not yet taken
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::filesystem::path fixture(const std::string& name);
std::string readFile(const std::filesystem::path& file);
using testsupport::namesIn;  // to see what a command left behind

// The full-size descriptions of the two families.
inline const std::string kNpx = fixture("Engine.NPX-K4_V15.00.00.xml").string();
inline const std::string kRta = fixture("Engine.RTA05_V2.03.00.xml").string();

}  // namespace CliTest
