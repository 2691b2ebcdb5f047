#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <random>
#include <utility>

#include "common/Files.h"
#include "common/FilesSystem.h"
#include "common/SystemText.h"

namespace Files {

namespace fs = std::filesystem;
using detail::failWrite;
using detail::folderOf;

namespace {

// Symbolic links followed from a name, as the system itself follows them at most.
constexpr int kMaxLinks = 40;

const char* kindLabel(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string words(int error) {
  return SystemText::errorText(error);
}

[[noreturn]] void failRead(int error, const fs::path& file) {
  throw ReadError(error == ENOENT || error == ENOTDIR ? ReadError::Problem::Missing
                                                      : ReadError::Problem::Unreadable,
                  words(error), file);
}

void checkReadable(const struct stat& status, const fs::path& file) {
  if (!S_ISREG(status.st_mode))
    throw ReadError(ReadError::Problem::NotRegular, kindLabel(status.st_mode), file);
}

[[noreturn]] void refuseKind(mode_t mode, const fs::path& file) {
  throw WriteError(WriteError::Problem::NotRegular, kindLabel(mode), file);
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Holds back the signals that end the program while a file of ours has a name of its own in
// the target's folder; they arrive once it is gone (renamed or removed).
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2})
      sigaddset(&held, signal);
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// A file without a name in `folder` (it vanishes with the process, whatever ends it), or -1
// where the file system cannot make one.
int unnamedFile(const fs::path& folder) {
#ifdef O_TMPFILE
  return ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#else
  (void)folder;
  errno = EOPNOTSUPP;
  return -1;
#endif
}

bool noUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Gives the unnamed file `fd` the name `name`.
bool nameUnnamedFile(int fd, const fs::path& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void writeAllTo(int fd, std::string_view bytes, const fs::path& file) {
  detail::writeAll(bytes, [&](const char* data, std::size_t size) -> std::size_t {
    for (;;) {
      const ssize_t n = ::write(fd, data, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) failWrite("write", file, words(errno));
    }
  });
}

// A name beside `file` that nothing else uses: ".NAME.XXXXXX".
std::string temporaryPattern(const fs::path& file) {
  return (folderOf(file) / ("." + file.filename().string() + ".XXXXXX")).string();
}

void renameOver(const fs::path& temporary, const fs::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    failWrite("replace", file, words(error));
  }
}

void syncFolder(const fs::path& folder) {
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

[[noreturn]] void notWritable(const fs::path& folder, int error) {
  throw WriteError(WriteError::Problem::NotWritable, words(error), folder);
}

}  // namespace

ReadFile readRegularFile(const fs::path& file, std::uintmax_t maxBytes) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) failRead(errno, file);
  checkReadable(status, file);
  // Not blocking: should the name have become a FIFO since, the open does not wait for a writer.
  const Descriptor in{::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
  if (in.fd < 0) failRead(errno, file);
  if (::fstat(in.fd, &status) != 0) failRead(errno, file);
  checkReadable(status, file);

  ReadFile result;
  result.readableByOthers = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  result.bytes = detail::readBounded(
      static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0)), maxBytes,
      [&](char* into, std::size_t size) -> std::size_t {
        for (;;) {
          const ssize_t got = ::read(in.fd, into, size);
          if (got >= 0) return static_cast<std::size_t>(got);
          if (errno != EINTR) failRead(errno, file);
        }
      },
      file);
  return result;
}

