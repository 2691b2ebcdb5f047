#pragma once
// A tty class laid out like /sys/class/tty with one converter, ttyUSB3, whose latency timer is a
// plain file, its device node a plain file too, and a link to it as /dev/serial/by-id makes one.
// Each test gets a tree of its own under the temporary folder.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace testsupport {

class FakeTtyClass {
 public:
  explicit FakeTtyClass(const std::string& testName)
      : root_(std::filesystem::temp_directory_path() /
              ("kvs-latency-" + std::to_string(::getpid()) + "-" + testName)) {
    namespace fs = std::filesystem;
    fs::remove_all(root_);
    fs::create_directories(root_ / "class" / "ttyUSB3" / "device");
    fs::create_directories(root_ / "dev" / "serial" / "by-id");
    std::ofstream(root_ / "dev" / "ttyUSB3").put('\0');
    fs::create_symlink(root_ / "dev" / "ttyUSB3",
                       root_ / "dev" / "serial" / "by-id" / "usb-Converter_A1-if00-port0");
  }
  ~FakeTtyClass() {
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }
  FakeTtyClass(const FakeTtyClass&) = delete;
  FakeTtyClass& operator=(const FakeTtyClass&) = delete;

  std::filesystem::path root() const { return root_; }
  std::filesystem::path timerFile() const {
    return root_ / "class" / "ttyUSB3" / "device" / "latency_timer";
  }
  void setTimer(const std::string& text) const { std::ofstream(timerFile()) << text; }
  // The timer's first line, without its line end.
  std::string timerText() const { return timerTextIn(root_); }
  // The same in the tree at `root` (made by another process).
  static std::string timerTextIn(const std::filesystem::path& root) {
    std::ifstream in(root / "class" / "ttyUSB3" / "device" / "latency_timer");
    std::string text;
    std::getline(in, text);
    return text;
  }
  std::string port() const { return (root_ / "dev" / "ttyUSB3").string(); }
  std::string linkedPort() const {
    return (root_ / "dev" / "serial" / "by-id" / "usb-Converter_A1-if00-port0").string();
  }
  std::filesystem::path ttyClass() const { return root_ / "class"; }

 private:
  std::filesystem::path root_;
};

}  // namespace testsupport
