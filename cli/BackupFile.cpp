/*
 * Turns a Backup into JSON text and back, and moves that text to and from disk. Reading goes from
 * loadBackupFile through a size-limited read of a regular file to parseBackup, which checks format
 * and version before the contents and reports each fault as a BackupFormatError. Writing has two
 * stages: constructing a BackupTarget follows links and tries out the folder, and its write()
 * repeats that check, fills a temporary file, flushes it and renames it over the target.
 * firstDifference stands apart and compares identifiers position by position, so the order of the
 * parameters has to survive both directions.
 */
#include "cli/BackupFile.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <random>
#include <sstream>

#include "cli/JsonConvert.h"
#include "cli/ValueParse.h"
#include "common/Text.h"

namespace Cli {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFormat = "kvs-scan backup";
constexpr int kVersion = 2;
// Versions 1 and 2 pass through the same reading code with no branch between them, while toJson
// writes kVersion. A change to the layout needs a new number here and a look at parseBackup.
constexpr int kOldestVersion = 1;
// Document, "parameters", one entry, a register list: anything deeper is no backup.
constexpr int kMaxDepth = 8;
// Symbolic links followed from the --out name, as the system itself follows them at most.
constexpr int kMaxLinks = 40;

// ---- reading -----------------------------------------------------------------------------------

[[noreturn]] void bad(const std::string& what) {
  // Messages given here are fragments without the file's name or a closing full stop;
  // loadBackupFile adds both.
  throw BackupFormatError(what);
}

// For text that comes out of the file: control characters are escaped before it lands in a
// message.
std::string quotedText(std::string_view text) {
  return "\"" + Text::escapeControl(text) + "\"";
}

// The result refers into `object`, so the parsed document must outlive it. `where` names the
// surrounding part and starts the message, as in: parameter 3 has no "id".
const json& member(const json& object, const char* name, const std::string& where) {
  const auto found = object.find(name);
  if (found == object.end()) bad(where + " has no \"" + name + "\"");
  return *found;
}

std::string textMember(const json& object, const char* name, const std::string& where) {
  const json& value = member(object, name, where);
  if (!value.is_string()) bad(where + ": \"" + name + "\" is not a text");
  return value.get<std::string>();
}

// Null and absent differ: null gives an empty optional, a missing member is refused. toJson
// therefore writes null for an empty id or type instead of leaving the member out.
std::optional<std::string> optionalTextMember(const json& object, const char* name,
                                              const std::string& where) {
  const json& value = member(object, name, where);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) bad(where + ": \"" + name + "\" is neither a text nor null");
  return value.get<std::string>();
}

// A whole number as it stands in the file: fractions (20.7), exponent forms (1e300) and numbers
// beyond int64 are refused, never cut.
std::int64_t wholeMember(const json& object, const char* name, const std::string& where) {
  const json& value = member(object, name, where);
  // Has to come before the is_number_integer test, which is true for unsigned numbers as well.
  // Without it 18446744073709551615 would be converted to int64 and come out as -1.
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      bad(where + ": \"" + name + "\" " + std::to_string(number) + " is far out of range");
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  bad(where + ": \"" + name + "\" is " + (value.is_number() ? value.dump() : "not a number") +
      ", not a whole number");
}

// `check` returns an empty optional for a good value, or else the end of the sentence that starts
// with the setting and its number. The cast to int comes after it, so the bounds that `check` sets
// must lie within int.
template <class Check>
int checkedSetting(const json& link, const char* name, Check check) {
  const std::int64_t value = wholeMember(link, name, "the link settings");
  if (const auto problem = check(value)) {
    bad("the link setting \"" + std::string(name) + "\" " + std::to_string(value) + " is " +
        *problem);
  }
  return static_cast<int>(value);
}

// The member names are a contract with linkFrom, which requires each one of them; a setting added
// on one side has to be added on the other.
json linkToJson(const LinkSettings& s) {
  return {{"port", s.port},           {"address", s.address},   {"baudrate", s.baudrate},
          {"parity", s.parity},       {"stopbits", s.stopbits}, {"byteorder", s.byteorder},
          {"timeout_ms", s.timeoutMs}};
}

LinkSettings linkFrom(const json& link) {
  if (!link.is_object()) bad("\"link\" is not an object of link settings");
  LinkSettings settings;
  settings.port = textMember(link, "port", "the link settings");
  settings.address = checkedSetting(link, "address", slaveAddressProblem);
  settings.baudrate = checkedSetting(link, "baudrate", baudRateProblem);
  settings.parity = textMember(link, "parity", "the link settings");
  if (const auto problem = parityProblem(settings.parity))
    bad("the link setting \"parity\" " + quotedText(settings.parity) + " is " + *problem);
  settings.stopbits = checkedSetting(link, "stopbits", stopBitsProblem);
  settings.byteorder = checkedSetting(link, "byteorder", byteOrderProblem);
  settings.timeoutMs = checkedSetting(link, "timeout_ms", timeoutProblem);
  return settings;
}