fs::path atomicTarget(const fs::path& given) {
  if (given.empty() || !given.has_filename())
    throw WriteError(WriteError::Problem::NoName, {}, given);
  fs::path file = given;
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(file.c_str(), &status) != 0) {
      if (errno == ENOENT) break;  // a new name
      if (errno == ENOTDIR) throw WriteError(WriteError::Problem::NoFolder, {}, folderOf(file));
      throw WriteError(WriteError::Problem::NotWritable, words(errno), folderOf(file));
    }
    if (S_ISREG(status.st_mode)) break;
    if (!S_ISLNK(status.st_mode)) refuseKind(status.st_mode, given);
    if (links == kMaxLinks)
      throw WriteError(WriteError::Problem::BadLink, "too many symbolic links", given);
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(file.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
      throw WriteError(WriteError::Problem::BadLink, "cannot read the link", file);
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(length)));
    file = next.is_absolute() ? next : folderOf(file) / next;
  }
  if (!file.has_filename()) throw WriteError(WriteError::Problem::NoName, {}, given);
  const fs::path folder = folderOf(file);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    throw WriteError(WriteError::Problem::NoFolder, {}, folder);
  // Tried: a folder that takes no new file must show before anything else is done.
  const HeldSignals held;
  Descriptor probe{unnamedFile(folder)};
  if (probe.fd >= 0) return file;
  if (!noUnnamedFiles(errno)) notWritable(folder, errno);
  std::string pattern = temporaryPattern(file);
  probe.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (probe.fd < 0) notWritable(folder, errno);
  ::unlink(pattern.c_str());
  return file;
}

void writeAtomically(const fs::path& given, std::string_view bytes) {
  const fs::path file = atomicTarget(given);
  const fs::path folder = folderOf(file);
  std::string temporary = temporaryPattern(file);

  Descriptor out{unnamedFile(folder)};
  if (out.fd >= 0) {
    // Private from the start; the name comes only once the content is complete and on disk.
    writeAllTo(out.fd, bytes, file);
    if (::fchmod(out.fd, 0600) != 0) failWrite("set the permissions of", file, words(errno));
    if (::fsync(out.fd) != 0) failWrite("flush", file, words(errno));
    const HeldSignals held;
    // A name nothing else uses, for the moment between naming and renaming.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporary;
      name.replace(name.size() - 6, 6, std::to_string(random() % 1000000));
      if (nameUnnamedFile(out.fd, name)) {
        renameOver(name, file);
        syncFolder(folder);
        return;
      }
      if (errno != EEXIST) break;
    }
    // No way to name it here (no /proc, no permission to link): the plain way below.
    ::close(out.fd);
    out.fd = -1;
  } else if (!noUnnamedFiles(errno)) {
    failWrite("create a file in", folder, words(errno));
  }

  // File systems without unnamed files: a named temporary file, signals held while it exists.
  const HeldSignals held;
  Descriptor named{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (named.fd < 0) failWrite("create a temporary file in", folder, words(errno));
  try {
    writeAllTo(named.fd, bytes, temporary);
    if (::fchmod(named.fd, 0600) != 0) failWrite("set the permissions of", file, words(errno));
    if (::fsync(named.fd) != 0) failWrite("flush", temporary, words(errno));
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  renameOver(temporary, file);
  syncFolder(folder);
}

FreshFile::FreshFile(const fs::path& file) : handle_(-1) {
  if (file.empty()) throw WriteError(WriteError::Problem::NoName, {}, file);
  // Refused before opening: opening a device or a FIFO may have effects of its own, or block.
  struct stat status {};
  if (::stat(file.c_str(), &status) == 0 && !S_ISREG(status.st_mode))
    refuseKind(status.st_mode, file);
  // Not emptied on opening: only once it is known to be a regular file (it may have been
  // replaced since the look above).
  Descriptor out{
      ::open(file.c_str(), O_WRONLY | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0600)};
  if (out.fd < 0) failWrite("open", file, words(errno));
  if (::fstat(out.fd, &status) != 0) failWrite("open", file, words(errno));
  if (!S_ISREG(status.st_mode)) refuseKind(status.st_mode, file);
  if ((status.st_mode & 0077) != 0 && ::fchmod(out.fd, 0600) != 0) {
    failWrite("write", file, "cannot make it private to its owner: " + words(errno));
  }
  if (::ftruncate(out.fd, 0) != 0) failWrite("empty", file, words(errno));
  (void)::fcntl(out.fd, F_SETFL, ::fcntl(out.fd, F_GETFL) & ~O_NONBLOCK);
  handle_ = std::exchange(out.fd, -1);
}

FreshFile::~FreshFile() {
  ::close(static_cast<int>(handle_));
}

std::optional<std::string> FreshFile::write(std::string_view bytes) {
  const int fd = static_cast<int>(handle_);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return words(written < 0 ? errno : ENOSPC);
    done += static_cast<std::size_t>(written);
  }
  return std::nullopt;
}

}  // namespace Files
