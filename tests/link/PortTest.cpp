// Port enumeration and the openability check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "SensorOnPty.h"
#include "link/Ports.h"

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

}  // namespace
