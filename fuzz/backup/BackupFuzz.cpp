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

#include "cli/BackupFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Cli::Backup backup;
  try {
    backup = Cli::parseBackup(bytes);
  } catch (const Cli::BackupFormatError&) {
    return 0;
  }
  const std::string text = Cli::backupText(backup);
  if (!nlohmann::json::accept(text)) std::abort();
  try {
    if (Cli::backupText(Cli::parseBackup(text)) != text) std::abort();
  } catch (const Cli::BackupFormatError&) {
    std::abort();
  }
  return 0;
}
