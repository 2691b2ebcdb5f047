#pragma once
// The backup file of `kvs-scan backup`: JSON with the description file, the link settings and,
// for each identifier in the description's order, its data type and value (kind kept).
//
//   {"format": "kvs-scan backup", "version": 1, "dd": "...", "link": {...},
//    "parameters": [{"id": "...", "type": "float", "kind": "float", "value": 0.13}, ...]}

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "cli/LinkOptions.h"
#include "link/RegisterValue.h"

namespace Cli {

struct BackupEntry {
  std::optional<std::string> id;    // no value: a parameter without an identifier
  std::optional<std::string> type;  // no value: one plain register
  Modbus::RegisterValue value;
};

struct Backup {
  std::string dd;
  LinkSettings link;
  std::vector<BackupEntry> parameters;
};

nlohmann::json toJson(const Backup& backup);
// Throws std::runtime_error naming what is wrong with the file.
Backup loadBackupFile(const std::filesystem::path& file);

// Writes `text` so that `file` is either the complete new text or left as it was: a temporary
// file in the same folder, flushed to disk, then renamed over `file`. Throws std::runtime_error.
void writeFileAtomically(const std::filesystem::path& file, const std::string& text);

// The first place where the backup's identifiers differ from `current`, as a sentence; empty
// when they are the same identifiers in the same order.
std::optional<std::string> firstDifference(const Backup& backup,
                                           const std::vector<std::optional<std::string>>& current);

}  // namespace Cli
