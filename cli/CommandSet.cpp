#include "cli/CommandSet.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <streambuf>

#include "cli/ExitCodes.h"
#include "cli/TerminalOutput.h"
#include "session/TraceFile.h"
#include "common/Text.h"

namespace Cli {

CLI::App* CommandSet::add(const std::string& name, const std::string& description, RunFunction run,
                          CLI::App* parent) {
  CLI::App* command = (parent != nullptr ? *parent : app_).add_subcommand(name, description);
  commands_.emplace_back(command, std::move(run));
  return command;
}

namespace {

// Standard output that remembers why it could not be written: the system's error of the first
// write or flush that failed (a full disk, a closed pipe), which the stream itself forgets. It
// keeps no buffer of its own: the C library's buffering of standard output stays as it was (by
// line on a terminal).
class CheckedStdout : public std::streambuf {
 public:
  bool failed() const { return failed_; }
  int error() const { return error_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    errno = 0;
    if (failed_ || std::fputc(traits_type::to_char_type(c), stdout) == EOF) {
      fail();
      return traits_type::eof();
    }
    return c;
  }
  std::streamsize xsputn(const char* data, std::streamsize size) override {
    if (failed_ || size <= 0) return failed_ ? 0 : size;
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, static_cast<std::size_t>(size), stdout);
    if (written != static_cast<std::size_t>(size)) fail();
    return static_cast<std::streamsize>(written);
  }
  int sync() override {
    errno = 0;
    if (!failed_ && std::fflush(stdout) != 0) fail();
    return failed_ ? -1 : 0;
  }

 private:
  void fail() {
    if (failed_) return;
    failed_ = true;
    error_ = errno;
  }

  bool failed_ = false;
  int error_ = 0;
};

// Installed for the whole process and never destroyed: output written while the process ends
// still goes through it.
CheckedStdout& checkedStdout() {
  static auto* const output = [] {
    auto* installed = new CheckedStdout;
    std::cout.rdbuf(installed);
    escapeStandardStreams(*installed);
    return installed;
  }();
  return *output;
}

// A command's result stands only where what it printed and traced arrived: a full disk or a
// closed output turns success into failure, with the cause.
int checkedOutput(int code) {
  CheckedStdout& output = checkedStdout();
  std::cout.flush();
  int result = code;
  if (output.failed() || !std::cout.good()) {
    std::cerr << "kvs-scan: writing the output failed"
              << (output.error() != 0 ? std::string(": ") + std::strerror(output.error())
                                      : std::string())
              << '\n';
    if (result == kExitOk) result = kExitFailed;
  }
  if (const auto lost = Work::TraceFile::takeAnyFailure()) {
    std::cerr << "The trace is incomplete: " << *lost << '\n';
    if (result == kExitOk) result = kExitFailed;
  }
  return result;
}

}  // namespace

int CommandSet::run(int argc, char** argv) {
  (void)checkedStdout();
  try {
    app_.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app_.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  try {
    for (const auto& [command, run] : commands_)
      if (command->parsed() && run) return checkedOutput(run());
    std::cerr << app_.help();
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cout.flush();
    std::cerr << "kvs-scan: " << Text::escapeControl(e.what()) << '\n';
    return kExitFailed;
  }
}

}  // namespace Cli
