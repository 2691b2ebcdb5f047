#pragma once
// Files the program reads from outside and writes: one way to do each, for every kind of file.
//
// Only regular files are read or written. A folder, a FIFO, a device or a socket is refused by a
// look at the name before anything is opened (opening a serial device alone can change its modem
// lines, a FIFO can block), and again on the open handle, should the name have changed in
// between. One source per system (FilesPosix.cpp, FilesWindows.cpp).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Files {

// `file` as UTF-8 with control characters escaped, for a message on a terminal.
std::string escapedPath(const std::filesystem::path& file);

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

// The whole of `file`, a regular file of at most `maxBytes` bytes; a file that grows beyond that
// while it is read is refused too. Throws ReadError.
ReadFile readRegularFile(const std::filesystem::path& file, std::uintmax_t maxBytes);

// Why a file could not be written. what() is a plain sentence naming the file (or its folder);
// callers that speak of the file in their own words use problem(), detail() and path().
class WriteError : public std::runtime_error {
 public:
  enum class Problem {
    NoName,       // an empty name, or one that names a folder ("out/"); detail(): empty
    NotRegular,   // detail(): what it is instead, as ReadError::NotRegular
    BadLink,      // a symbolic link that cannot be followed (a loop); detail(): why
    NoFolder,     // path(): the folder that does not exist
    NotWritable,  // path(): the folder that takes no new file; detail(): the system's words
    Failed,       // creating, writing, flushing or renaming failed; detail(): the system's words
  };
  // `sentence`: what() where the problem alone does not say it (Failed).
  WriteError(Problem problem, std::string detail, const std::filesystem::path& path,
             const std::string& sentence = {});
  Problem problem() const { return problem_; }
  const std::string& detail() const { return detail_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  Problem problem_;
  std::string detail_;
  std::filesystem::path path_;
};

// The file that writeAtomically(`file`, ...) replaces or creates: `file` followed through
// symbolic links to the file they name, which must be a regular file or a new name, in a folder
// that exists and in which this process can create a file (tried). Throws WriteError.
std::filesystem::path atomicTarget(const std::filesystem::path& file);

// Writes `bytes` so that the file is either the complete new content or as it was: a file of its
// own beside atomicTarget(`file`) (readable and writable by its owner only), flushed to disk, then
// renamed over it; a symbolic link stays a link. No temporary name outlives the process, whatever
// signal ends it. Checks as atomicTarget does, at the moment of writing. Throws WriteError.
void writeAtomically(const std::filesystem::path& file, std::string_view bytes);

// A file written as things happen (not atomically): `file` created, or the regular file of that
// name (also through symbolic links) emptied; anything else is refused before it is opened.
// Readable and writable by its owner only, also where an earlier file was readable by others.
class FreshFile {
 public:
  // Throws WriteError.
  explicit FreshFile(const std::filesystem::path& file);
  ~FreshFile();
  FreshFile(const FreshFile&) = delete;
  FreshFile& operator=(const FreshFile&) = delete;

  // Appends all of `bytes`; on failure the system's words.
  std::optional<std::string> write(std::string_view bytes);

 private:
  std::intptr_t handle_;  // a file descriptor, or a Windows HANDLE
};

}  // namespace Files