// Messages count from 1, so index 0 is reported as parameter 1.
BackupEntry entryFrom(const json& item, std::size_t index) {
  const std::string where = "parameter " + std::to_string(index + 1);
  if (!item.is_object()) bad(where + " is not an object");
  BackupEntry entry;
  entry.id = optionalTextMember(item, "id", where);
  entry.type = optionalTextMember(item, "type", where);
  const auto withheld = item.find("withheld");
  // The marker is either absent or true; false is refused, as toJson does not write it. A withheld
  // entry returns before takeTagged, so its value stays default-constructed and callers must look
  // at `withheld` before using it.
  if (withheld != item.end()) {
    if (!withheld->is_boolean() || !withheld->get<bool>())
      bad(where + ": \"withheld\" is not true");
    entry.withheld = true;
    return entry;
  }
  // Errors from the value conversion know nothing of the entry, so they are raised again with its
  // position and, if it has one, its identifier.
  try {
    entry.value = takeTagged(item);
  } catch (const std::exception& e) {
    bad(where + (entry.id ? " (" + quotedText(*entry.id) + ")" : "") + ": " + e.what());
  }
  return entry;
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
std::string parseFailure(const json::parse_error& e) {
  std::string text = e.what();
  // rfind with position 0 looks at the start of the text alone, which makes it a starts-with test.
  if (text.rfind("[json.exception.", 0) == 0) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return "not valid JSON (" + Text::escapeControl(text) + ")";
}

json parseJson(std::string_view bytes) {
  // The callback runs while the parser works, so a file of endless opening brackets is given up at
  // depth 9 instead of being built up in memory first.
  const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth)
      bad("nested deeper than a backup is (" + std::to_string(kMaxDepth) + ")");
    return true;
  };
  // parse_error derives from json::exception and must be caught first to keep its position text.
  // The second handler takes what else the parser throws, such as the out_of_range for a number
  // like 1e999.
  try {
    return json::parse(bytes.begin(), bytes.end(), depthLimit);
  } catch (const json::parse_error& e) {
    bad(parseFailure(e));
  } catch (const json::exception&) {
    bad("not a backup file of kvs-scan");
  }
}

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

std::string readBackupBytes(const fs::path& file) {
  const std::string shown = Text::escapeControl(file.string());
  struct stat status {};
  // Looks at the kind before opening, since opening a device or FIFO can itself have effects or
  // block.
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
  // Asks the open descriptor, not the name: the name may point to another file since the first
  // check, and the descriptor is what gets read.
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
    // The size seen earlier does not bind a file that is still growing, so the limit is applied
    // again to the bytes read. At most one chunk of 65536 bytes is held beyond it.
    if (bytes.size() > kMaxBackupFileBytes) refuseSize();
  }
  return bytes;
}

// Holds back the signals that end the program while a file of ours has a name of its own in
// the target's folder; they arrive once it is gone (renamed or removed).
class HeldSignals {
 public:
  HeldSignals() {
    sigset_t held;
    sigemptyset(&held);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2})
      sigaddset(&held, signal);
    // Applies to the calling thread; other threads keep their own masks. SIGKILL cannot be
    // blocked, so a named temporary file can still be left behind by it.
    pthread_sigmask(SIG_BLOCK, &held, &previous_);
  }
  // Puts back the saved mask instead of unblocking the list, so a signal the caller had blocked
  // already stays blocked.
  ~HeldSignals() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
  // A copy would restore the mask at its own end, while the original still counts on the signals
  // being held.
  HeldSignals(const HeldSignals&) = delete;
  HeldSignals& operator=(const HeldSignals&) = delete;

 private:
  sigset_t previous_{};
};

// A bare name such as backup.json has an empty parent path, which open and stat would refuse; it
// becomes "." instead.
fs::path folderOf(const fs::path& file) {
  return file.has_parent_path() ? file.parent_path() : fs::path(".");
}

// Owns one descriptor, with -1 for none. Whoever closes `fd` by hand must set it to -1, or the
// destructor closes that number again.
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

// Tells "not supported here" from a real failure such as EACCES. Kernels that do not know
// O_TMPFILE answer EISDIR or ENOENT, file systems without it EOPNOTSUPP.
bool noUnnamedFiles(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOENT;
}

