// Port names as people type them and as Windows opens them, their order, and the USB ids in a
// Windows device instance id. Plain text rules: tested on every system.

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "link/Ports.h"

namespace {

using Modbus::detail::windowsPortDeviceName;
using Modbus::detail::windowsPortDisplayName;

TEST(PortNames, WindowsOpensComPortsInTheDeviceNamespaceAndShowsTheShortName) {
  const struct {
    const char* given;
    const char* opened;
    const char* shown;
  } cases[] = {
      {"COM5", R"(\\.\COM5)", "COM5"},
      {"com5", R"(\\.\COM5)", "COM5"},
      {"COM5:", R"(\\.\COM5)", "COM5"},
      {R"(\\.\COM5)", R"(\\.\COM5)", "COM5"},
      {R"(\\.\com12)", R"(\\.\COM12)", "COM12"},
      {"//./COM12", R"(\\.\COM12)", "COM12"},
      {"COM10", R"(\\.\COM10)", "COM10"},  // only reachable with the prefix
      {"COM256", R"(\\.\COM256)", "COM256"},
      // Other serial drivers' names keep their spelling.
      {"CNCA0", R"(\\.\CNCA0)", "CNCA0"},
      {R"(\\.\CNCB0)", R"(\\.\CNCB0)", "CNCB0"},
      {"Not Connected", R"(\\.\Not Connected)", "Not Connected"},
      // A path to something else is left to the system as it is.
      {R"(C:\ports\com5)", R"(C:\ports\com5)", R"(C:\ports\com5)"},
      {R"(\\?\C:\x)", R"(\\?\C:\x)", R"(\\?\C:\x)"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"", "", ""},
      {":", ":", ":"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(windowsPortDeviceName(c.given), c.opened);
    EXPECT_EQ(windowsPortDisplayName(c.given), c.shown);
    // A shown name opens the same port again.
    EXPECT_EQ(windowsPortDeviceName(windowsPortDisplayName(c.given)), c.opened);
  }
}

TEST(PortNames, ThisSystemsRules) {
  for (const std::string name : {"COM12", "com3:", "/dev/ttyUSB0", "/tmp/sensor"}) {
    SCOPED_TRACE(name);
#ifdef _WIN32
    EXPECT_EQ(Modbus::portDeviceName(name), windowsPortDeviceName(name));
    EXPECT_EQ(Modbus::portDisplayName(name), windowsPortDisplayName(name));
#else
    EXPECT_EQ(Modbus::portDeviceName(name), name);
    EXPECT_EQ(Modbus::portDisplayName(name), name);
#endif
  }
}

TEST(PortNames, SortAsAPersonCounts) {
  std::vector<std::string> names{"COM10", "COM2",   "com1",  "CNCA0", "COM1",
                                 "COM02", "COM100", "COM3A", "COM3"};
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return Modbus::detail::portNameLess(a, b);
  });
  EXPECT_EQ(names, (std::vector<std::string>{"CNCA0", "COM1", "com1", "COM02", "COM2", "COM3",
                                             "COM3A", "COM10", "COM100"}));
  for (const auto& name : names) EXPECT_FALSE(Modbus::detail::portNameLess(name, name)) << name;
}

TEST(PortNames, UsbIdsOfAWindowsDeviceInstance) {
  using Ids = std::optional<std::pair<int, int>>;
  const struct {
    const char* instance;
    Ids ids;
  } cases[] = {
      {R"(USB\VID_0403&PID_6001\A10KZP45)", std::make_pair(0x0403, 0x6001)},
      {R"(FTDIBUS\VID_0403+PID_6015+DK0AHAJZA\0000)", std::make_pair(0x0403, 0x6015)},
      {R"(usb\vid_1a86&pid_7523\5&2e1d4b7f&0&2)", std::make_pair(0x1A86, 0x7523)},
      {R"(USB\VID_10C4&PID_EA60&MI_00\6&1B6F9F3&0&0000)", std::make_pair(0x10C4, 0xEA60)},
      {R"(ACPI\PNP0501\1)", std::nullopt},                 // a port on the main board
      {R"(USB\VID_04G3&PID_6001\X)", std::nullopt},        // not hexadecimal
      {R"(USB\VID_0403&PID_60)", std::nullopt},            // cut short
      {R"(ROOT\PORTS\XVID_0403&PID_6001)", std::nullopt},  // not a field of its own
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.instance);
    const auto ids = Modbus::detail::usbIdsOfInstance(c.instance);
    ASSERT_EQ(ids.has_value(), c.ids.has_value());
    if (ids) {
      EXPECT_EQ(ids->vendor, c.ids->first);
      EXPECT_EQ(ids->product, c.ids->second);
    }
  }
}

}  // namespace
