#pragma once
// Helpers shared by the device description tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/DiagnosticOutput.h"
#include "tests/support/InlineFile.h"

namespace ddtest {

inline std::string fixture(const std::string& name) {
  return std::string(KVS_FIXTURES_DIR) + "/" + name;
}

// A small description kept beside the tests that use it; `name` is the file name it is written
// under, and so the name its messages show.
struct Document {
  const char* name;
  const char* text;
};

// `document` as a file of its own for the time of a check.
inline testsupport::InlineFile writtenOut(const Document& document) {
  return testsupport::InlineFile(document.text, document.name);
}

// Runs `action` with the diagnostic lines captured; returns the lines written, also when
// `action` throws (the exception is stored in `failure`).
template <typename Action>
std::vector<std::string> capturedLines(Action&& action, std::exception_ptr* failure = nullptr) {
  std::ostringstream out;
  {
    Diagnostics::ScopedRedirect redirect(out);
    try {
      action();
    } catch (...) {
      if (failure == nullptr) throw;
      *failure = std::current_exception();
    }
  }
  std::vector<std::string> lines;
  std::istringstream in(out.str());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Called by a reader that reads in a loop while another thread replaces the file: on Windows it
// leaves the file alone for a moment, since Windows replaces no file that a reader holds open and
// readers in a tight loop would hold it all the time. Elsewhere it does nothing.
inline void pauseBetweenReads() {
#ifdef _WIN32
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
#endif
}

// Puts `source` in the place of `target` in one step, as a program that updates a description
// does; false (and a test failure) when that cannot be done. Windows refuses to replace a file
// that a reader holds open, whatever it shares: there the replacement is tried again until no
// reader holds it, for up to 20 seconds.
inline bool replaceFile(const std::string& source, const std::string& target) {
  std::error_code error;
#ifdef _WIN32
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (std::filesystem::rename(source, target, error);
       error && std::chrono::steady_clock::now() < giveUp;
       std::filesystem::rename(source, target, error)) {
    std::this_thread::yield();
  }
#else
  std::filesystem::rename(source, target, error);
#endif
  if (error) ADD_FAILURE() << "cannot replace " << target << ": " << error.message();
  return !error;
}

// Removes `path` and everything below it, as far as it can: on Windows through the \\?\ form,
// meant for files deeper than 260 characters (the long-path test makes such). Failures are
// ignored: under wine such a tree is not always removed, and its leftover must not stop the next
// run that gets the same process number.
inline void removeAll(const std::filesystem::path& path) {
  std::error_code ignored;
#ifdef _WIN32
  const std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
  std::filesystem::remove_all(std::filesystem::path(L"\\\\?\\" + absolute.wstring()), ignored);
#else
  std::filesystem::remove_all(path, ignored);
#endif
}

// A folder of its own below the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag)
      : path_(std::filesystem::temp_directory_path() /
              ("kvs-dd-" + tag + "-" + std::to_string(::getpid()))) {
    removeAll(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { removeAll(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = (path_ / name).string();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    return file;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace ddtest
