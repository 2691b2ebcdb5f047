#pragma once
// Helpers shared by the device description tests.

#include <unistd.h>

#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/DiagnosticOutput.h"

namespace ddtest {

inline std::string fixture(const std::string& name) {
  return std::string(KVS_FIXTURES_DIR) + "/" + name;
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

// A folder of its own below the system's temporary folder, removed at the end.
class TempDir {
 public:
  explicit TempDir(const std::string& tag)
      : path_(std::filesystem::temp_directory_path() /
              ("kvs-dd-" + tag + "-" + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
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
