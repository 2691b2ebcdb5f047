// Port enumeration, the watch that keeps the port list between changes, and the openability check.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "SensorOnPty.h"
#include "link/PortWatch.h"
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
  {
    // The watch holds its own descriptor while it lives, and nothing else.
    Modbus::PortWatch watch;
    EXPECT_EQ(Modbus::getComport(watch), names);
    EXPECT_EQ(Modbus::getComport(watch), names);
    EXPECT_EQ(openDescriptors(), before + (watch.watching() ? 1 : 0));
  }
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

// A tty class tree and a device folder as the kernel shows them. The nodes are empty files, so a
// port listed here would only be named, never opened.
class FakeTty {
 public:
  FakeTty()
      : root_(std::filesystem::temp_directory_path() /
              ("kvs-tty-" + std::to_string(::getpid()) + "-" + std::to_string(++made_))) {
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(ttyClass());
    std::filesystem::create_directories(devices());
  }
  ~FakeTty() { std::filesystem::remove_all(root_); }

  std::filesystem::path ttyClass() const { return root_ / "class" / "tty"; }
  std::filesystem::path devices() const { return root_ / "dev"; }
  Modbus::PortWatch::Places places() const { return {devices(), ttyClass()}; }
  std::string node(const std::string& name) const { return (devices() / name).string(); }

  // The class entry of a device under /sys/devices/`where`; `type` is the 8250 "type" attribute.
  void classEntry(const std::string& where, const std::string& name,
                  std::optional<int> type = std::nullopt) const {
    const std::filesystem::path dir = root_ / "devices" / where / "tty" / name;
    std::filesystem::create_directories(dir);
    if (type) std::ofstream(dir / "type") << *type << "\n";
    std::filesystem::create_directory_symlink(
        std::filesystem::path("../../devices") / where / "tty" / name, ttyClass() / name);
  }
  void createNode(const std::string& name) const { std::ofstream(devices() / name).flush(); }
  void removeNode(const std::string& name) const { std::filesystem::remove(devices() / name); }
  void removeClassEntry(const std::string& name) const {
    std::filesystem::remove(ttyClass() / name);
  }

  // A USB converter comes and goes as the kernel does it: the class entry before the node, the
  // node before the class entry.
  void plug(const std::string& name) const {
    classEntry("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/" + name, name);
    createNode(name);
  }
  void unplug(const std::string& name) const {
    removeNode(name);
    removeClassEntry(name);
  }

 private:
  static inline int made_ = 0;
  std::filesystem::path root_;
};

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Ports, TtyClassListsSerialPortsWithoutOpeningThem) {
  namespace fs = std::filesystem;
  const FakeTty tty;
  const auto port = [&](const std::string& where, const std::string& name,
                        std::optional<int> type) {
    tty.classEntry(where, name, type);
    tty.createNode(name);
  };
  port("virtual", "tty0", std::nullopt);
  port("virtual", "ptmx", std::nullopt);
  port("platform/serial8250", "ttyS1", 0);  // no UART
  port("platform/serial8250", "ttyS2", 4);  // a 16550A
  port("pnp0/00:05", "ttyS0", 4);
  port("pci0000:00/0000:00:14.0/usb1/1-2/1-2:1.0/ttyUSB0", "ttyUSB0", std::nullopt);
  // Listed by the kernel but without a node: on its way in or out, or the host's port seen from
  // a container.
  tty.classEntry("pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB1", "ttyUSB1");
  fs::create_directories(tty.ttyClass() / "ttyACM0");  // an older kernel: a directory with a link
  fs::create_directory_symlink("../../../devices/usb1/1-3/1-3:1.0",
                               tty.ttyClass() / "ttyACM0" / "device");
  tty.createNode("ttyACM0");
  fs::create_directories(tty.ttyClass() / "ttyX9");  // a directory without a device: not a port
  tty.createNode("ttyX9");

  EXPECT_EQ(sorted(Modbus::detail::ttyClassPortNames(tty.ttyClass(), tty.devices())),
            (std::vector<std::string>{tty.node("ttyACM0"), tty.node("ttyS0"), tty.node("ttyS2"),
                                      tty.node("ttyUSB0")}));
  EXPECT_TRUE(Modbus::detail::ttyClassPortNames(tty.ttyClass() / "missing", tty.devices()).empty());
  EXPECT_TRUE(Modbus::detail::ttyClassPortNames(tty.ttyClass(), tty.devices() / "missing").empty());
}

