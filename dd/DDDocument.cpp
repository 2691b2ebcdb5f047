#include "dd/DDDocument.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include <memory>

#include "common/SystemText.h"
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "common/Text.h"
#include "dd/XMLReadDD.h"

namespace XMLReadDD::detail {

namespace {

// Reading a FIFO or a device could wait forever or never end, so only regular files are read.
[[noreturn]] void failNotRegular(const std::string& path, const std::string& kind) {
  fail("device description file '" + shown(path) + "' is " + kind +
       (kind == "not a regular file" ? "" : ", not a regular file") +
       ": give the path of a device description file (.xml)");
}

[[noreturn]] void failTooLarge(const std::string& path) {
  fail("device description file '" + shown(path) +
       "' is larger than 16 MiB: not a device description");
}

#ifdef _WIN32

[[noreturn]] void failReading(const std::string& path, DWORD error) {
  fail("cannot read device description file '" + shown(path) +
       "': " + SystemText::errorText(static_cast<int>(error)));
}

struct HandleCloser {
  void operator()(HANDLE handle) const noexcept { ::CloseHandle(handle); }
};
using Handle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

std::string readBytes(const std::string& path) {
  // Looked at before opening: opening a serial port alone can change its modem lines, and a
  // reserved name ("NUL", "COM3.xml") is a device in every folder.
  const std::filesystem::path file = SystemText::pathFromUtf8(path);
  if (SystemText::isDeviceName(file)) failNotRegular(path, "a device");
  const std::wstring name = SystemText::longPathForm(file).native();
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) failReading(path, ::GetLastError());
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) failNotRegular(path, "a folder");
  // Others may go on reading, writing, renaming or deleting the file while it is read.
  const HANDLE opened = ::CreateFileW(
      name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (opened == INVALID_HANDLE_VALUE) failReading(path, ::GetLastError());
  const Handle handle(opened);
  switch (::GetFileType(handle.get())) {
    case FILE_TYPE_DISK:
      break;
    case FILE_TYPE_CHAR:
      failNotRegular(path, "a character device");
    case FILE_TYPE_PIPE:
      failNotRegular(path, "a named pipe");
    default:
      failNotRegular(path, "not a regular file");
  }
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle.get(), &size)) failReading(path, ::GetLastError());
  if (static_cast<std::uint64_t>(size.QuadPart) > maxDescriptionBytes) failTooLarge(path);
  // The size is only a first guess: read to the end, however long the file is by now.
  std::string bytes(static_cast<std::size_t>(size.QuadPart) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > maxDescriptionBytes) failTooLarge(path);
      bytes.resize(std::min(bytes.size() * 2, maxDescriptionBytes + 1));
    }
    DWORD got = 0;
    if (!::ReadFile(handle.get(), bytes.data() + used, static_cast<DWORD>(bytes.size() - used),
                    &got, nullptr))
      failReading(path, ::GetLastError());
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  return bytes;
}

#else

[[noreturn]] void failReading(const std::string& path, int error) {
  fail("cannot read device description file '" + shown(path) + "': " + std::strerror(error));
}

std::string kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

[[noreturn]] void failNotRegular(const std::string& path, mode_t mode) {
  failNotRegular(path, kindOf(mode));
}

struct OpenFile {
  // Non-blocking, so that a file replaced by a FIFO after the first look cannot hold the open.
  explicit OpenFile(const std::string& path)
      : fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)) {
    if (fd < 0) failReading(path, errno);
  }
  ~OpenFile() { ::close(fd); }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  const int fd;
};

std::string readBytes(const std::string& path) {
  // A look before opening: opening a serial device alone can change its modem lines.
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) failReading(path, errno);
  if (!S_ISREG(status.st_mode)) failNotRegular(path, status.st_mode);
  const OpenFile file(path);
  const int fd = file.fd;
  if (::fstat(fd, &status) != 0) failReading(path, errno);
  if (!S_ISREG(status.st_mode)) failNotRegular(path, status.st_mode);
  if (status.st_size > static_cast<off_t>(maxDescriptionBytes)) failTooLarge(path);
  // The size is only a first guess: read to the end, however long the file is by now.
  std::string bytes(static_cast<std::size_t>(std::max<off_t>(status.st_size, 0)) + 1, '\0');
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) {
      if (used > maxDescriptionBytes) failTooLarge(path);
      bytes.resize(std::min(bytes.size() * 2, maxDescriptionBytes + 1));
    }
    const ssize_t got = ::read(fd, bytes.data() + used, bytes.size() - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failReading(path, errno);
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

#endif

[[noreturn]] void failNotWellFormed(const std::string& path, const std::string& what) {
  fail("device description file '" + shown(path) + "' is not well-formed XML: " + shown(what));
}

}  // namespace

