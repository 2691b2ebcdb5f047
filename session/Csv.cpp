/*
 * Turns one text into a CSV field: first the apostrophe against formulas, then quotes around the
 * result.
 */
#include "session/Csv.h"

#include "common/Numbers.h"

namespace Work {

std::string csvField(std::string_view text, bool numeric) {
  std::string field(text);
  const bool formula = !field.empty() && std::string_view("=+-@\t\r").find(field[0]) !=
                                             std::string_view::npos;
  // In a numeric column "-5" parses and stays, while "-5+A1" gets the apostrophe.
  if (formula && !(numeric && Numbers::parseDecimal(field))) field.insert(0, 1, '\'');
  if (field.find_first_of(",\"\r\n") == std::string::npos) return field;
  std::string quoted = "\"";
  for (const char c : field) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + '"';
}

}  // namespace Work
