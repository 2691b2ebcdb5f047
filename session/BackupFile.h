#pragma once
// The backup file of `kvs-scan backup`: JSON with the description file, the link settings and,
// for each identifier in the description's order, its data type and value (kind kept).
//
//   {"format": "kvs-scan backup", "version": 2, "dd": "...", "link": {...},
//    "parameters": [{"id": "...", "type": "float", "kind": "float", "value": 0.13}, ...]}
//
// Version 2 adds to version 1 (which is still read):
// - a text that is not UTF-8 keeps its exact bytes in "bytes" (hexadecimal), with its escaped
//   form ("Temp \xb0C") in "value" for a person reading the file;
// - the parameters through which access codes are written hold no value:
//   {"id": "Access Code", "type": "uint32", "withheld": true}. Such a parameter's value in a
//   version 1 file is dropped on reading.
// A version 1 reader refuses version 2 files rather than restore the escaped form of a text.

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "session/SessionSettings.h"
#include <nlohmann/json.hpp>

#include "link/RegisterValue.h"

namespace Work {

struct BackupEntry {
  std::optional<std::string> id;    // no value: a parameter without an identifier
  std::optional<std::string> type;  // no value: one plain register
  Modbus::RegisterValue value;      // meaningless where `withheld`
  bool withheld = false;            // an access-code parameter: no value kept, never restored
};

struct Backup {
  std::string dd;
  LinkSettings link;
  std::vector<BackupEntry> parameters;
};

// Far beyond any backup (the full NPX description makes about 60 KB), as for description files.
inline constexpr std::size_t kMaxBackupFileBytes = std::size_t{16} << 20;

// What is wrong with a backup file's content, as the end of a sentence.
class BackupFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

nlohmann::json toJson(const Backup& backup);
// The text of the file: never fails on a sensor's bytes.
std::string backupText(const Backup& backup);

// A backup from the bytes of a file, with no file system involved. Link settings must pass the
// link options' rules; every value must have the form its kind gives. Throws BackupFormatError.
Backup parseBackup(std::string_view bytes);

// Reads and parses a backup file: a regular file (a FIFO or a device is refused without
// waiting on it) of at most kMaxBackupFileBytes. Throws std::runtime_error naming the file,
// what is wrong and what to do.
Backup loadBackupFile(const std::filesystem::path& file);

// Where `kvs-scan backup --out NAME` writes (Files::atomicTarget), checked before the sensor is
// read.
class BackupTarget {
 public:
  // Throws std::runtime_error with a sentence naming the cause and what to do.
  explicit BackupTarget(const std::filesystem::path& out);

  // The name given, and the file that will be replaced or created.
  const std::filesystem::path& given() const { return given_; }
  const std::filesystem::path& file() const { return file_; }

  // Files::writeAtomically, checked again. Throws std::runtime_error.
  void write(const std::string& text) const;

 private:
  std::filesystem::path given_;
  std::filesystem::path file_;
};

// Writes `text` to `file` as BackupTarget does (the checks included).
void writeFileAtomically(const std::filesystem::path& file, const std::string& text);

// The first place where the backup's identifiers differ from `current`, as a sentence; empty
// when they are the same identifiers in the same order.
std::optional<std::string> firstDifference(const Backup& backup,
                                           const std::vector<std::optional<std::string>>& current);

}  // namespace Work
