#pragma once
// The operating system's texts and paths as this program's UTF-8 strings.
//
// Every text inside the program is UTF-8. On Windows the system speaks UTF-16: a path or a port
// name goes to the system's wide-character functions, and what comes back (registry values,
// device names, error messages) is turned into UTF-8 here. Elsewhere the bytes pass unchanged.

#include <filesystem>
#include <string>
#include <string_view>

namespace SystemText {

// The system's sentence for an error number: strerror(errno) on POSIX systems; on Windows the
// text of a GetLastError() code, without its closing full stop and line break ("The system
// cannot find the file specified"), or "error N" when the system has none.
std::string errorText(int error);

// A path from UTF-8 text, and back. On Windows std::filesystem::path(std::string) reads the
// bytes in the ANSI code page, which garbles every letter outside it.
std::filesystem::path pathFromUtf8(std::string_view utf8);
std::string utf8FromPath(const std::filesystem::path& path);

#ifdef _WIN32
// UTF-8 to UTF-16 and back; bytes that are not UTF-8 become U+FFFD.
std::wstring toWide(std::string_view utf8);
std::string fromWide(std::wstring_view wide);

// True for the names that Windows maps to a device in every folder ("NUL", "con.txt", "COM3",
// "LPT1.ini", "CONIN$") and for paths in the device namespace ("\\.\COM3", "\\.\pipe\x"): such a
// path is refused by its name, before anything is opened.
bool isDeviceName(const std::filesystem::path& path);

// `path` in the form that lifts the 260-character limit of the system's file functions
// ("\\?\C:\..." or "\\?\UNC\server\share\..."), when it is that long; shorter paths unchanged.
std::filesystem::path longPathForm(const std::filesystem::path& path);
#endif

}  // namespace SystemText
