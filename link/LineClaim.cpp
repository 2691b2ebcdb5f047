#include "link/LineClaim.h"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>

#include "common/SystemText.h"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

#include <map>
#include <mutex>
#include <variant>

#include "link/Ports.h"

namespace Modbus::detail {
namespace {

std::string busy(const std::string& port) {
  return "Port " + port + " is busy (another program uses it)";
}

#ifdef _WIN32

using Claim = HANDLE;

// A named mutex per port, the same for every spelling of its name ("com5", "\\.\COM5"): the port
// itself stays closed until the link opens it. Global\ reaches the other sessions of the machine
// (services, other users); where creating it there is not allowed, Local\ covers this session.
std::variant<Claim, std::string> takeClaim(const std::string& port) {
  std::wstring name = SystemText::toWide(portDisplayName(port));
  for (wchar_t& c : name) c = c == L'\\' ? L'_' : static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* space : {L"Global\\", L"Local\\"}) {
    const std::wstring full = std::wstring(space) + L"kvs-scan-port-" + name;
    ::SetLastError(0);
    const HANDLE mutex = ::CreateMutexW(nullptr, FALSE, full.c_str());
    const DWORD error = ::GetLastError();
    if (mutex == nullptr) {
      if (error == ERROR_ACCESS_DENIED) continue;
      return "Cannot claim port " + portDisplayName(port) + ": " +
             SystemText::errorText(static_cast<int>(error));
    }
    if (error == ERROR_ALREADY_EXISTS) {
      ::CloseHandle(mutex);
      return busy(portDisplayName(port));
    }
    return mutex;
  }
  return "Cannot claim port " + portDisplayName(port) + ": " +
         SystemText::errorText(ERROR_ACCESS_DENIED);
}

#else

using Claim = int;

// An advisory lock on the port itself.
std::variant<Claim, std::string> takeClaim(const std::string& port) {
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return "Cannot open port " + port + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return busy(port);
    return "Cannot lock port " + port + ": " + std::strerror(error);
  }
  return fd;
}

#endif

void letGo(Claim claim) {
#ifdef _WIN32
  ::CloseHandle(claim);
#else
  ::close(claim);
#endif
}

// Held on purpose until the process ends or releaseSerialPort: letting go drops the claim.
std::map<std::string, Claim>& claims() {
  static std::map<std::string, Claim> claimed;
  return claimed;
}

std::mutex& claimsGuard() {
  static std::mutex guard;  // several lines are opened and closed from several threads
  return guard;
}

}  // namespace

void releaseSerialPort(const std::string& port) {
  std::lock_guard lock(claimsGuard());
  const auto found = claims().find(port);
  if (found == claims().end()) return;
  letGo(found->second);
  claims().erase(found);
}

std::optional<std::string> claimSerialPort(const std::string& port) {
  std::lock_guard lock(claimsGuard());
  std::map<std::string, Claim>& claimed = claims();
  if (claimed.count(port)) return std::nullopt;
  auto claim = takeClaim(port);
  if (auto* problem = std::get_if<std::string>(&claim)) return std::move(*problem);
  claimed[port] = std::get<Claim>(claim);
  return std::nullopt;
}

}  // namespace Modbus::detail
