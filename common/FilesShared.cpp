/*
 * Turns the problem kinds of the file layer into exception sentences and holds the transfer loops
 * that need no system calls. A caller hands its own single read or write to a loop, which repeats
 * it until the data is complete and lets its exceptions pass through. Each path put into a
 * sentence goes through escapedPath first.
 */
#include <algorithm>

#include "common/Files.h"
#include "common/FilesSystem.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace Files {

std::string escapedPath(const std::filesystem::path& file) {
  return Text::escapeControl(SystemText::utf8FromPath(file));
}

namespace {

std::string readSentence(ReadError::Problem problem, const std::string& detail,
                         const std::filesystem::path& file) {
  const std::string name = escapedPath(file);
  switch (problem) {
    case ReadError::Problem::NotRegular:
      return name + " is " + detail + ", not a regular file";
    case ReadError::Problem::TooLarge:
      return name + " is larger than allowed";
    case ReadError::Problem::Missing:
    case ReadError::Problem::Unreadable:
      break;
  }
  return "cannot read " + name + ": " + detail;
}

// What `path` stands for depends on the problem: NoFolder and NotWritable name the folder, the
// other sentences that use it name the file or link.
std::string writeSentence(WriteError::Problem problem, const std::string& detail,
                          const std::filesystem::path& path) {
  const std::string name = escapedPath(path);
  switch (problem) {
    case WriteError::Problem::NoName:
      return "no file name given";
    case WriteError::Problem::NotRegular:
      return name + " is " + detail + ", not a regular file";
    case WriteError::Problem::BadLink:
      return "cannot follow the symbolic link " + name + ": " + detail;
    case WriteError::Problem::NoFolder:
      return "the folder " + name + " does not exist";
    case WriteError::Problem::NotWritable:
      return "the folder " + name + " is not writable (" + detail + ")";
    case WriteError::Problem::Failed:
      break;
  }
  return "cannot write " + name + ": " + detail;
}

}  // namespace

// The base class is initialised before the members, so the sentence is built while `detail` still
// holds its text; only then is it moved.
ReadError::ReadError(Problem problem, std::string detail, const std::filesystem::path& file)
    : std::runtime_error(readSentence(problem, detail, file)),
      problem_(problem),
      detail_(std::move(detail)) {}

// A sentence passed in replaces the built one, while problem, detail and path are kept as given.
WriteError::WriteError(Problem problem, std::string detail, const std::filesystem::path& path,
                       const std::string& sentence)
    : std::runtime_error(sentence.empty() ? writeSentence(problem, detail, path) : sentence),
      problem_(problem),
      detail_(std::move(detail)),
      path_(path) {}

namespace detail {

std::string readBounded(std::uintmax_t sizeGuess, std::uintmax_t maxBytes,
                        const std::function<std::size_t(char*, std::size_t)>& readSome,
                        const std::filesystem::path& file) {
  const auto tooLarge = [&] { throw ReadError(ReadError::Problem::TooLarge, {}, file); };
  if (sizeGuess > maxBytes) tooLarge();
  // The size is only a first guess: read to the end, however long the file is by now.
  std::string bytes(static_cast<std::size_t>(sizeGuess) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    // A full buffer must grow before the next read: with no room left, a result of 0 could not be
    // told from the end. With a guess of 0 and a limit of 10 the sizes run 1, 2, 4, 8, 11; filling
    // the eleventh byte proves the file too large.
    if (used == bytes.size()) {
      if (used > maxBytes) tooLarge();
      bytes.resize(static_cast<std::size_t>(
          std::min<std::uintmax_t>(bytes.size() * std::uintmax_t{2}, maxBytes + 1)));
    }
    const std::size_t got = readSome(bytes.data() + used, bytes.size() - used);
    if (got == 0) break;
    used += got;
  }
  if (used > maxBytes) tooLarge();
  bytes.resize(used);
  return bytes;
}

void writeAll(std::string_view bytes,
              const std::function<std::size_t(const char*, std::size_t)>& writeSome) {
  // A short write moves the start on: if 4 of 10 bytes are taken, the next call is offered the
  // remaining 6. The loop itself has no failure exit, so ending early takes an exception from
  // `writeSome`.
  for (std::size_t written = 0; written < bytes.size();)
    written += writeSome(bytes.data() + written, bytes.size() - written);
}

std::filesystem::path folderOf(const std::filesystem::path& file) {
  // A bare name such as "a.txt" has an empty parent path, which names no folder; "." does.
  return file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
}

void failWrite(const std::string& step, const std::filesystem::path& path, const std::string& why) {
  throw WriteError(WriteError::Problem::Failed, why, path,
                   "Cannot " + step + " " + escapedPath(path) + ": " + why);
}

}  // namespace detail

}  // namespace Files
