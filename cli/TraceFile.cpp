#include "cli/TraceFile.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <utility>

#include "cli/BackupFileSystem.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace Cli {
namespace {

constexpr std::uint8_t kWriteMultiple = 0x10;
constexpr std::size_t kWriteHeader = 7;  // slave, function, address (2), count (2), byte count

std::string shown(const std::filesystem::path& path) {
  return Text::escapeControl(SystemText::utf8FromPath(path));
}

[[noreturn]] void refuse(const std::filesystem::path& path, const std::string& why) {
  throw std::runtime_error("Cannot write the trace to " + shown(path) + ": " + why);
}

constexpr const char* kNotRegular =
    "not a regular file (give a new file name or an existing regular file)";

#ifdef _WIN32

// Opens `path` for writing, empty; a device, a pipe or a folder is refused.
int openTraceFile(const std::filesystem::path& path) {
  // Refused by its name before opening: "NUL", "COM3.txt" and "\\.\..." are devices.
  if (SystemText::isDeviceName(path)) refuse(path, kNotRegular);
  const std::wstring name = SystemText::longPathForm(path).native();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    refuse(path, kNotRegular);
  const int fd =
      ::_wopen(name.c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
  if (fd == -1) refuse(path, std::strerror(errno));
  if (::GetFileType(reinterpret_cast<HANDLE>(::_get_osfhandle(fd))) != FILE_TYPE_DISK) {
    ::_close(fd);
    refuse(path, kNotRegular);
  }
  // A trace shows every value read and written: only its owner may open it.
  if (!detail::makeOwnerOnly(path)) {
    ::_close(fd);
    refuse(path, "cannot make it private to its owner");
  }
  if (::_chsize_s(fd, 0) != 0) {
    const int error = errno;
    ::_close(fd);
    refuse(path, std::strerror(error));
  }
  return fd;
}

long writeSome(int fd, const char* data, std::size_t size) {
  constexpr std::size_t kLargestWrite = 1u << 30;
  return ::_write(fd, data, static_cast<unsigned>(std::min(size, kLargestWrite)));
}

void closeFile(int fd) {
  ::_close(fd);
}

#else

// Opens `path` for writing, empty; a device, a FIFO or a folder is refused.
int openTraceFile(const std::filesystem::path& path) {
  // Refused before opening: opening a device or a FIFO may have effects of its own, or block.
  struct stat before {};
  if (::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) refuse(path, kNotRegular);
  // Not emptied on opening: only once it is known to be a regular file (it may have been
  // replaced since the check above).
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600);
  if (fd == -1) refuse(path, std::strerror(errno));
  struct stat opened {};
  if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
    ::close(fd);
    refuse(path, kNotRegular);
  }
  // A trace shows every value read and written: readable by its owner only, also where an
  // earlier file of that name was readable by others.
  if ((opened.st_mode & 0077) != 0 && ::fchmod(fd, 0600) != 0) {
    const int error = errno;
    ::close(fd);
    refuse(path, std::string("cannot make it private to its owner: ") + std::strerror(error));
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    refuse(path, std::strerror(error));
  }
  (void)::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

long writeSome(int fd, const char* data, std::size_t size) {
  return ::write(fd, data, size);
}

void closeFile(int fd) {
  ::close(fd);
}

#endif

}  // namespace

TraceFile::TraceFile(const std::filesystem::path& path) : path_(path) {
  if (path.empty()) refuse(path, "no file name given");
  fd_ = openTraceFile(path);
}

TraceFile::~TraceFile() {
  if (fd_ != -1) closeFile(fd_);
}

// The returned function holds a plain pointer to this object, so the TraceFile must outlive it.
// Each sink gets a filter of its own, because the filter's state follows the requests of one
// conversation.
Modbus::TraceSink TraceFile::sink(std::set<long> hiddenRegisters) {
  return [this, filter = HiddenValueFilter(std::move(hiddenRegisters))](
             const Modbus::TraceEvent& event) mutable {
    write(Modbus::traceLine(filter(event)) + '\n');
  };
}

namespace {
std::mutex anyFailureLock;
std::optional<std::string> anyFailure;
}  // namespace

std::optional<std::string> TraceFile::takeAnyFailure() {
  std::lock_guard guard(anyFailureLock);
  return std::exchange(anyFailure, std::nullopt);
}

std::optional<std::string> TraceFile::failure() const {
  std::lock_guard guard(lock_);
  return failure_;
}

void TraceFile::write(const std::string& line) {
  std::lock_guard guard(lock_);
  if (failure_) return;
  std::size_t done = 0;
  while (done < line.size()) {
    const long written = writeSome(fd_, line.data() + done, line.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure_ = "writing " + shown(path_) + " failed: " + std::strerror(errno);
      std::lock_guard first(anyFailureLock);
      if (!anyFailure) anyFailure = failure_;
      return;
    }
    done += std::size_t(written);
  }
}

HiddenValueFilter::HiddenValueFilter(std::set<long> hidden) : hidden_(std::move(hidden)) {}

Modbus::TraceEvent HiddenValueFilter::operator()(const Modbus::TraceEvent& event) {
  using Kind = Modbus::TraceEvent::Kind;
  Modbus::TraceEvent shown = withoutHiddenValues(event, hidden_);
  if (event.kind == Kind::Request) {
    hiddenWrite_ = shown.bytes.size() != event.bytes.size();
    return shown;
  }
  // What comes back while such a write is under way (a partial echo, a rejected answer, bytes
  // discarded before the next request) may repeat the request's bytes: a count only.
  const bool mayRepeat =
      event.kind == Kind::Echo || event.kind == Kind::Rejected || event.kind == Kind::Discarded;
  if (hiddenWrite_ && mayRepeat && !shown.bytes.empty() &&
      shown.bytes.size() == event.bytes.size()) {
    const std::size_t count = shown.bytes.size();
    shown.bytes.clear();
    shown.text = std::to_string(count) + " bytes not shown (access code write under way)" +
                 (shown.text.empty() ? "" : ": " + shown.text);
  }
  return shown;
}

Modbus::TraceEvent withoutHiddenValues(Modbus::TraceEvent event, const std::set<long>& hidden) {
  using Kind = Modbus::TraceEvent::Kind;
  if (hidden.empty() || (event.kind != Kind::Request && event.kind != Kind::Echo)) return event;
  const auto& bytes = event.bytes;
  if (bytes.size() <= kWriteHeader || bytes[1] != kWriteMultiple) return event;
  const long first = long(bytes[2]) << 8 | long(bytes[3]);
  const long count = long(bytes[4]) << 8 | long(bytes[5]);
  // Any write that covers one of the registers, whichever register it starts at.
  const auto covered = hidden.lower_bound(first);
  // A write of 2 registers from 100 covers 100 and 101. A hidden 101 is below 102, so the value is
  // cut; a hidden 102 is not, and the event stays as it is.
  if (covered == hidden.end() || *covered >= first + count) return event;
  event.bytes.resize(kWriteHeader);
  event.text = "value and checksum not shown (access code)";
  return event;
}

}  // namespace Cli
