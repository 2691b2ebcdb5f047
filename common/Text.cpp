/*
 * Walks text one UTF-8 sequence at a time, either to check it or to make it printable. Both public
 * functions advance by the length the shared decoder returns and take 0 as malformed: the check
 * stops there, while the escaping writes that single byte as hex and goes on.
 */
#include "common/Text.h"

#include <cstdint>
#include <cstdio>

namespace Text {
namespace {

// Length of the well-formed UTF-8 sequence at `at`, and its code point; 0 when the bytes there
// are not one.
std::size_t sequenceAt(std::string_view text, std::size_t at, std::uint32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  std::uint32_t lowest = 0;
  // C0 and C1 could only start overlong forms, and F5 upwards only values above U+10FFFF, so
  // neither range is taken as a lead byte; nor is a stray continuation byte.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    lowest = 0x80;
    codePoint = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    lowest = 0x800;
    codePoint = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    lowest = 0x10000;
    codePoint = lead & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned char next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    codePoint = codePoint << 6 | (next & 0x3Fu);
  }
  // The lead byte alone does not rule out overlong forms: E0 80 AF decodes to 0x2F, below the
  // 0x800 where three-byte sequences begin, and is refused here.
  if (codePoint < lowest || codePoint > 0x10FFFF) return 0;
  if (codePoint >= 0xD800 && codePoint <= 0xDFFF) return 0;
  return length;
}

void appendHex(std::string& out, const char* format, unsigned value) {
  char escaped[12];
  std::snprintf(escaped, sizeof escaped, format, value);
  out += escaped;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = sequenceAt(text, at, codePoint);
    if (length == 0) return false;
    at += length;
  }
  return true;
}

std::string escapeControl(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::uint32_t codePoint = 0;
    const std::size_t length = sequenceAt(text, at, codePoint);
    if (length == 0) {
      appendHex(out, "\\x%02x", static_cast<unsigned char>(text[at]));
      // Only one byte is skipped, so a valid character right after a broken lead byte is still
      // decoded and shown.
      ++at;
      continue;
    }
    if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint < 0x20 || codePoint == 0x7F) {
      appendHex(out, "\\x%02x", codePoint);
    } else if (codePoint >= 0x80 && codePoint <= 0x9F) {
      appendHex(out, "\\u%04x", codePoint);
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace Text