// Gives the unnamed file `fd` the name `name` in `folder`.
bool nameUnnamedFile(int fd, const fs::path& name) {
  // The direct form can need a privilege that ordinary users lack; the way through /proc does not,
  // but needs /proc mounted. Neither replaces an existing name, and on failure errno is that of
  // the second call, which write() tests for EEXIST.
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return true;
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

void writeAll(int fd, const std::string& text, const fs::path& file) {
  for (std::size_t written = 0; written < text.size();) {
    // One call may take just part of the text, so the loop goes on from the count reached. `file`
    // serves the error message alone.
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) systemFailure("Cannot write", file, errno);
    written += static_cast<std::size_t>(n);
  }
}

// A name beside `file` that nothing else uses: ".NAME.XXXXXX".
std::string temporaryPattern(const fs::path& file) {
  // The same folder keeps the rename within one file system. The six X must stay last: mkostemp
  // demands them and write() replaces exactly the last six characters. For /data/s.json the result
  // is /data/.s.json.XXXXXX.
  return (folderOf(file) / ("." + file.filename().string() + ".XXXXXX")).string();
}

void renameOver(const fs::path& temporary, const fs::path& file) {
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    // Saved first, because the unlink that removes the leftover may overwrite errno.
    const int error = errno;
    ::unlink(temporary.c_str());
    systemFailure("Cannot replace", file, error);
  }
}

void syncFolder(const fs::path& folder) {
  // Flushes the folder entry that the rename changed. Failures are not reported: the new file is
  // already in place by then.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

// ---- format
// --------------------------------------------------------------------------------------

json toJson(const Backup& backup) {
  json parameters = json::array();
  for (const auto& entry : backup.parameters) {
    // The conditional needs both arms to be json, hence the explicit json(nullptr).
    json item{{"id", entry.id ? json(*entry.id) : json(nullptr)},
              {"type", entry.type ? json(*entry.type) : json(nullptr)}};
    if (entry.withheld)
      item["withheld"] = true;
    else
      putTagged(item, entry.value);
    parameters.push_back(std::move(item));
  }
  return {{"format", kFormat},
          {"version", kVersion},
          {"dd", backup.dd},
          {"link", linkToJson(backup.link)},
          {"parameters", std::move(parameters)}};
}

// The replace handler puts U+FFFD where bytes are not UTF-8, while the default one would throw.
// Such a name therefore reads back changed.
std::string backupText(const Backup& backup) {
  // Values keep their bytes through putTagged; a name that is not UTF-8 (a description file's
  // path) is the one thing left, and it must not cost the backup.
  return toJson(backup).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Backup parseBackup(std::string_view bytes) {
  const json document = parseJson(bytes);
  if (!document.is_object()) bad("not a backup file of kvs-scan (no JSON object)");
  const auto format = document.find("format");
  // Checked before the version, so that unrelated JSON is called no backup instead of a backup of
  // unknown version.
  if (format == document.end() || *format != kFormat) bad("not a backup file of kvs-scan");
  const auto version = document.find("version");
  // An unsigned number beyond int64 turns negative in this conversion and so falls below
  // kOldestVersion, which refuses it too.
  if (version == document.end() || !version->is_number_integer() ||
      version->get<std::int64_t>() < kOldestVersion || version->get<std::int64_t>() > kVersion) {
    bad("a backup version this kvs-scan does not know (it reads versions " +
        std::to_string(kOldestVersion) + " to " + std::to_string(kVersion) +
        "); use the kvs-scan that wrote it");
  }
  Backup backup;
  backup.dd = textMember(document, "dd", "the file");
  backup.link = linkFrom(member(document, "link", "the file"));
  const json& parameters = member(document, "parameters", "the file");
  if (!parameters.is_array()) bad("\"parameters\" is not a list");
  backup.parameters.reserve(parameters.size());
  for (std::size_t i = 0; i < parameters.size(); ++i)
    backup.parameters.push_back(entryFrom(parameters[i], i));
  return backup;
}

Backup loadBackupFile(const fs::path& file) {
  const std::string bytes = readBackupBytes(file);
  // Only format errors are reworded here; failures to open or read already name the file and pass
  // through unchanged.
  try {
    return parseBackup(bytes);
  } catch (const BackupFormatError& e) {
    throw std::runtime_error("The backup file " + Text::escapeControl(file.string()) +
                             " is not usable: " + e.what() + ".");
  }
}

// ---- output ------------------------------------------------------------------------------------

BackupTarget::BackupTarget(const fs::path& out) : given_(out), file_(out) {
  const auto refuse = [&](const std::string& why) {
    throw std::runtime_error("Cannot write the backup to " + Text::escapeControl(out.string()) +
                             ": " + why);
  };
  if (out.empty() || !out.has_filename()) refuse("give the name of a file.");
  // Each turn looks at one name. Links are followed while `links` runs from 0 to 39, so the
  // forty-first link is refused, which also ends a loop of links.
  for (int links = 0;; ++links) {
    struct stat status {};
    // lstat shows the link itself, where stat would look through it. A link to a name that does
    // not exist yet ends here as a new file at that place.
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
    // readlink adds no terminating zero and cuts long targets silently, so a completely filled
    // buffer counts as cut.
    if (length < 0 || static_cast<std::size_t>(length) >= target.size())
      refuse("cannot follow the symbolic link " + Text::escapeControl(file_.string()) + ".");
    const fs::path next(std::string(target.data(), static_cast<std::size_t>(length)));
    // A relative target counts from the folder of the link, not from the working directory:
    // /a/link pointing to data/b.json becomes /a/data/b.json.
    file_ = next.is_absolute() ? next : folderOf(file_) / next;
  }
  // Needed again after the links, since the last target may end in a slash and name no file.
  if (!file_.has_filename()) refuse("give the name of a file.");
  const fs::path folder = folderOf(file_);
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode))
    refuse("the folder " + Text::escapeControl(folder.string()) + " does not exist.");
  // Try it: a folder the backup cannot be written into must show before the sensor is read.
  const HeldSignals held;
  Descriptor probe{unnamedFile(folder)};
  // Nothing to clean up: the unnamed file goes when `probe` closes it.
  if (probe.fd >= 0) return;
  if (!noUnnamedFiles(errno)) {
    refuse("the folder " + Text::escapeControl(folder.string()) + " is not writable (" +
           std::strerror(errno) + "); choose another folder.");
  }
  // mkostemp writes the chosen characters into `pattern`, which then holds the real name for the
  // unlink below.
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
  // Refers into `now`, which must live until the end of the method.
  const fs::path& file = now.file_;
  const fs::path folder = folderOf(file);
  std::string temporary = temporaryPattern(file);

  Descriptor out{unnamedFile(folder)};
  if (out.fd >= 0) {
    // Private from the start; the name comes only once the content is complete and on disk.
    writeAll(out.fd, text, file);
    // The mode given to open is reduced by the umask; this sets exactly owner read and write. The
    // permissions of a file being replaced are not carried over.
    if (::fchmod(out.fd, 0600) != 0) systemFailure("Cannot set the permissions of", file, errno);
    if (::fsync(out.fd) != 0) systemFailure("Cannot flush", file, errno);
    const HeldSignals held;
    // A name nothing else uses, for the moment between naming and renaming.
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::string name = temporary;
      // The number has up to six digits and no padding, so 42 turns .s.json.XXXXXX into
      // .s.json.42. `temporary` itself keeps its X for mkostemp further down.
      name.replace(name.size() - 6, 6, std::to_string(random() % 1000000));
      if (nameUnnamedFile(out.fd, name)) {
        renameOver(name, file);
        syncFolder(folder);
        return;
      }
      // A taken name is worth another number; with other errors a new name would not help.
      if (errno != EEXIST) break;
    }
    // No way to name it here (no /proc, no permission to link): the plain way below.
    ::close(out.fd);
    // Keeps the destructor from closing the number a second time, as mkostemp below may be given
    // the same one. The text written so far is gone with the unnamed file and is written anew.
    out.fd = -1;
  } else if (!noUnnamedFiles(errno)) {
    systemFailure("Cannot create a file in", folder, errno);
  }

  // File systems without unnamed files: a named temporary file, signals held while it exists.
  const HeldSignals held;
  Descriptor named{::mkostemp(temporary.data(), O_CLOEXEC)};
  if (named.fd < 0) systemFailure("Cannot create a temporary file in", folder, errno);
  // From here the temporary file has a name, so each failure must remove it. The rename stays
  // outside the block because renameOver does its own removal.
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

