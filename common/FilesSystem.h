#pragma once
// What the two system sources of the file layer (FilesPosix.cpp, FilesWindows.cpp) share.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace Files::detail {

// Reads to the end through `readSome` (bytes read into the buffer given, 0 at the end; it throws
// on failure), starting from a buffer of `sizeGuess` bytes, and refuses with
// ReadError(TooLarge) what grows beyond `maxBytes`.
std::string readBounded(std::uintmax_t sizeGuess, std::uintmax_t maxBytes,
                        const std::function<std::size_t(char*, std::size_t)>& readSome,
                        const std::filesystem::path& file);

// Writes all of `bytes` through `writeSome` (bytes written, at most the size given; it throws or
// reports failure itself).
void writeAll(std::string_view bytes,
              const std::function<std::size_t(const char*, std::size_t)>& writeSome);

// The folder a file of that name is created in.
std::filesystem::path folderOf(const std::filesystem::path& file);

// "Cannot `step` NAME: `why`", the sentence of a WriteError(Failed).
[[noreturn]] void failWrite(const std::string& step, const std::filesystem::path& path,
                            const std::string& why);

}  // namespace Files::detail
