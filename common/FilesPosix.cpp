#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/Files.h"
#include "common/SystemText.h"

namespace Files {

namespace {

using Problem = ReadError::Problem;

const char* kindLabel(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void failSystem(int error, const std::filesystem::path& file) {
  throw ReadError(error == ENOENT || error == ENOTDIR ? Problem::Missing : Problem::Unreadable,
                  SystemText::errorText(error), file);
}

void checkRegular(const struct stat& status, const std::filesystem::path& file) {
  if (!S_ISREG(status.st_mode)) throw ReadError(Problem::NotRegular, kindLabel(status.st_mode), file);
}

}  // namespace

ReadFile readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes) {
  struct stat status {};
  if (::stat(file.c_str(), &status) != 0) failSystem(errno, file);
  checkRegular(status, file);
  // Not blocking: should the name have become a FIFO since, the open does not wait for a writer.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) failSystem(errno, file);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } const closer{fd};
  if (::fstat(fd, &status) != 0) failSystem(errno, file);
  checkRegular(status, file);
  const auto tooLarge = [&] { throw ReadError(Problem::TooLarge, {}, file); };
  if (static_cast<std::uintmax_t>(std::max<off_t>(status.st_size, 0)) > maxBytes) tooLarge();

  ReadFile result;
  result.readableByOthers = (status.st_mode & (S_IRGRP | S_IROTH)) != 0;
  std::string& bytes = result.bytes;
  // The size is only a first guess: read to the end, however long the file is by now.
  bytes.resize(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > maxBytes) tooLarge();
      bytes.resize(static_cast<std::size_t>(
          std::min<std::uintmax_t>(bytes.size() * 2, maxBytes + 1)));
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failSystem(errno, file);
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  if (used > maxBytes) tooLarge();
  bytes.resize(used);
  return result;
}

}  // namespace Files
