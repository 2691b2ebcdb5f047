#pragma once
// The search plan on a line of a given kind (Modbus::Endpoint). A serial port and an RFC 2217
// server take every combination's baud rate and parity, and the plan runs as it is (on the
// server, each combination's settings are sent to it). A transparent server (socket://) and a
// Modbus TCP gateway (modbus-tcp://) run at the framing they were set up with: only addresses
// are searched there, at the one baud rate and parity the plan names, which tell the time-outs
// what the serial side runs at. The network's round trip is added to every time-out by the link.
//
// The fast pace holds where requests reach the line as they are sent: on a serial port, on
// either kind of serial server. A gateway serves one request at a time and answers each itself
// (exception 11 where nobody answered), so the fast pace is refused there.

#include <string>

#include "discovery/SupportFunctions.h"
#include "link/Endpoint.h"

namespace SupportFunctions {

// `plan` on the line at `endpoint`. Where the line's framing is fixed, the plan keeps its first
// baud rate and parity only; `baudratesChosen`, `paritiesChosen`: the plan's baud rates or
// parities are the user's, and more than one of them is then refused. Throws
// std::invalid_argument with the reason and what to do instead.
SearchPlan planForLine(const SearchPlan& plan, const Modbus::Endpoint& endpoint,
                       bool baudratesChosen, bool paritiesChosen);

// The sentence that says which framing a fixed line is searched at ("... taken to run at 19200
// baud, parity E ..."); empty where the endpoint sets the framing itself.
std::string fixedFramingNote(const SearchPlan& plan, const Modbus::Endpoint& endpoint);

}  // namespace SupportFunctions
