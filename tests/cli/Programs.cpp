#include "Programs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace CliTest {

namespace fs = std::filesystem;

namespace {

// The pointers refer to the strings in storage, so they are taken only after it is filled, and
// storage must stay unchanged until execv.
std::vector<char*> argvOf(const std::string& program, const std::vector<std::string>& args,
                          std::vector<std::string>& storage) {
  storage.clear();
  storage.push_back(program);
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : storage) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

// Death by a signal is reported as a shell does: SIGKILL, 9, gives 137.
int exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

Running::Running(const std::vector<std::string>& args, const RunOptions& options)
    : timeout_(options.timeout) {
  // Together with the process id this keeps file names apart, both within one test program and
  // between several running at once.
  static int serial = 0;
  const std::string stem =
      "kvs-cli-test-" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
  outFile_ = fs::temp_directory_path() / (stem + ".out");
  errFile_ = fs::temp_directory_path() / (stem + ".err");
  std::vector<std::string> storage;
  std::vector<char*> argv = argvOf(KVS_SCAN_PROGRAM, args, storage);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const fs::path& stdoutTo = options.stdoutTo.empty() ? outFile_ : options.stdoutTo;
    // Opened before the change of directory, so a relative stdoutTo refers to the directory of the
    // tests.
    const int out = ::open(stdoutTo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setpgid(0, 0);  // a Ctrl-C at the terminal running the tests does not reach it
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child leaves with _exit, so it does not run the exit handlers it inherited from the test
    // program.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(125);
    for (const auto& [name, value] : options.env) ::setenv(name.c_str(), value.c_str(), 1);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
}

Running::~Running() {
  if (!finished_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ignored;
  fs::remove(outFile_, ignored);
  fs::remove(errFile_, ignored);
}

bool Running::waitForStderr(const std::string& text, std::chrono::milliseconds timeout) const {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    // The file may not exist yet; readFile then gives an empty text and the loop goes on.
    if (readFile(errFile_).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

RunResult Running::finish() {
  RunResult result;
  // The time counts from this call, not from the start of the program.
  const auto end = std::chrono::steady_clock::now() + timeout_;
  int status = 0;
  while (::waitpid(pid_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Keeps the destructor from signalling a process id that is already reaped and may belong to
  // another process.
  finished_ = true;
  result.exitCode = exitCodeOf(status);
  result.out = readFile(outFile_);
  result.err = readFile(errFile_);
  return result;
}

RunResult runScan(const std::vector<std::string>& args, const RunOptions& options) {
  return Running(args, options).finish();
}

Sim::Sim(const std::vector<std::string>& args) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> storage;
  std::vector<char*> argv = argvOf(KVS_SENSOR_SIM_PROGRAM, args, storage);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    ::close(pipeFds[0]);
    ::dup2(pipeFds[1], 1);
    ::setpgid(0, 0);
    // Ends with the test program even when that crashes; a simulator left behind would hold
    // the test runner's output pipe open.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    ::execv(argv[0], argv.data());
    ::_exit(126);
  }
  ::close(pipeFds[1]);
  std::string line;
  pollfd wait{pipeFds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && ::poll(&wait, 1, 5000) > 0) {
    char buffer[256];
    const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  // Kept open until the end: the simulator must not die of a closed pipe if it writes again.
  output_ = pipeFds[0];
  if (line.find('\n') == std::string::npos) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    ::close(output_);
    throw std::runtime_error("kvs-sensor-sim did not print its port");
  }
  port_ = line.substr(0, line.find('\n'));
  rest_ = line.substr(line.find('\n') + 1);
}

std::string Sim::nextLine(std::chrono::milliseconds timeout) {
  const auto giveUp = std::chrono::steady_clock::now() + timeout;
  pollfd wait{output_, POLLIN, 0};
  while (rest_.find('\n') == std::string::npos && std::chrono::steady_clock::now() < giveUp &&
         ::poll(&wait, 1, 100) >= 0) {
    if ((wait.revents & POLLIN) == 0) continue;
    char buffer[256];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) break;
    rest_.append(buffer, static_cast<std::size_t>(n));
  }
  const auto end = rest_.find('\n');
  if (end == std::string::npos) return {};
  std::string next = rest_.substr(0, end);
  rest_.erase(0, end + 1);
  return next;
}

void Sim::stop() {
  if (pid_ < 0) return;
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
  // Makes a second call harmless, such as the destructor's after an explicit stop().
  pid_ = -1;
}

Sim::~Sim() {
  stop();
  ::close(output_);
}

TempDir::TempDir() {
  // mkdtemp writes the final name over the X characters, so it needs a string it may change.
  std::string pattern = (fs::temp_directory_path() / "kvs-cli-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

fs::path fixture(const std::string& name) {
  return fs::path(KVS_FIXTURES_DIR) / name;
}

std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace CliTest
