// Serial ports on Windows: the names from the registry, where every serial driver lists the COM
// ports present (HKLM\HARDWARE\DEVICEMAP\SERIALCOMM), and the details from the device manager's
// records (SetupAPI). Neither opens a port.

#include <windows.h>
// After windows.h.
#include <setupapi.h>

#include <algorithm>
#include <map>
#include <memory>

#include "common/SystemText.h"
#include "link/Modbus.h"
#include "link/Ports.h"

namespace Modbus {
namespace {

// The device class of ports (COM and LPT) and the interface that serial drivers register; a
// driver may do either, so both are read.
constexpr GUID kPortsClass = {
    0x4d36e978, 0xe325, 0x11ce, {0xbf, 0xc1, 0x08, 0x00, 0x2b, 0xe1, 0x03, 0x18}};
constexpr GUID kComPortInterface = {
    0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

// Registry values and device properties are short; anything longer is not a port's.
constexpr DWORD kMostTextBytes = 4096;

// unique_ptr skips its closer for null only. INVALID_HANDLE_VALUE is not null, so where a call can
// return it, it has to be ruled out before the handle is wrapped; the same goes for the two types
// below.
struct KeyCloser {
  void operator()(HKEY key) const noexcept { ::RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct DeviceListCloser {
  void operator()(HDEVINFO list) const noexcept { ::SetupDiDestroyDeviceInfoList(list); }
};
using DeviceList = std::unique_ptr<std::remove_pointer_t<HDEVINFO>, DeviceListCloser>;

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// UTF-16 text of `bytes` bytes as the registry gives it, with or without its closing NULs.
std::string registryText(const std::vector<wchar_t>& buffer, DWORD bytes) {
  // The size is in bytes, so it is halved to characters and capped at the buffer to keep the view
  // inside it. "COM5" stored with its NUL is 10 bytes: 5 characters, 4 after the trim.
  std::wstring_view text(buffer.data(),
                         std::min<std::size_t>(bytes / sizeof(wchar_t), buffer.size()));
  while (!text.empty() && text.back() == L'\0') text.remove_suffix(1);
  return SystemText::fromWide(text);
}

// Asks twice: first for type and size, to make a buffer that fits, then for the data. A value that
// grew in between makes the second query fail and counts as absent, like a missing, oversized or
// non-REG_SZ one.
std::optional<std::string> stringValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD bytes = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS ||
      type != REG_SZ || bytes > kMostTextBytes)
    return std::nullopt;
  // The extra character also covers an odd byte count: 9 bytes give 4 + 1 characters, room for 10.
  std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()),
                         &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return std::nullopt;
  return registryText(buffer, bytes);
}

// A value longer than four bytes makes the query fail, and a shorter one is caught by the size
// check, so a partly filled number is not returned.
std::optional<DWORD> dwordValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD value = 0;
  DWORD bytes = sizeof value;
  if (::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || bytes != sizeof value)
    return std::nullopt;
  return value;
}

// The COM port names in the registry, each once, in counting order.
std::vector<std::string> registryPortNames() {
  std::vector<std::string> names;
  HKEY opened = nullptr;
  if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE,
                      &opened) != ERROR_SUCCESS)
    return names;
  const Key key(opened);
  std::vector<wchar_t> valueName(256);
  std::vector<wchar_t> data(kMostTextBytes / sizeof(wchar_t));
  for (DWORD index = 0;; ++index) {
    // Both lengths go in as capacity and come back as the size used, so they are set anew on each
    // pass; otherwise a short entry would shrink the room for the next one.
    DWORD nameLength = static_cast<DWORD>(valueName.size());
    DWORD type = 0;
    DWORD bytes = kMostTextBytes;
    const LSTATUS status = ::RegEnumValueW(key.get(), index, valueName.data(), &nameLength, nullptr,
                                           &type, reinterpret_cast<BYTE*>(data.data()), &bytes);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS || type != REG_SZ) continue;  // too long, or not a name
    const std::string name = portDisplayName(registryText(data, bytes));
    if (!name.empty()) names.push_back(name);
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return detail::portNameLess(a, b); });
  // unique removes only neighbours, so it depends on the sort having put equal names side by side.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::optional<std::string> deviceProperty(HDEVINFO list, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<wchar_t> buffer(kMostTextBytes / sizeof(wchar_t), L'\0');
  DWORD type = 0;
  DWORD bytes = 0;
  if (!::SetupDiGetDeviceRegistryPropertyW(list, &device, property, &type,
                                           reinterpret_cast<BYTE*>(buffer.data()),
                                           kMostTextBytes - sizeof(wchar_t), &bytes) ||
      type != REG_SZ)
    return std::nullopt;
  std::string text = registryText(buffer, bytes);
  // An empty text counts as missing, so that deviceDetails falls back to the next property.
  if (text.empty()) return std::nullopt;
  return text;
}

// The device manager's name without the port it adds at the end: "USB Serial Port (COM5)".
std::string withoutPortSuffix(std::string text, const std::string& port) {
  // For COM5 the suffix is " (COM5)", 7 characters, and the 22 of "USB Serial Port (COM5)" shrink
  // to 15. A text that is nothing but the suffix stays whole, so cutting never leaves an empty
  // description.
  const std::string suffix = " (" + port + ")";
  if (text.size() > suffix.size() &&
      text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0)
    text.resize(text.size() - suffix.size());
  return text;
}

