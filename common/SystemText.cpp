/*
 * Carries texts, paths and error messages between the system's form and UTF-8. On Windows, toWide
 * and fromWide do the converting and the path and error functions go through them; two further
 * functions there judge and reshape path names before they reach the system. The other branch
 * hands bytes over as they are. No function keeps state between calls.
 */
#include "common/SystemText.h"

#ifdef _WIN32
#include <windows.h>

#include <cwctype>
#include <memory>
#else
#include <cstring>
#endif

namespace SystemText {

#ifdef _WIN32

std::wstring toWide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  // The first call has no output buffer and only measures; the second fills a string of that
  // length. As the size is passed explicitly, the view needs no terminating null and none is
  // counted in the result.
  const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  if (length <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string fromWide(std::wstring_view wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  // Measured, then filled, as in toWide. The last two arguments have to be null for CP_UTF8, or
  // the call fails.
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr, 0, nullptr, nullptr);
  if (length <= 0) return {};
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, utf8.data(), length, nullptr, nullptr);
  return utf8;
}

std::string errorText(int error) {
  struct LocalFreer {
    void operator()(wchar_t* text) const noexcept { ::LocalFree(text); }
  };
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address through this
  // argument, hence the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as
  // %1 alone, since no values for them are passed.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  // Owned at once, so every return below frees it with LocalFree; `text` is only a view into it
  // and must not outlive it.
  const std::unique_ptr<wchar_t, LocalFreer> owned(buffer);
  std::wstring_view text(buffer != nullptr ? buffer : L"", length);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' ||
                           text.back() == L'.'))
    text.remove_suffix(1);
  if (text.empty()) return "error " + std::to_string(error);
  return fromWide(text);
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(toWide(utf8));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  return fromWide(path.native());
}

bool isDeviceName(const std::filesystem::path& path) {
  const std::wstring& text = path.native();
  if (text.rfind(L"\\\\.\\", 0) == 0 || text.rfind(L"//./", 0) == 0) return true;
  std::wstring stem = path.filename().native();
  // Extensions and anything after a colon do not stop a name from being a device: "nul .txt" is
  // cut to "nul ", loses its blank and is compared as "NUL". Whole stems are compared, so
  // "CONSOLE" and "COM10" are ordinary names.
  stem = stem.substr(0, stem.find_first_of(L".:"));
  while (!stem.empty() && stem.back() == L' ') stem.pop_back();
  for (wchar_t& c : stem) c = static_cast<wchar_t>(std::towupper(c));
  for (const wchar_t* name : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
    if (stem == name) return true;
  }
  // COM0 to COM9 and LPT0 to LPT9, also with the superscript digits Windows takes for them.
  return stem.size() == 4 && (stem.rfind(L"COM", 0) == 0 || stem.rfind(L"LPT", 0) == 0) &&
         ((stem[3] >= L'0' && stem[3] <= L'9') || stem[3] == L'\u00B9' || stem[3] == L'\u00B2' ||
          stem[3] == L'\u00B3');
}

std::filesystem::path longPathForm(const std::filesystem::path& path) {
  // Folders must leave room for an 8.3 name below them: 248 is the limit that holds for both.
  constexpr std::size_t kShortPathLimit = 248;
  const std::wstring& given = path.native();
  if (given.size() < kShortPathLimit) return path;
  const auto isSeparator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  const bool twoSeparators = given.size() > 2 && isSeparator(given[0]) && isSeparator(given[1]);
  // Already in a namespace of its own ("\\?\", "\\.\"): as it is.
  if (twoSeparators && (given[2] == L'?' || given[2] == L'.') && given.size() > 3 &&
      isSeparator(given[3]))
    return path;
  std::wstring full;
  if (twoSeparators) {
    full = given;  // "\\server\share\...", absolute already
  } else {
    std::error_code error;
    // Behind the "\\?\" prefix the system no longer resolves relative paths, "." or "..", so that
    // is done here, before the prefix goes on.
    full = std::filesystem::absolute(path, error).lexically_normal().native();
    if (error) return path;
  }
  // A forward slash is not taken as a separator behind the prefix either.
  for (wchar_t& c : full)
    if (c == L'/') c = L'\\';
  // substr(2) drops the two leading separators: "\\server\share\x" becomes
  // "\\?\UNC\server\share\x".
  if (twoSeparators) return std::filesystem::path(L"\\\\?\\UNC\\" + full.substr(2));
  return std::filesystem::path(L"\\\\?\\" + full);
}

#else

std::string errorText(int error) {
  // Copied into a string at once, as a later strerror call may overwrite the text it points to.
  return std::strerror(error);
}

std::filesystem::path pathFromUtf8(std::string_view utf8) {
  return std::filesystem::path(std::string(utf8));
}

std::string utf8FromPath(const std::filesystem::path& path) {
  return path.native();
}

#endif

}  // namespace SystemText
