#include "cli/PortClaim.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>

namespace Cli {

std::optional<std::string> claimPort(const std::string& port) {
  // Held open on purpose until the process ends: closing it would drop the lock.
  static std::map<std::string, int> claimed;
  if (claimed.count(port)) return std::nullopt;
  const int fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd == -1) return "Cannot open port " + port + ": " + std::strerror(errno);
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return "Port " + port + " is busy (another program uses it)";
    return "Cannot lock port " + port + ": " + std::strerror(error);
  }
  claimed[port] = fd;
  return std::nullopt;
}

}  // namespace Cli
