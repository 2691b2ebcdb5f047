#pragma once
// The command line's form of one device on a bus: "key=value" pairs separated by commas, e.g.
//   address=3,dd=Engine.RTA05_V2.03.00.xml,byteorder=1,stopbits=2
//   address=9,kind=foreign-exception
// Keys: kind (sensor, foreign-exception, foreign-identity; default sensor), address (required),
// dd, identity, byteorder, stopbits, fault (silent, garbage, bad-crc, other-address),
// exception (a code: a sensor answers every request with it; a foreign device answers it for
// registers it does not have), delay-ms (MS, a list MS,MS,... taken in turn, the last repeating,
// or a range LOW-HIGH drawn at random per answer), vanish-after, ignore-writes (may repeat),
// apply (never, immediately, on-restart), moved-answer (old, new, none), revert-on-restart
// (yes, no). Values
// cannot hold a comma, except the list of delay-ms: address=3,delay-ms=5,120,dd=FILE.

#include <string>

#include "sim/Config.h"

namespace SimProgram {

inline constexpr long kMaxDelayMs = 60'000;
inline constexpr long kMaxVanishAfter = 1'000'000'000;

// `text` as a whole number from `low` to `high`; otherwise throws std::invalid_argument saying
// so ("must be a whole number from 1 to 247, not "x""). The rule of every number option.
long wholeNumberWithin(const std::string& text, long low, long high);

// "never", "immediately", "on-restart"; "old", "new", "none". Throw std::invalid_argument
// naming what the text may be.
Sim::ApplyMode applyMode(const std::string& text);
Sim::MovedAnswer movedAnswer(const std::string& text);

// Throws std::invalid_argument with a message that names the key and what it may be.
Sim::SlaveConfig parseSlaveSpec(const std::string& spec);

// A device description must be a regular file; throws std::invalid_argument naming the file.
void checkDescriptionFile(const std::string& file);

}  // namespace SimProgram