// The target is checked twice, once by the constructor and once more inside write().
void writeFileAtomically(const fs::path& file, const std::string& text) {
  BackupTarget(file).write(text);
}

// Compares identifiers alone, not types or values; two missing identifiers count as equal. With a,
// b, c in the backup and a, c in the description, the answer is about parameter 2, "b" against
// "c", and the differing counts go unmentioned.
std::optional<std::string> firstDifference(const Backup& backup,
                                           const std::vector<std::optional<std::string>>& current) {
  const auto label = [](const std::optional<std::string>& id) {
    return id ? quotedText(*id) : std::string("(no identifier)");
  };
  const std::size_t common = std::min(backup.parameters.size(), current.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (backup.parameters[i].id != current[i]) {
      std::ostringstream text;
      text << "parameter " << i + 1 << " is " << label(backup.parameters[i].id)
           << " in the backup but " << label(current[i]) << " in the device description";
      return text.str();
    }
  }
  // Reached when the shorter list matches the start of the longer one, so the counts are the whole
  // difference.
  if (backup.parameters.size() != current.size()) {
    std::ostringstream text;
    text << "the backup holds " << backup.parameters.size()
         << " parameters, the device description " << current.size();
    return text.str();
  }
  return std::nullopt;
}

}  // namespace Cli
