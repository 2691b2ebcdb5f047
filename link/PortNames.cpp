// Port names as the user types them and as the system wants them, and the ids in a Windows
// device instance id. The Windows rules are plain text work and built everywhere, so that they
// are tested on every system.

#include <algorithm>
#include <cctype>

#include "link/Ports.h"

namespace Modbus {
namespace detail {
namespace {

constexpr std::string_view kDeviceNamespace = "\\\\.\\";
constexpr std::string_view kDeviceNamespaceSlashes = "//./";
constexpr std::string_view kLongPathPrefix = "\\\\?\\";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

char upper(char c) {
  return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// A device name on its own: no folder, no drive.
bool isBareDeviceName(std::string_view name) {
  return !name.empty() && name.find_first_of("\\/:") == std::string_view::npos;
}

// "COM" and digits, in any case.
bool isComName(std::string_view name) {
  return name.size() > 3 && upper(name[0]) == 'C' && upper(name[1]) == 'O' &&
         upper(name[2]) == 'M' && std::all_of(name.begin() + 3, name.end(), isDigit);
}

int hexValue(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    const char u = upper(c);
    if (isDigit(u)) {
      value = value * 16 + (u - '0');
    } else if (u >= 'A' && u <= 'F') {
      value = value * 16 + (u - 'A' + 10);
    } else {
      return -1;
    }
  }
  return value;
}

// The four hexadecimal digits after `key` ("VID_"), where `key` starts the instance id's second
// part or follows '&', '+' or '\'.
std::optional<int> idAfter(std::string_view instance, std::string_view key) {
  std::string upperCase(instance);
  std::transform(upperCase.begin(), upperCase.end(), upperCase.begin(), upper);
  for (std::size_t at = upperCase.find(key); at != std::string::npos;
       at = upperCase.find(key, at + 1)) {
    if (at == 0 || std::string_view("\\&+").find(upperCase[at - 1]) == std::string_view::npos)
      continue;
    const std::string_view digits = instance.substr(at + key.size(), 4);
    const int value = digits.size() == 4 ? hexValue(digits) : -1;
    if (value >= 0) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string windowsPortDisplayName(std::string_view name) {
  std::string_view body = name;
  if (startsWith(body, kDeviceNamespace) || startsWith(body, kDeviceNamespaceSlashes)) {
    body.remove_prefix(kDeviceNamespace.size());
  } else if (startsWith(body, kLongPathPrefix)) {
    return std::string(name);
  }
  if (body.size() > 1 && body.back() == ':') body.remove_suffix(1);  // "COM5:" as in old programs
  if (!isBareDeviceName(body)) return std::string(name);
  if (!isComName(body)) return std::string(body);
  return "COM" + std::string(body.substr(3));
}

std::string windowsPortDeviceName(std::string_view name) {
  const std::string shown = windowsPortDisplayName(name);
  if (!isBareDeviceName(shown)) return std::string(name);
  return std::string(kDeviceNamespace) + shown;
}

bool portNameLess(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      // Runs of digits by value: without leading zeros the longer run is the larger number.
      std::size_t endA = i;
      std::size_t endB = j;
      while (endA < a.size() && isDigit(a[endA])) ++endA;
      while (endB < b.size() && isDigit(b[endB])) ++endB;
      std::string_view runA = a.substr(i, endA - i);
      std::string_view runB = b.substr(j, endB - j);
      while (runA.size() > 1 && runA.front() == '0') runA.remove_prefix(1);
      while (runB.size() > 1 && runB.front() == '0') runB.remove_prefix(1);
      if (runA.size() != runB.size()) return runA.size() < runB.size();
      if (runA != runB) return runA < runB;
      i = endA;
      j = endB;
      continue;
    }
    const char x = upper(a[i]);
    const char y = upper(b[j]);
    if (x != y) return x < y;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;  // equal but for case or leading zeros: a fixed order all the same
}

std::optional<UsbIds> usbIdsOfInstance(std::string_view instanceId) {
  const auto vendor = idAfter(instanceId, "VID_");
  const auto product = idAfter(instanceId, "PID_");
  if (!vendor || !product) return std::nullopt;
  return UsbIds{*vendor, *product};
}

}  // namespace detail

#ifdef _WIN32
std::string portDeviceName(const std::string& name) {
  return detail::windowsPortDeviceName(name);
}

std::string portDisplayName(const std::string& name) {
  return detail::windowsPortDisplayName(name);
}
#else
std::string portDeviceName(const std::string& name) {
  return name;
}

std::string portDisplayName(const std::string& name) {
  return name;
}
#endif

}  // namespace Modbus
