#include "settings/Settings.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>

#include "common/Files.h"
#include "common/Numbers.h"
#include "common/SystemText.h"
#include "common/Text.h"

namespace Settings {
namespace {

struct KnownLevel {
  const char* level;
  const char* environment;
};
constexpr KnownLevel kLevels[] = {{"Service", "KVS_ACCESS_CODE_SERVICE"},
                                  {"Maintenace", "KVS_ACCESS_CODE_MAINTENACE"}};

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

// A path from the environment; on Windows read as wide characters, so that a profile folder
// with letters outside the ANSI code page keeps its name.
std::optional<std::filesystem::path> environmentPath(const char* name) {
#ifdef _WIN32
  const std::wstring wideName(name, name + std::strlen(name));
  const wchar_t* value = ::_wgetenv(wideName.c_str());
  if (value == nullptr || *value == L'\0') return std::nullopt;
  return std::filesystem::path(value);
#else
  if (auto value = environment(name)) return std::filesystem::path(*value);
  return std::nullopt;
#endif
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool isBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

const KnownLevel* knownLevel(std::string_view name) {
  for (const KnownLevel& known : kLevels) {
    if (equalsIgnoringCase(name, known.level)) return &known;
  }
  return nullptr;
}

// An access code: a whole number of the type the sensor layer hands on.
std::optional<long> accessCodeValue(std::string_view text) {
  const auto value = Numbers::parseWhole(text);
  if (!value || *value < std::numeric_limits<long>::min() ||
      *value > std::numeric_limits<long>::max()) {
    return std::nullopt;
  }
  return static_cast<long>(*value);
}

// A download page is shown in the instructions window and handed to the web browser: it must
// show as it is written.
bool isShowable(std::string_view page) {
  return Text::escapeControl(page) == page;
}

// ---- parsing -------------------------------------------------------------------------------

// Position of the first character of `chars` in `text`, or of a ';' that follows a blank (an
// inline comment), whichever comes first; npos when there is neither.
std::size_t findSeparatorOrComment(std::string_view text, std::string_view chars) {
  bool afterBlank = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (chars.find(text[at]) != std::string_view::npos) return at;
    if (afterBlank && text[at] == ';') return at;
    afterBlank = isBlank(text[at]);
  }
  return std::string_view::npos;
}

enum class Section { None, Links, Access, Other };

Section sectionNamed(std::string_view name) {
  if (equalsIgnoringCase(name, "links")) return Section::Links;
  if (equalsIgnoringCase(name, "access")) return Section::Access;
  return Section::Other;
}

class Parser {
 public:
  explicit Parser(const std::string& nameForMessages)
      : where_(Text::escapeControl(nameForMessages)) {}

  AppSettings parse(std::string_view text) {
    if (text.substr(0, 2) == "\xFF\xFE" || text.substr(0, 2) == "\xFE\xFF") {
      throw SettingsError(where_ + ": UTF-16 text; save the file as UTF-8");
    }
    if (text.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark) {
      text.remove_prefix(kUtf8ByteOrderMark.size());
    }
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      ++line_;
      parseLine(text.substr(0, end));
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return settings_;
  }

 private:
  [[noreturn]] void fail(const std::string& what) const {
    throw SettingsError(where_ + ", line " + std::to_string(line_) + ": " + what);
  }

  void parseLine(std::string_view text) {
    if (text.find('\0') != std::string_view::npos) {
      fail("holds a NUL byte; a settings file is plain text");
    }
    while (!text.empty() && (isBlank(text.back()) || text.back() == '\r')) text.remove_suffix(1);
    const bool indented = !text.empty() && isBlank(text.front());
    const std::string_view content = trimmed(text);
    if (content.empty() || content.front() == ';' || content.front() == '#') return;

    // An indented line after a key line continues that key's value: it is read as a new value
    // of that key (the last one wins), whatever it holds, as INI readers with values over
    // several lines read it. Blank and comment lines in between do not end the key.
    if (indented && previousKeyLine_ != 0) {
      take(previousKey_, valueOf(content));
      return;
    }

    if (content.front() == '[') {
      const std::size_t close = findSeparatorOrComment(content.substr(1), "]");
      if (close == std::string_view::npos || content[1 + close] != ']') {
        fail("a section line needs its closing ']'");
      }
      section_ = sectionNamed(trimmed(content.substr(1, close)));
      previousKeyLine_ = 0;
      return;
    }

    const std::size_t separator = findSeparatorOrComment(content, "=:");
    if (separator == std::string_view::npos || content[separator] == ';') {
      fail("not a section, a key = value line or a comment");
    }
    const std::string_view key = trimmed(content.substr(0, separator));
    previousKeyLine_ = line_;
    previousKey_ = std::string(key);
    take(key, valueOf(content.substr(separator + 1)));
  }

  // A value as written after its separator or on a continuation line: up to an inline comment,
  // blanks around it removed.
  static std::string_view valueOf(std::string_view text) {
    return trimmed(text.substr(0, findSeparatorOrComment(text, "")));
  }

  // Stores the value of a key this program reads; other keys are ignored.
  void take(std::string_view key, std::string_view value) {
    if (section_ == Section::Links) {
      if (equalsIgnoringCase(key, "DriverDownloadPage")) {
        takePage(settings_.DriverDownloadPage, AppSettings{}.DriverDownloadPage,
                 "[links] DriverDownloadPage", value);
      } else if (equalsIgnoringCase(key, "DDDownloadPage")) {
        takePage(settings_.DDDownloadPage, AppSettings{}.DDDownloadPage, "[links] DDDownloadPage",
                 value);
      }
      return;
    }
    if (section_ != Section::Access) return;
    const KnownLevel* level = knownLevel(key);
    if (level == nullptr) return;
    if (value.empty()) {  // a template line left blank: no code for this level
      settings_.AccessCodes.erase(level->level);
      return;
    }
    const auto code = accessCodeValue(value);
    if (!code) fail(std::string("[access] ") + level->level + " is not a whole number");
    settings_.AccessCodes[level->level] = *code;
  }

