/*
 * Converts a Backup to JSON text and back, and moves that text to and from disk. Writing runs from
 * toJson through backupText to BackupTarget; reading runs from loadBackupFile through parseBackup
 * to linkFrom and entryFrom. Problems in the content leave the parsing helpers as
 * BackupFormatError, which loadBackupFile completes into a sentence naming the file, while file
 * failures become std::runtime_error with their own wording. firstDifference compares a backup
 * with a list of identifiers position by position.
 */
#include "session/BackupFile.h"

#include <cmath>
#include <sstream>

#include "session/JsonConvert.h"
#include "common/Files.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace Work {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFormat = "kvs-scan backup";
// Both the version toJson writes and the newest one parseBackup accepts. Raising it widens the
// accepted range, so linkFrom and entryFrom must still read every version from kOldestVersion up.
constexpr int kVersion = 2;
constexpr int kOldestVersion = 1;
// Document, "parameters", one entry, a register list: anything deeper is no backup.
constexpr int kMaxDepth = 8;

// ---- reading -----------------------------------------------------------------------------------

[[noreturn]] void bad(const std::string& what) {
  // `what` carries no full stop of its own: loadBackupFile puts it inside a longer sentence and
  // adds the stop.
  throw BackupFormatError(what);
}

std::string quotedText(std::string_view text) {
  return "\"" + Text::escapeControl(text) + "\"";
}

// The result refers into `object`, which must outlive it; parseBackup holds the document in a
// local for that reason. Callers check is_object() first, so that a wrong kind of value is not
// reported as a missing member.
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

// Null and absent are different here: null gives an empty optional, an absent key is refused.
// toJson therefore writes null explicitly.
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
  // The unsigned test has to come first, because is_number_integer() is also true for unsigned
  // numbers. 9223372036854775808, one above the int64 maximum, would otherwise reach the signed
  // get() and turn negative.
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

// `check` sees the number before it is narrowed and returns a reason or nothing. The final cast to
// int relies on it having refused whatever an int cannot hold.
template <class Check>
int checkedSetting(const json& link, const char* name, Check check) {
  const std::int64_t value = wholeMember(link, name, "the link settings");
  if (const auto problem = check(value)) {
    bad("the link setting \"" + std::string(name) + "\" " + std::to_string(value) + " is " +
        *problem);
  }
  return static_cast<int>(value);
}

json linkToJson(const LinkSettings& s) {
  // The timeout is held in seconds but stored as whole milliseconds, since wholeMember refuses
  // fractions on the way back. Rounding instead of cutting keeps 1.005 s at 1005 even if the
  // product falls just below it.
  return {{"port", s.comport},
          {"address", s.MBadress},
          {"baudrate", s.baudrate},
          {"parity", s.parity},
          {"stopbits", toPlainJson(s.stopbits)},
          {"byteorder", toPlainJson(s.byteorder)},
          {"timeout_ms", std::lround(s.MBTimeout * 1000)}};
}

// The first setting that fails ends the reading with its name and value in the message. Keys not
// asked for here are ignored.
LinkSettings linkFrom(const json& link) {
  if (!link.is_object()) bad("\"link\" is not an object of link settings");
  LinkSettings settings;
  settings.comport = textMember(link, "port", "the link settings");
  settings.MBadress = checkedSetting(link, "address", Modbus::slaveAddressProblem);
  settings.baudrate = checkedSetting(link, "baudrate", Modbus::baudRateProblem);
  settings.parity = textMember(link, "parity", "the link settings");
  if (const auto problem = Modbus::parityProblem(settings.parity))
    bad("the link setting \"parity\" " + quotedText(settings.parity) + " is " + *problem);
  settings.stopbits = checkedSetting(link, "stopbits", Modbus::stopBitsProblem);
  settings.byteorder = checkedSetting(link, "byteorder", Modbus::byteOrderProblem);
  // The divisor is a double on purpose: 1500 gives 1.5 s, where an integer division would give 1.
  settings.MBTimeout = checkedSetting(link, "timeout_ms", Modbus::timeoutProblem) / 1000.0;
  return settings;
}

