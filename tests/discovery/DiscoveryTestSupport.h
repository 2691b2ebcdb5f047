#pragma once
// Helpers of the discovery tests: temporary folders, a working directory for one test, copies of
// the fixture device descriptions, captured diagnostic lines and register encodings.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "common/DiagnosticOutput.h"
#include "discovery/SupportFunctions.h"
#include "link/Link.h"
#include "sensor/ClassDefinition.h"

namespace DiscoveryTest {

namespace fs = std::filesystem;

inline fs::path fixture(const std::string& name) {
  return fs::path(KVS_FIXTURES_DIR) / name;
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// `text` with its one occurrence of `from` replaced; fails the test when `from` is absent, so a
// changed fixture cannot silently make a case pointless.
inline std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at == std::string::npos) throw std::runtime_error("fixture text not found: " + from);
  return text.replace(at, from.size(), to);
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag) {
    static int serial = 0;
    path_ = fs::temp_directory_path() / ("kvs-discovery-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(++serial) + "-" + tag);
    fs::remove_all(path_);
    fs::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  // Copies a fixture in, under `name` (default: its own name); returns the full path.
  fs::path copy(const std::string& fixtureName, const std::string& name = "") const {
    const auto target = path_ / (name.empty() ? fixtureName : name);
    fs::copy_file(fixture(fixtureName), target, fs::copy_options::overwrite_existing);
    return target;
  }

 private:
  fs::path path_;
};

// Makes `folder` the working directory for the object's lifetime.
class WorkingDirectory {
 public:
  explicit WorkingDirectory(const fs::path& folder) : previous_(fs::current_path()) {
    fs::current_path(folder);
  }
  ~WorkingDirectory() { fs::current_path(previous_); }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

 private:
  fs::path previous_;
};

// Collects the diagnostic lines written while it lives.
class CapturedLines {
 public:
  CapturedLines() : redirect_(stream_) {}
  std::vector<std::string> lines() const {
    std::vector<std::string> all;
    std::istringstream in(stream_.str());
    for (std::string line; std::getline(in, line);) all.push_back(line);
    return all;
  }
  long count(const std::string& line) const {
    const auto all = lines();
    return std::count(all.begin(), all.end(), line);
  }
  long countStartingWith(const std::string& start) const {
    const auto all = lines();
    return std::count_if(all.begin(), all.end(),
                         [&](const std::string& line) { return line.starts_with(start); });
  }

 private:
  std::ostringstream stream_;
  Diagnostics::ScopedRedirect redirect_;
};

// Calls `onLine` with each diagnostic line at the moment it is written, so that a test can look
// at the record, or change the world, at that point of a run.
class LineHook {
 public:
  using OnLine = std::function<void(const std::string&)>;
  explicit LineHook(OnLine onLine)
      : buffer_(std::move(onLine)), stream_(&buffer_), redirect_(stream_) {}

 private:
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(OnLine onLine) : onLine_(std::move(onLine)) {}

   protected:
    int_type overflow(int_type c) override {
      if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
      if (traits_type::to_char_type(c) == '\n') {
        onLine_(pending_);
        pending_.clear();
      } else {
        pending_ += traits_type::to_char_type(c);
      }
      return c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
      for (std::streamsize i = 0; i < count; ++i) overflow(traits_type::to_int_type(text[i]));
      return count;
    }

   private:
    OnLine onLine_;
    std::string pending_;
  };

  Buffer buffer_;
  std::ostream stream_;
  Diagnostics::ScopedRedirect redirect_;
};

// One port's search: a record on a link of its own, its lines kept apart.
struct PortSearch {
  explicit PortSearch(const std::string& port) : sensor("not yet defined", port, 247, link) {
    sensor.setOutput([this](std::string_view line) {
      std::lock_guard guard(lock);
      lines.emplace_back(line);
    });
  }
  Modbus::Link link;
  ClassDefinition::Sensor sensor;
  std::mutex lock;
  std::vector<std::string> lines;
  SupportFunctions::SearchOutcome outcome;
};

// The two registers of a 32-bit float as a sensor with byte-order code `order` sends them (bytes
// numbered by significance, 3 the most significant; the first wire byte is the high byte of the
// lower register): 0 -> 3 2 1 0, 1 -> 0 1 2 3, 2 -> 2 3 0 1, 3 -> 1 0 3 2.
inline std::vector<std::uint16_t> floatRegisters(float value, int order) {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto byte = [&](int n) { return static_cast<std::uint16_t>((bits >> (8 * n)) & 0xFF); };
  static constexpr int wire[4][4] = {{3, 2, 1, 0}, {0, 1, 2, 3}, {2, 3, 0, 1}, {1, 0, 3, 2}};
  const auto* w = wire[order];
  return {static_cast<std::uint16_t>(byte(w[0]) << 8 | byte(w[1])),
          static_cast<std::uint16_t>(byte(w[2]) << 8 | byte(w[3]))};
}

}  // namespace DiscoveryTest