  void takePage(std::string& page, const std::string& defaultPage, const std::string& setting,
                std::string_view value) {
    if (!isShowable(value)) {
      fail(setting + " holds control characters or bytes that are not UTF-8 text");
    }
    page = value.empty() ? defaultPage : std::string(value);
  }

  const std::string where_;
  AppSettings settings_;
  Section section_ = Section::None;
  std::size_t line_ = 0;
  std::size_t previousKeyLine_ = 0;  // the last key line of the current section, 0 before any
  std::string previousKey_;          // its key
};

// ---- the file -------------------------------------------------------------------------------

// The file's contents, or nothing where there is no file (defaults only).
std::optional<Files::ReadFile> readFile(const std::filesystem::path& file, const std::string& where) {
  try {
    return Files::readRegularFile(file, kMaxSettingsFileBytes);
  } catch (const Files::ReadError& error) {
    switch (error.problem()) {
      case Files::ReadError::Problem::Missing:
        return std::nullopt;
      case Files::ReadError::Problem::NotRegular:
        throw SettingsError(where + ": " + error.detail() +
                            ", not a regular file; give the path of an INI file");
      case Files::ReadError::Problem::TooLarge:
        throw SettingsError(where + ": larger than " +
                            std::to_string(kMaxSettingsFileBytes / (1024 * 1024)) +
                            " MiB; a settings file holds a few short lines");
      case Files::ReadError::Problem::Unreadable:
        break;
    }
    throw SettingsError(where + ": cannot be read (" + error.detail() + ")");
  }
}

void applyEnvironment(AppSettings& settings) {
  const auto page = [](const char* variable, std::string& target) {
    const auto value = environment(variable);
    if (!value) return;
    if (!isShowable(*value)) {
      throw SettingsError(std::string("environment variable ") + variable +
                          " holds control characters or bytes that are not UTF-8 text");
    }
    target = *value;
  };
  page("KVS_DRIVER_DOWNLOAD_PAGE", settings.DriverDownloadPage);
  page("KVS_DD_DOWNLOAD_PAGE", settings.DDDownloadPage);
  for (const KnownLevel& known : kLevels) {
    const auto text = environment(known.environment);
    if (!text) continue;
    const auto code = accessCodeValue(*text);
    if (!code) {
      throw SettingsError(std::string("environment variable ") + known.environment +
                          " is not a whole number");
    }
    settings.AccessCodes[known.level] = *code;
    settings.ExposedAccessCodes.erase(known.level);
  }
}

std::string shownPath(const std::filesystem::path& file) {
  return Text::escapeControl(SystemText::utf8FromPath(file));
}

}  // namespace

std::filesystem::path settingsFilePath() {
  if (auto explicitFile = environmentPath("KVS_SCANNER_SETTINGS")) return *explicitFile;
  const std::filesystem::path relative = std::filesystem::path("kvs-scanner") / "settings.ini";
  if (auto config = environmentPath("XDG_CONFIG_HOME")) return *config / relative;
#ifdef _WIN32
  if (auto appData = environmentPath("APPDATA")) return *appData / relative;
#endif
  if (auto home = environmentPath("HOME")) return *home / ".config" / relative;
  return std::filesystem::path(".config") / relative;
}

AppSettings parseText(std::string_view text, const std::string& nameForMessages) {
  return Parser(nameForMessages).parse(text);
}

AppSettings load() {
  return loadFrom(settingsFilePath());
}

AppSettings loadFrom(const std::filesystem::path& file) {
  const std::string where = "settings file " + shownPath(file);
  AppSettings settings;
  if (const auto contents = readFile(file, where)) {
    settings = parseText(contents->bytes, where);
    if (contents->readableByOthers) {
      for (const auto& entry : settings.AccessCodes) {
        settings.ExposedAccessCodes.insert(entry.first);
      }
    }
  }
  applyEnvironment(settings);
  return settings;
}

long accessCode(const std::string& level) {
  const AppSettings settings = load();
  const std::string shownLevel = Text::escapeControl(level);
  const auto found = settings.AccessCodes.find(level);
  if (found == settings.AccessCodes.end()) {
    throw SettingsError("No access code configured for the \"" + shownLevel + "\" level: set " +
                        accessCodeSettingHint(level));
  }
  // As with other password files: a secret that other users can read is refused, not used.
  if (settings.ExposedAccessCodes.count(level) != 0) {
    throw SettingsError("The access code of the \"" + shownLevel + "\" level is refused because " +
                        exposedAccessCodeAdvice(level));
  }
  return found->second;
}

std::string accessCodeSettingHint(const std::string& level) {
  const KnownLevel* known = knownLevel(level);
  std::string hint = "\"" + (known ? std::string(known->level) : Text::escapeControl(level)) +
                     " = <code>\" in the [access] section of " + shownPath(settingsFilePath());
  if (known) hint += ", or the environment variable " + std::string(known->environment);
  return hint;
}

std::string exposedAccessCodeAdvice(const std::string& level) {
  const std::string file = shownPath(settingsFilePath());
  std::string advice = file +
                       " can be read by other users: restrict the file to its owner (chmod 600 \"" +
                       file + "\")";
  if (const KnownLevel* known = knownLevel(level)) {
    advice += ", or set the environment variable " + std::string(known->environment) + " instead";
  }
  return advice;
}

}  // namespace Settings
