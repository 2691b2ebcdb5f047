#pragma once
// Files the program reads from outside: one way to read them, for every kind of file.
//
// Only regular files are read. A folder, a FIFO, a device or a socket is refused by a look at the
// name before anything is opened (opening a serial device alone can change its modem lines, a
// FIFO can block), and again on the open handle, should the name have changed in between. The
// size is bounded: a file larger than the caller's limit is refused, also one that grows while
// it is read. One source per system (FilesPosix.cpp, FilesWindows.cpp).

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace Files {

// Why a file could not be read. what() is a plain sentence naming the file; callers that speak
// of the file in their own words use problem() and detail().
class ReadError : public std::runtime_error {
 public:
  enum class Problem {
    Missing,     // no such file; detail(): the system's words
    NotRegular,  // detail(): what it is instead ("a folder", "a FIFO (named pipe)", "a device")
    TooLarge,    // detail(): empty
    Unreadable,  // detail(): the system's words
  };
  ReadError(Problem problem, std::string detail, const std::filesystem::path& file);
  Problem problem() const { return problem_; }
  const std::string& detail() const { return detail_; }

 private:
  Problem problem_;
  std::string detail_;
};

struct ReadFile {
  std::string bytes;
  // POSIX systems: the group or others may read it (Windows: governed by access lists; false).
  bool readableByOthers = false;
};

// The whole of `file`, a regular file of at most `maxBytes` bytes. Throws ReadError.
ReadFile readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

}  // namespace Files