BackupEntry entryFrom(const json& item, std::size_t index) {
  // `index` counts from 0, messages count from 1, as in firstDifference.
  const std::string where = "parameter " + std::to_string(index + 1);
  if (!item.is_object()) bad(where + " is not an object");
  BackupEntry entry;
  entry.id = optionalTextMember(item, "id", where);
  entry.type = optionalTextMember(item, "type", where);
  const auto withheld = item.find("withheld");
  // The mark is either absent or true; false is refused. A marked entry returns before takeTagged
  // because toJson writes no value for it.
  if (withheld != item.end()) {
    if (!withheld->is_boolean() || !withheld->get<bool>())
      bad(where + ": \"withheld\" is not true");
    entry.withheld = true;
    return entry;
  }
  try {
    // Whatever takeTagged throws is turned into a BackupFormatError with the entry's position and
    // identifier. Other exception types would pass by the handler in loadBackupFile, and the
    // message would lack the file's name.
    entry.value = takeTagged(item);
  } catch (const std::exception& e) {
    bad(where + (entry.id ? " (" + quotedText(*entry.id) + ")" : "") + ": " + e.what());
  }
  return entry;
}

// "[json.exception.parse_error.101] parse error at line 1, column 2: ..." without the tag.
std::string parseFailure(const json::parse_error& e) {
  std::string text = e.what();
  if (text.rfind("[json.exception.", 0) == 0) {
    const auto end = text.find("] ");
    if (end != std::string::npos) text.erase(0, end + 2);
  }
  return "not valid JSON (" + Text::escapeControl(text) + ")";
}

json parseJson(std::string_view bytes) {
  // The parser calls this while it reads, so throwing stops it before the rest of a deeply nested
  // text is built. BackupFormatError is no json::exception and passes both handlers below.
  // Returning true keeps the element just read.
  const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json&) {
    if (depth > kMaxDepth)
      bad("nested deeper than a backup is (" + std::to_string(kMaxDepth) + ")");
    return true;
  };
  try {
    return json::parse(bytes.begin(), bytes.end(), depthLimit);
  } catch (const json::parse_error& e) {
    bad(parseFailure(e));
  } catch (const json::exception&) {
    bad("not a backup file of kvs-scan");
  }
}

}  // namespace

// ---- format
// --------------------------------------------------------------------------------------

json toJson(const Backup& backup) {
  json parameters = json::array();
  for (const auto& entry : backup.parameters) {
    // Both keys are written even without a value, since optionalTextMember refuses a missing one.
    json item{{"id", entry.id ? json(*entry.id) : json(nullptr)},
              {"type", entry.type ? json(*entry.type) : json(nullptr)}};
    if (entry.withheld)
      item["withheld"] = true;
    else
      putTagged(item, entry.value);
    parameters.push_back(std::move(item));
  }
  // nlohmann::json sorts object keys, so the file shows them alphabetically whatever their order
  // here.
  return {{"format", kFormat},
          {"version", kVersion},
          {"dd", backup.dd},
          {"link", linkToJson(backup.link)},
          {"parameters", std::move(parameters)}};
}

// By default dump() throws on invalid UTF-8; the replace handler writes U+FFFD instead. A path
// changed in this way no longer spells the original name when it is read back.
std::string backupText(const Backup& backup) {
  // Values keep their bytes through putTagged; a name that is not UTF-8 (a description file's
  // path) is the one thing left, and it must not cost the backup.
  return toJson(backup).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
}