// Description and USB ids of the ports the device manager knows, by port name.
std::map<std::string, PortInfo> deviceDetails() {
  std::map<std::string, PortInfo> details;
  // The order matters: a port found through both sources keeps the details from the class, because
  // the name check below skips it the second time. If one source cannot be listed, the other still
  // counts.
  const struct {
    const GUID* guid;
    DWORD flags;
  } sources[] = {{&kPortsClass, DIGCF_PRESENT},
                 {&kComPortInterface, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE}};
  for (const auto& source : sources) {
    const HDEVINFO made = ::SetupDiGetClassDevsW(source.guid, nullptr, nullptr, source.flags);
    if (made == INVALID_HANDLE_VALUE) continue;
    const DeviceList list(made);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD index = 0; ::SetupDiEnumDeviceInfo(list.get(), index, &device); ++index) {
      const HKEY opened = ::SetupDiOpenDevRegKey(list.get(), &device, DICS_FLAG_GLOBAL, 0,
                                                 DIREG_DEV, KEY_QUERY_VALUE);
      if (opened == INVALID_HANDLE_VALUE || opened == nullptr) continue;
      const Key key(opened);
      // The ports class holds LPT ports too. An entry made for one is not shown unless the
      // registry lists that name, since listPorts looks up only what registryPortNames gives.
      const auto portName = stringValue(key.get(), L"PortName");
      if (!portName) continue;
      const std::string name = portDisplayName(*portName);
      if (name.empty() || details.count(name) != 0) continue;

      PortInfo info;
      info.name = name;
      auto described = deviceProperty(list.get(), device, SPDRP_FRIENDLYNAME);
      if (!described) described = deviceProperty(list.get(), device, SPDRP_DEVICEDESC);
      if (described) info.description = withoutPortSuffix(*described, name);
      std::vector<wchar_t> instance(kMostTextBytes / sizeof(wchar_t), L'\0');
      DWORD length = 0;
      if (::SetupDiGetDeviceInstanceIdW(list.get(), &device, instance.data(),
                                        static_cast<DWORD>(instance.size()), &length)) {
        // The buffer is filled with zeros and far longer than an id, so the view has to end at the
        // first NUL instead of spanning the whole buffer.
        const std::wstring_view id(instance.data(), std::wcslen(instance.data()));
        if (const auto ids = detail::usbIdsOfInstance(SystemText::fromWide(id))) {
          info.usbVendorId = ids->vendor;
          info.usbProductId = ids->product;
        }
      }
      // A device key without this value leaves the field empty, which stays distinct from a timer
      // of 0.
      if (const auto timer = dwordValue(key.get(), L"LatencyTimer")) {
        info.latencyTimerMs = static_cast<int>(*timer);
      }
      details.emplace(name, std::move(info));
    }
  }
  return details;
}

}  // namespace

std::vector<std::string> getComport() {
  return registryPortNames();
}

// The registry decides which ports appear and in what order; the device records only add details.
// Both sides pass their names through portDisplayName, so the lookup compares like with like. A
// port without a record is listed by name alone, and a record without a registry name is dropped.
std::vector<PortInfo> listPorts() {
  const std::map<std::string, PortInfo> details = deviceDetails();
  std::vector<PortInfo> ports;
  for (const std::string& name : registryPortNames()) {
    const auto found = details.find(name);
    ports.push_back(found != details.end() ? found->second
                                           : PortInfo{name, {}, std::nullopt, std::nullopt, std::nullopt});
  }
  return ports;
}

std::string portOpenFailure(const std::string& name, int error) {
  const std::string shown = portDisplayName(name);
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return "No such port: " + shown;
    // Windows gives a COM port to one holder at a time and answers a second open with
    // ERROR_ACCESS_DENIED, so that code is reported as busy, not as missing rights the way EACCES
    // is in Ports.cpp.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
      return "Port " + shown + " is busy (another program uses it)";
    case ERROR_GEN_FAILURE:
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_NOT_CONNECTED:
      return "Port " + shown + " does not respond (converter unplugged? plug it in again): " +
             SystemText::errorText(error);
    case ERROR_INVALID_FUNCTION:
    case ERROR_INVALID_HANDLE:
      return shown + " is not a serial port";
    default:
      return "Cannot open port " + shown + ": " + SystemText::errorText(error);
  }
}

std::optional<std::string> checkPortOpenable(const std::string& name) {
  const std::string shown = portDisplayName(name);
  // No sharing: a port another program holds fails here as it would for the scan.
  const HANDLE opened =
      ::CreateFileW(SystemText::toWide(portDeviceName(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                    0, nullptr, OPEN_EXISTING, 0, nullptr);
  // The error code is read while the arguments are built, before portOpenFailure makes calls of
  // its own that could replace it.
  if (opened == INVALID_HANDLE_VALUE)
    return portOpenFailure(name, static_cast<int>(::GetLastError()));
  const Handle port(opened);
  DCB settings{};
  settings.DCBlength = sizeof settings;
  // Two tests, as FILE_TYPE_CHAR also fits a console or NUL, while GetCommState needs a
  // communications device and only reads its settings.
  if (::GetFileType(port.get()) != FILE_TYPE_CHAR || !::GetCommState(port.get(), &settings))
    return shown + " is not a serial port";
  return std::nullopt;
}

}  // namespace Modbus
