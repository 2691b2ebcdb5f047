// Fuzz target: the backup reader fed arbitrary bytes, as a damaged or hostile backup file holds
// them. No file system: the bytes go straight to the parser.
//
// Checked on every run: the reader either refuses the bytes with a BackupFormatError (any other
// failure is a finding) or gives a backup whose file text, read again, gives the same file text;
// and that text is valid JSON.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "session/BackupFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Work::Backup backup;
  try {
    backup = Work::parseBackup(bytes);
  } catch (const Work::BackupFormatError&) {
    return 0;
  }
  const std::string text = Work::backupText(backup);
  if (!nlohmann::json::accept(text)) std::abort();
  try {
    if (Work::backupText(Work::parseBackup(text)) != text) std::abort();
  } catch (const Work::BackupFormatError&) {
    std::abort();
  }
  return 0;
}