Document parse(const std::string& path, std::string bytes) {
  if (bytes.size() > maxDescriptionBytes) failTooLarge(path);
  // The strict check first: the tree is built only from a file that it accepts.
  const WellFormedness check = checkWellFormed(bytes);
  if (check.problem) failNotWellFormed(path, *check.problem);
  auto parsed = std::make_shared<ParsedFile>();
  parsed->path = path;
  parsed->bytes = std::move(bytes);
  const pugi::xml_parse_result result = parsed->document.load_buffer(
      parsed->bytes.data() + check.start, parsed->bytes.size() - check.start, pugi::parse_default,
      check.encoding);
  if (!result) {
    const auto offset = static_cast<std::size_t>(result.offset) + check.start;
    failNotWellFormed(path, (check.encoding == pugi::encoding_utf8
                                 ? lineAndColumn(parsed->bytes, offset)
                                 : "offset " + std::to_string(offset) + " of the decoded text") +
                                ": " + result.description());
  }
  forEachElement(parsed->document, [&](const pugi::xml_node& element) {
    parsed->elementsByTag[element.name()].push_back(element);
  });
  const std::vector<pugi::xml_node>& all = parsed->elements("DDEngineParameter");
  std::vector<pugi::xml_node> choose;
  std::copy_if(all.begin(), all.end(), std::back_inserter(choose), [](const pugi::xml_node& p) {
    return std::strcmp(p.attribute("Type").value(), "choose") == 0;
  });
  parsed->parameters.emplace(all);
  parsed->chooseParameters.emplace(std::move(choose));
  return parsed;
}

Document DocumentCache::load(const std::string& path) {
  std::string bytes = readBytes(path);
  {
    std::lock_guard lock(mutex_);
    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
      if (entry->path != path) continue;
      if (entry->parsed->bytes == bytes) {
        entries_.splice(entries_.begin(), entries_, entry);
        return entry->parsed;
      }
      entries_.erase(entry);
      break;
    }
  }
  // Parsing happens outside the lock; two threads parsing the same new bytes is harmless.
  Document parsed = parse(path, std::move(bytes));
  if (capacity_ == 0) return parsed;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const Entry& entry) { return entry.path == path; });
  entries_.push_front({path, parsed});
  if (entries_.size() > capacity_) entries_.pop_back();
  return parsed;
}

Document loadDocument(const std::string& path) {
  // A few files: matching walks several candidates, backup and restore revisit one.
  static DocumentCache cache(8);
  return cache.load(path);
}

const std::vector<pugi::xml_node>& ParsedFile::elements(std::string_view tag) const {
  static const std::vector<pugi::xml_node> none;
  const auto found = elementsByTag.find(tag);
  return found == elementsByTag.end() ? none : found->second;
}

void fail(const std::string& what) {
  throw DDError(what);
}

void fail(const ParsedFile& file, const std::string& what) {
  throw DDError("device description file '" + shown(file.path) + "': " + shown(what));
}

std::string shown(std::string_view text) {
  return Text::escapeControl(text);
}

pugi::xml_node firstChildElement(const pugi::xml_node& parent, const char* tag) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && std::strcmp(child.name(), tag) == 0) return child;
  }
  return {};
}

pugi::xml_node nthChildElement(const pugi::xml_node& parent, std::size_t n) {
  for (pugi::xml_node child : parent.children()) {
    if (child.type() == pugi::node_element && --n == 0) return child;
  }
  return {};
}

std::optional<std::string> attributeText(const pugi::xml_node& element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  if (!attribute) return std::nullopt;
  return std::string(attribute.value());
}

}  // namespace XMLReadDD::detail
