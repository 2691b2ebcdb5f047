// Port enumeration and the openability check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "SensorOnPty.h"
#include "link/Ports.h"
#include "link/TtyClass.h"

namespace {

int openDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

TEST(Ports, EnumerationOpensNothingAndKeepsNothing) {
  Sim::VirtualSensor sensor(LinkTest::sensorConfig());
  sensor.start();
  const int before = openDescriptors();
  const auto names = Modbus::getComport();
  const auto ports = Modbus::listPorts();
  EXPECT_EQ(openDescriptors(), before);
  EXPECT_TRUE(sensor.requests().empty());
  ASSERT_EQ(names.size(), ports.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_FALSE(names[i].empty());
    EXPECT_EQ(names[i], ports[i].name);
  }
}

TEST(Ports, CheckNamesTheProblem) {
  const auto missing = Modbus::checkPortOpenable("/dev/kvs-no-such-port");
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(*missing, "No such port: /dev/kvs-no-such-port");

  const auto file = std::filesystem::temp_directory_path() / "kvs-link-not-a-port";
  std::FILE* handle = std::fopen(file.c_str(), "w");
  ASSERT_NE(handle, nullptr);
  std::fclose(handle);
  const auto plain = Modbus::checkPortOpenable(file.string());
  ASSERT_TRUE(plain.has_value());
  EXPECT_NE(plain->find("not a serial port"), std::string::npos);
  std::filesystem::remove(file);
}

TEST(Ports, CheckLeavesAServedPtyUndisturbed) {
  auto config = LinkTest::sensorConfig();
  Sim::VirtualSensor sensor(config);
  sensor.start();
  const int sensorsOwn = LinkTest::openDescriptorsOn(sensor.devicePath());
  LinkTest::configureFor(sensor, config);
  Modbus::Read("string", 101, 14);
  EXPECT_EQ(Modbus::checkPortOpenable(sensor.devicePath()), std::nullopt);
  EXPECT_NO_THROW(Modbus::Read("string", 101, 14));
  Modbus::disconnectInstrument();
  EXPECT_EQ(LinkTest::openDescriptorsOn(sensor.devicePath()), sensorsOwn);
}

TEST(Ports, CheckReportsMissingPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may open anything";
  const auto file = std::filesystem::temp_directory_path() / "kvs-link-locked";
  {
    std::FILE* handle = std::fopen(file.c_str(), "w");
    ASSERT_NE(handle, nullptr);
    std::fclose(handle);
  }
  std::filesystem::permissions(file, std::filesystem::perms::none);
  const auto locked = Modbus::checkPortOpenable(file.string());
  std::filesystem::remove(file);
  ASSERT_TRUE(locked.has_value());
  EXPECT_NE(locked->find("dialout"), std::string::npos);
}

// A tty class tree as the kernel shows it: the 8250 driver lists ports without a UART behind
// them (type 0); none of these device names exists, so a port would only be listed without
// being opened.
TEST(Ports, TtyClassListsSerialPortsWithoutOpeningThem) {
  namespace fs = std::filesystem;
  const fs::path root = fs::temp_directory_path() / ("kvs-tty-class-" + std::to_string(::getpid()));
  fs::remove_all(root);
  const fs::path ttyClass = root / "class" / "tty";
  fs::create_directories(ttyClass);
  const auto device = [&](const std::string& where, const std::string& name,
                          std::optional<int> type) {
    const fs::path dir = root / "devices" / where / "tty" / name;
    fs::create_directories(dir);
    if (type) std::ofstream(dir / "type") << *type << "\n";
    fs::create_directory_symlink(fs::path("../../devices") / where / "tty" / name, ttyClass / name);
  };
  device("virtual", "tty0", std::nullopt);
  device("virtual", "ptmx", std::nullopt);
  device("platform/serial8250", "ttyS1", 0);  // no UART
  device("platform/serial8250", "ttyS2", 4);  // a 16550A
  device("pnp0/00:05", "ttyS0", 4);
  device("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "ttyUSB0", std::nullopt);
  fs::create_directories(ttyClass / "ttyACM0");  // an older kernel: a directory with a link
  fs::create_directory_symlink("../../../devices/usb1/1-3/1-3:1.0",
                               ttyClass / "ttyACM0" / "device");
  fs::create_directories(ttyClass / "ttyX9");  // a directory without a device: not a port

  auto names = Modbus::detail::ttyClassPortNames(ttyClass);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names,
            (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyS0", "/dev/ttyS2", "/dev/ttyUSB0"}));
  EXPECT_TRUE(Modbus::detail::ttyClassPortNames(root / "missing").empty());
  fs::remove_all(root);
}

}  // namespace
