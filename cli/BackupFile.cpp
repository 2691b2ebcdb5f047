#include "cli/BackupFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "cli/JsonConvert.h"

namespace Cli {

using nlohmann::json;

namespace {

constexpr const char* kFormat = "kvs-scan backup";
constexpr int kVersion = 1;

json optionalText(const std::optional<std::string>& text) {
  return text ? json(*text) : json(nullptr);
}

std::optional<std::string> optionalTextFrom(const json& value) {
  if (value.is_null()) return std::nullopt;
  return value.get<std::string>();
}

std::string label(const std::optional<std::string>& id) {
  return id ? "\"" + *id + "\"" : "(no identifier)";
}

[[noreturn]] void systemFailure(const std::string& what, const std::filesystem::path& file) {
  throw std::runtime_error(what + " " + file.string() + ": " + std::strerror(errno));
}

}  // namespace

json toJson(const Backup& backup) {
  json parameters = json::array();
  for (const auto& entry : backup.parameters) {
    json item{{"id", optionalText(entry.id)}, {"type", optionalText(entry.type)}};
    putTagged(item, entry.value);
    parameters.push_back(std::move(item));
  }
  return {{"format", kFormat},
          {"version", kVersion},
          {"dd", backup.dd},
          {"link", toJson(backup.link)},
          {"parameters", std::move(parameters)}};
}

Backup loadBackupFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("Cannot open the backup file " + file.string());
  try {
    const json document = json::parse(in);
    if (document.value("format", "") != kFormat)
      throw std::runtime_error("not a kvs-scan backup file");
    if (document.value("version", 0) != kVersion)
      throw std::runtime_error("unsupported backup version");
    Backup backup;
    backup.dd = document.at("dd").get<std::string>();
    backup.link = linkSettingsFromJson(document.at("link"));
    for (const json& item : document.at("parameters")) {
      backup.parameters.push_back(BackupEntry{optionalTextFrom(item.at("id")),
                                              optionalTextFrom(item.at("type")), takeTagged(item)});
    }
    return backup;
  } catch (const std::exception& e) {
    throw std::runtime_error("The backup file " + file.string() + " is not usable: " + e.what());
  }
}

void writeFileAtomically(const std::filesystem::path& file, const std::string& text) {
  const std::filesystem::path folder =
      file.has_parent_path() ? file.parent_path() : std::filesystem::path(".");
  std::string pattern = (folder / ("." + file.filename().string() + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) systemFailure("Cannot create a temporary file in", folder);
  const std::filesystem::path temporary = pattern;
  const auto fail = [&](const std::string& what) {
    const int saved = errno;
    ::close(fd);
    ::unlink(temporary.c_str());
    errno = saved;
    systemFailure(what, temporary);
  };
  for (std::size_t written = 0; written < text.size();) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail("Cannot write");
    }
    written += static_cast<std::size_t>(n);
  }
  // mkstemp makes the file private; a backup is an ordinary document, so the umask decides.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  if (::fchmod(fd, 0666 & ~mask) != 0) fail("Cannot set the permissions of");
  if (::fsync(fd) != 0) fail("Cannot flush");
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    systemFailure("Cannot close", temporary);
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    systemFailure("Cannot replace", file);
  }
  // Make the rename itself durable.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

std::optional<std::string> firstDifference(const Backup& backup,
                                           const std::vector<std::optional<std::string>>& current) {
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

}  // namespace Cli