Backup parseBackup(std::string_view bytes) {
  const json document = parseJson(bytes);
  if (!document.is_object()) bad("not a backup file of kvs-scan (no JSON object)");
  // Format and version are settled before any other member, so a foreign JSON file is reported as
  // such and not by the first key it lacks.
  const auto format = document.find("format");
  if (format == document.end() || *format != kFormat) bad("not a backup file of kvs-scan");
  const auto version = document.find("version");
  // The type test guards the get() calls: a version given as a text would make them throw a json
  // exception instead of BackupFormatError. A number above the int64 maximum turns negative in
  // get() and fails the lower bound.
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

namespace {

std::string readBackupBytes(const fs::path& file) {
  try {
    return Files::readRegularFile(file, kMaxBackupFileBytes).bytes;
  } catch (const Files::ReadError& e) {
    const std::string name = Files::escapedPath(file);
    switch (e.problem()) {
      case Files::ReadError::Problem::NotRegular:
        throw std::runtime_error(
            "The backup file " + name + " is " + e.detail() +
            ", not a backup file; give the file that `kvs-scan backup` wrote.");
      case Files::ReadError::Problem::TooLarge:
        // The size is spelled out in the message and has to follow kMaxBackupFileBytes if that
        // changes.
        throw std::runtime_error("The backup file " + name +
                                 " is larger than 16 MiB: not a backup file of kvs-scan.");
      case Files::ReadError::Problem::Missing:
      case Files::ReadError::Problem::Unreadable:
        break;
    }
    throw std::runtime_error("Cannot read the backup file " + name + ": " + e.detail());
  }
}

// A failure to write the backup to `out`, as the sentence the user reads; a failure of the
// system while writing keeps its own sentence.
[[noreturn]] void refuseTarget(const fs::path& out, const Files::WriteError& e) {
  using Problem = Files::WriteError::Problem;
  // Each reason ends with its own full stop, as nothing is added after it. e.path() can differ
  // from `out`: it names the link or folder that caused the failure.
  std::string why;
  switch (e.problem()) {
    case Problem::NoName:
      why = "give the name of a file.";
      break;
    case Problem::NotRegular:
      why = "it is " + e.detail() + "; give the name of a regular file or a new one.";
      break;
    case Problem::BadLink:
      why = "cannot follow the symbolic link " + Files::escapedPath(e.path()) + " (" + e.detail() +
            ").";
      break;
    case Problem::NoFolder:
      why = "the folder " + Files::escapedPath(e.path()) + " does not exist.";
      break;
    case Problem::NotWritable:
      why = "the folder " + Files::escapedPath(e.path()) + " is not writable (" + e.detail() +
            "); choose another folder.";
      break;
    case Problem::Failed:
      throw std::runtime_error(e.what());
  }
  throw std::runtime_error("Cannot write the backup to " + Files::escapedPath(out) + ": " + why);
}

}  // namespace

Backup loadBackupFile(const fs::path& file) {
  // Reading stays outside the try block because readBackupBytes already words its failures in
  // full. Only content errors get the frame below, such as: is not usable: parameter 3 has no
  // "id".
  const std::string bytes = readBackupBytes(file);
  try {
    return parseBackup(bytes);
  } catch (const BackupFormatError& e) {
    throw std::runtime_error("The backup file " + Files::escapedPath(file) +
                             " is not usable: " + e.what() + ".");
  }
}

BackupTarget::BackupTarget(const fs::path& out) : given_(out) {
  try {
    file_ = Files::atomicTarget(out);
  } catch (const Files::WriteError& e) {
    // refuseTarget does not return, so an object that finishes construction has file_ set.
    refuseTarget(out, e);
  }
}

void BackupTarget::write(const std::string& text) const {
  try {
    // This starts from the name given, not from file_, so the target is resolved anew. A folder
    // that vanished after construction is then refused in the same words as in the constructor.
    Files::writeAtomically(given_, text);
  } catch (const Files::WriteError& e) {
    refuseTarget(given_, e);
  }
}

void writeFileAtomically(const fs::path& file, const std::string& text) {
  BackupTarget(file).write(text);
}

std::optional<std::string> firstDifference(const Backup& backup,
                                           const std::vector<std::optional<std::string>>& current) {
  const auto label = [](const std::optional<std::string>& id) {
    return id ? quotedText(*id) : std::string(kNoIdentifier);
  };
  // The shared length is compared first, so a shift is reported where it begins. Backup A, B, C
  // against A, C names parameter 2; A, B against A, B, C has no differing pair and falls through
  // to the counts. Two missing identifiers are equal, a missing and a present one are not.
  const std::size_t common = std::min(backup.parameters.size(), current.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (backup.parameters[i].id != current[i]) {
      std::ostringstream text;
      text << "parameter " << i + 1 << " is " << label(backup.parameters[i].id)
           << " in the backup but " << label(current[i]) << " in the device description";
      return text.str();
    }
  }
  if (backup.parameters.size() != current.size()) {
    std::ostringstream text;
    text << "the backup holds " << backup.parameters.size()
         << " parameters, the device description " << current.size();
    return text.str();
  }
  return std::nullopt;
}

}  // namespace Work