TEST(PortWatch, SeesAPortComeAndGoWithinOneCall) {
  const FakeTty tty;
  tty.classEntry("pnp0/00:05", "ttyS0", 4);
  tty.createNode("ttyS0");
  Modbus::PortWatch watch(tty.places());
  ASSERT_TRUE(watch.watching());
  EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyS0")}));

  tty.plug("ttyUSB0");
  EXPECT_EQ(sorted(Modbus::getComport(watch)),
            (std::vector<std::string>{tty.node("ttyS0"), tty.node("ttyUSB0")}));

  // Unplugged: the node goes first, and the port with it, while the class entry still stands.
  tty.removeNode("ttyUSB0");
  EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyS0")}));
  tty.removeClassEntry("ttyUSB0");
  EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyS0")}));

  // Several converters at once, and a node renamed into place.
  tty.plug("ttyUSB1");
  tty.plug("ttyACM0");
  tty.classEntry("pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB2", "ttyUSB2");
  tty.createNode(".ttyUSB2.tmp");
  std::filesystem::rename(tty.devices() / ".ttyUSB2.tmp", tty.devices() / "ttyUSB2");
  EXPECT_EQ(sorted(Modbus::getComport(watch)),
            (std::vector<std::string>{tty.node("ttyACM0"), tty.node("ttyS0"), tty.node("ttyUSB1"),
                                      tty.node("ttyUSB2")}));
  tty.unplug("ttyS0");
  tty.unplug("ttyUSB1");
  tty.unplug("ttyACM0");
  tty.unplug("ttyUSB2");
  EXPECT_TRUE(Modbus::getComport(watch).empty());
  EXPECT_TRUE(watch.watching());
}

// Between changes of the device folder the list of the last walk stands: a class entry that
// appears without any node changing is not looked for, and the next node change brings it in.
TEST(PortWatch, WalksOnlyAfterTheDeviceFolderChanged) {
  const FakeTty tty;
  tty.plug("ttyUSB0");
  tty.createNode("ttyS3");
  Modbus::PortWatch watch(tty.places());
  ASSERT_TRUE(watch.watching());
  EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyUSB0")}));

  tty.classEntry("pnp0/00:06", "ttyS3", 4);
  EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyUSB0")}));
  EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyUSB0")}));

  tty.createNode("loop7");  // any node
  EXPECT_EQ(sorted(Modbus::getComport(watch)),
            (std::vector<std::string>{tty.node("ttyS3"), tty.node("ttyUSB0")}));
}

// Without a watch every call walks: the device folder is missing at the start, or goes away
// (unmounted, removed) later.
TEST(PortWatch, WalksOnEveryCallWithoutAWatch) {
  const FakeTty tty;
  {
    std::filesystem::remove_all(tty.devices());
    Modbus::PortWatch watch(tty.places());
    EXPECT_FALSE(watch.watching());
    EXPECT_TRUE(Modbus::getComport(watch).empty());
    std::filesystem::create_directories(tty.devices());
    tty.plug("ttyUSB0");
    EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyUSB0")}));
    tty.unplug("ttyUSB0");
    EXPECT_TRUE(Modbus::getComport(watch).empty());
  }
  {
    tty.plug("ttyUSB1");
    Modbus::PortWatch watch(tty.places());
    ASSERT_TRUE(watch.watching());
    EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyUSB1")}));
    std::filesystem::remove_all(tty.devices());
    EXPECT_TRUE(Modbus::getComport(watch).empty());
    EXPECT_FALSE(watch.watching());
    std::filesystem::create_directories(tty.devices());
    tty.createNode("ttyUSB1");
    EXPECT_EQ(Modbus::getComport(watch), (std::vector<std::string>{tty.node("ttyUSB1")}));
  }
}

}  // namespace
