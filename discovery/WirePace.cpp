/*
 * Builds the time on the wire from one character up to a whole plan; an empty plan takes 0
 * seconds.
 */
#include "discovery/WirePace.h"

namespace SupportFunctions {

double characterSeconds(int baudrate, const std::string& parity, int stopbits) {
  const int bits = 1 + 8 + (parity == "N" ? 0 : 1) + stopbits;
  return bits / static_cast<double>(baudrate);
}

double wireSeconds(const Combination& combination) {
  // At 19200 baud with parity "E", 11.5 characters of 11 bits take about 6.6 ms.
  return (kIdentityRequestBytes + kFrameGapCharacters) *
         characterSeconds(combination.baudrate, combination.parity);
}

double wireFloorSeconds(const std::vector<Combination>& combinations) {
  double sum = 0.0;
  for (const Combination& combination : combinations) sum += wireSeconds(combination);
  return sum;
}

}  // namespace SupportFunctions
