/*
 * Gives a session's link settings their starting values and reads the byte order code from them.
 */
#include "session/SessionSettings.h"

#include <variant>

namespace Work {

LinkSettings::LinkSettings() {
  MBadress = 1;
  comport.clear();
  MBTimeout = 0.3;
}

int byteOrderCode(const LinkSettings& settings) {
  const int* code = std::get_if<int>(&settings.byteorder);
  return code != nullptr ? *code : -1;
}

}  // namespace Work
