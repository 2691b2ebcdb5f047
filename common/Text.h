#pragma once
// Texts from outside (sensors, device descriptions, files, options) shown to a person.

#include <string>
#include <string_view>

namespace Text {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF).
bool isValidUtf8(std::string_view text);

// `text` made safe to show on a terminal or in a text report: control characters (C0, DEL and
// the C1 range U+0080..U+009F) are written as escapes ("\n", "\r", "\t", "\x1b", "\u009b") and
// each byte that is not part of well-formed UTF-8 as "\xHH". Printable text, backslashes
// included, is returned unchanged, so a line of plain text keeps its exact wording.
std::string escapeControl(std::string_view text);

}  // namespace Text
