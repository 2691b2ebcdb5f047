#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <stdexcept>

#include "cli/BackupFile.h"
#include "cli/BackupFileSystem.h"
#include "common/Text.h"

// Backup files on POSIX systems: read without waiting on a FIFO, written through an unnamed file
// (or a named temporary one) renamed over the target.

namespace Cli {

namespace fs = std::filesystem;

namespace {

// Symbolic links followed from the --out name, as the system itself follows them at most.
constexpr int kMaxLinks = 40;

// ---- files -------------------------------------------------------------------------------------

[[noreturn]] void systemFailure(const std::string& what, const fs::path& file, int error) {
  throw std::runtime_error(what + " " + Text::escapeControl(file.string()) + ": " +
                           std::strerror(error));
}

const char* kindOfFile(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

std::string detail::readBackupBytes(const fs::path& file) {
  const std::string shown = Text::escapeControl(file.string());
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) systemFailure("Cannot read the backup file", file, errno);
  const auto refuseKind = [&](mode_t mode) {
    throw std::runtime_error("The backup file " + shown + " is " + kindOfFile(mode) +
                             ", not a backup file; give the file that `kvs-scan backup` wrote.");
  };
  if (!S_ISREG(status.st_mode)) refuseKind(status.st_mode);
  const auto refuseSize = [&] {
    throw std::runtime_error("The backup file " + shown +
                             " is larger than 16 MiB: not a backup file of kvs-scan.");
  };
  if (status.st_size > static_cast<off_t>(kMaxBackupFileBytes)) refuseSize();
  // Not blocking: should the name have become a FIFO since, the open does not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) systemFailure("Cannot read the backup file", file, errno);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &status) != 0) systemFailure("Cannot read the backup file", file, errno);
  if (!S_ISREG(status.st_mode)) refuseKind(status.st_mode);
  std::string bytes;
  std::array<char, 65536> chunk{};
  for (;;) {
    const ssize_t got = ::read(fd, chunk.data(), chunk.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) systemFailure("Cannot read the backup file", file, errno);
    if (got == 0) break;
    bytes.append(chunk.data(), static_cast<std::size_t>(got));
    if (bytes.size() > kMaxBackupFileBytes) refuseSize();
  }
  return bytes;
}

namespace {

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

fs::path folderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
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

// Gives the unnamed file `fd` the name `name` in `folder`.
bool nameUnnamedFile(int fd, const fs::path& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void writeAll(int fd, const std::string& text, const fs::path& file) {
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) systemFailure("Cannot write", file, errno);
    written += static_cast<std::size_t>(n);
  }
}

// A name beside `file` that nothing else uses: ".NAME.XXXXXX".
std::string temporaryPattern(const fs::path& file) {
  return (folderOf(file) / ("." + file.filename().string() + ".XXXXXX")).string();
}

void renameOver(const fs::path& temporary, const fs::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    systemFailure("Cannot replace", file, error);
  }
}

void syncFolder(const fs::path& folder) {
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

// ---- output ------------------------------------------------------------------------------------

BackupTarget::BackupTarget(const fs::path& out) : given_(out), file_(out) {
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("Cannot write the backup to " + Text::escapeControl(out.string()) +
                             ": " + why);
  };
  if (out.empty() || !out.has_filename()) refuse("give the name of a file.");
  for (int links = 0;; ++links) {
    struct stat status {};
    if (::lstat(file_.c_str(), &status) != 0) {
      if (errno != ENOENT) refuse(std::strerror(errno) + std::string("."));
      break;  // a new name
    }
    if (S_ISREG(status.st_mode)) break;
    if (!S_ISLNK(status.st_mode)) {
      refuse(std::string("it is ") + kindOfFile(status.st_mode) +
             "; give the name of a regular file or a new one.");
    }
    if (links == kMaxLinks) refuse("too many symbolic links.");
    std::array<char, PATH_MAX> target{};
    const ssize_t length = ::readlink(file_.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
      refuse("cannot follow the symbolic link " + Text::escapeControl(file_.string()) + ".");
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(length)));
    file_ = next.is_absolute() ? next : folderOf(file_) / next;
  }
  if (!file_.has_filename()) refuse("give the name of a file.");
  const fs::path folder = folderOf(file_);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    refuse("the folder " + Text::escapeControl(folder.string()) + " does not exist.");
  // Try it: a folder the backup cannot be written into must show before the sensor is read.
  const HeldSignals held;
  Descriptor probe{unnamedFile(folder)};
  if (probe.fd >= 0) return;
  if (!noUnnamedFiles(errno)) {
    refuse("the folder " + Text::escapeControl(folder.string()) + " is not writable (" +
           std::strerror(errno) + "); choose another folder.");
  }
  std::string pattern = temporaryPattern(file_);
  probe.fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (probe.fd < 0) {
    refuse("the folder " + Text::escapeControl(folder.string()) + " is not writable (" +
           std::strerror(errno) + "); choose another folder.");
  }
  ::unlink(pattern.c_str());
}

void BackupTarget::write(const std::string& text) const {
  // The target may have changed since the check: check again.
  const BackupTarget now(given_);
  const fs::path& file = now.file_;
  const fs::path folder = folderOf(file);
  std::string temporary = temporaryPattern(file);

  Descriptor out{unnamedFile(folder)};
  if (out.fd >= 0) {
    // Private from the start; the name comes only once the content is complete and on disk.
    writeAll(out.fd, text, file);
    if (::fchmod(out.fd, 0600) != 0) systemFailure("Cannot set the permissions of", file, errno);
    if (::fsync(out.fd) != 0) systemFailure("Cannot flush", file, errno);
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
    systemFailure("Cannot create a file in", folder, errno);
  }

  // File systems without unnamed files: a named temporary file, signals held while it exists.
  const HeldSignals held;
  Descriptor named{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (named.fd < 0) systemFailure("Cannot create a temporary file in", folder, errno);
  try {
    writeAll(named.fd, text, temporary);
    if (::fchmod(named.fd, 0600) != 0) systemFailure("Cannot set the permissions of", file, errno);
    if (::fsync(named.fd) != 0) systemFailure("Cannot flush", temporary, errno);
  } catch (...) {
    ::unlink(temporary.c_str());
    throw;
  }
  renameOver(temporary, file);
  syncFolder(folder);
}

bool detail::makeOwnerOnly(const fs::path& file) {
  return ::chmod(file.c_str(), S_IRUSR | S_IWUSR) == 0;
}

}  // namespace Cli
