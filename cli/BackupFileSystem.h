#pragma once
// The system's side of backup files, one source per system (BackupFilePosix.cpp,
// BackupFileWindows.cpp): reading a file and, through BackupTarget, writing one.

#include <filesystem>
#include <string>

namespace Cli::detail {

// The bytes of a backup file: a regular file of at most kMaxBackupFileBytes. Throws
// std::runtime_error naming the file, what is wrong and what to do.
std::string readBackupBytes(const std::filesystem::path& file);

// Makes `file` readable and writable by the user this process runs as only (mode 0600, or an
// access list with that one user); false where the system refused.
bool makeOwnerOnly(const std::filesystem::path& file);

}  // namespace Cli::detail
