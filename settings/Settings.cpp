#include "settings/Settings.h"

#include <ini.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string_view>

namespace Settings {
namespace {

struct KnownLevel {
  const char* level;
  const char* environment;
};
constexpr KnownLevel kLevels[] = {{"Service", "KVS_ACCESS_CODE_SERVICE"},
                                  {"Maintenace", "KVS_ACCESS_CODE_MAINTENACE"}};

std::optional<std::string> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0') return std::nullopt;
  return std::string(value);
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<long> wholeNumber(std::string_view text) {
  text = trimmed(text);
  // from_chars takes a '-' but no '+'; a sign is allowed once.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

const KnownLevel* knownLevel(std::string_view name) {
  for (const KnownLevel& known : kLevels) {
    if (equalsIgnoringCase(name, known.level)) return &known;
  }
  return nullptr;
}

// ---- parsing with inih ----------------------------------------------------------------------

// inih reports errors by line but gives the handler no line number in this build: the reader
// counts the lines it hands over, so the handler knows which line it is looking at.
struct ParseState {
  std::FILE* file = nullptr;
  int line = 0;
  bool atLineStart = true;
  AppSettings settings;
  int badLine = 0;
  std::string badKey;
};

char* readLine(char* buffer, int size, void* stream) {
  auto* state = static_cast<ParseState*>(stream);
  if (state->atLineStart) ++state->line;
  char* result = std::fgets(buffer, size, state->file);
  if (result != nullptr) state->atLineStart = std::strchr(result, '\n') != nullptr;
  return result;
}

int onValue(void* user, const char* section, const char* name, const char* value) {
  auto* state = static_cast<ParseState*>(user);
  if (equalsIgnoringCase(section, "links")) {
    if (equalsIgnoringCase(name, "DriverDownloadPage")) state->settings.DriverDownloadPage = value;
    if (equalsIgnoringCase(name, "DDDownloadPage")) state->settings.DDDownloadPage = value;
    return 1;
  }
  if (!equalsIgnoringCase(section, "access")) return 1;
  const KnownLevel* level = knownLevel(name);
  if (level == nullptr) return 1;
  if (trimmed(value).empty()) {  // a template line left blank: no code for this level
    state->settings.AccessCodes.erase(level->level);
    return 1;
  }
  if (const auto code = wholeNumber(value)) {
    state->settings.AccessCodes[level->level] = *code;
    return 1;
  }
  if (state->badLine == 0) {
    state->badLine = state->line;
    state->badKey = std::string("[access] ") + level->level;
  }
  return 0;
}

bool readableByOthers(const std::filesystem::path& file) {
#ifdef _WIN32
  (void)file;
  return false;  // access is governed by the user profile's ACLs
#else
  using std::filesystem::perms;
  std::error_code error;
  const perms mode = std::filesystem::status(file, error).permissions();
  return !error && (mode & (perms::group_read | perms::others_read)) != perms::none;
#endif
}

AppSettings parseFile(const std::filesystem::path& file) {
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return AppSettings{};
  const std::string where = "settings file " + file.string();
  if (!std::filesystem::is_regular_file(file, error)) throw SettingsError(where + ": not a file");
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> handle(std::fopen(file.c_str(), "r"),
                                                         &std::fclose);
  if (!handle) throw SettingsError(where + ": cannot be read");
  ParseState state;
  state.file = handle.get();
  const int result = ini_parse_stream(&readLine, &state, &onValue, &state);
  if (result < 0) throw SettingsError(where + ": cannot be read");
  if (result > 0) {
    if (result == state.badLine) {
      throw SettingsError(where + ", line " + std::to_string(result) + ": " + state.badKey +
                          " is not a whole number");
    }
    throw SettingsError(where + ", line " + std::to_string(result) +
                        ": not a section, a key = value line or a comment");
  }
  if (readableByOthers(file)) {
    for (const auto& entry : state.settings.AccessCodes) {
      state.settings.ExposedAccessCodes.insert(entry.first);
    }
  }
  return state.settings;
}

void applyEnvironment(AppSettings& settings) {
  if (auto page = environment("KVS_DRIVER_DOWNLOAD_PAGE")) settings.DriverDownloadPage = *page;
  if (auto page = environment("KVS_DD_DOWNLOAD_PAGE")) settings.DDDownloadPage = *page;
  for (const KnownLevel& known : kLevels) {
    const auto text = environment(known.environment);
    if (!text) continue;
    const auto code = wholeNumber(*text);
    if (!code) {
      throw SettingsError(std::string("environment variable ") + known.environment +
                          " is not a whole number");
    }
    settings.AccessCodes[known.level] = *code;
    settings.ExposedAccessCodes.erase(known.level);
  }
}

}  // namespace

std::filesystem::path settingsFilePath() {
  if (auto explicitFile = environment("KVS_SCANNER_SETTINGS")) return *explicitFile;
  const std::filesystem::path relative = std::filesystem::path("kvs-scanner") / "settings.ini";
  if (auto config = environment("XDG_CONFIG_HOME"))
    return std::filesystem::path(*config) / relative;
#ifdef _WIN32
  if (auto appData = environment("APPDATA")) return std::filesystem::path(*appData) / relative;
#endif
  if (auto home = environment("HOME")) {
    return std::filesystem::path(*home) / ".config" / relative;
  }
  return std::filesystem::path(".config") / relative;
}

AppSettings load() {
  return loadFrom(settingsFilePath());
}

AppSettings loadFrom(const std::filesystem::path& file) {
  AppSettings settings = parseFile(file);
  applyEnvironment(settings);
  return settings;
}

std::string accessCodeSettingHint(const std::string& level) {
  const KnownLevel* known = knownLevel(level);
  std::string hint = "\"" + (known ? std::string(known->level) : level) +
                     " = <code>\" in the [access] section of " + settingsFilePath().string();
  if (known) hint += ", or the environment variable " + std::string(known->environment);
  return hint;
}

std::string exposedAccessCodeAdvice(const std::string& level) {
  const std::string file = settingsFilePath().string();
  std::string advice = file +
                       " can be read by other users: restrict the file to its owner (chmod 600 \"" +
                       file + "\")";
  if (const KnownLevel* known = knownLevel(level)) {
    advice += ", or set the environment variable " + std::string(known->environment) + " instead";
  }
  return advice;
}

}  // namespace Settings
