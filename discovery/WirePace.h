#pragma once
// What the wire itself needs for one request of the search: its bytes at the baud rate, then the
// silence of 3.5 characters that ends an RTU frame. A search can go on to the next combination
// no sooner; the sum over a plan is the floor under any search of it.

#include <vector>

#include "discovery/SupportFunctions.h"

namespace SupportFunctions {

// The bytes of the identity read on the wire: slave, function, address, count and CRC.
inline constexpr int kIdentityRequestBytes = 8;
// The silence that ends an RTU frame, in characters.
inline constexpr double kFrameGapCharacters = 3.5;

// Seconds of one character: start bit, 8 data bits, the parity bit unless parity is "N", and
// `stopbits` stop bits.
double characterSeconds(int baudrate, const std::string& parity, int stopbits = 1);

// The identity read's bytes and the frame gap after them, at the combination's baud rate and
// parity with one stop bit.
double wireSeconds(const Combination& combination);

// The sum of wireSeconds over the combinations.
double wireFloorSeconds(const std::vector<Combination>& combinations);

}  // namespace SupportFunctions
