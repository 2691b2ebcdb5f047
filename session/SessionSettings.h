#pragma once
// The settings of a session with a known sensor: the link's, with the defaults of a person's
// tools (no port, address 1, a response time-out of 300 ms), and the description file.

#include <string>

#include "link/Link.h"

namespace Work {

struct LinkSettings : Modbus::LinkSettings {
  LinkSettings();
  std::string dd;  // device description file
};

// The byte order code of settings that options or a file gave (always a number), -1 for the
// marker text.
int byteOrderCode(const LinkSettings& settings);

}  // namespace Work
