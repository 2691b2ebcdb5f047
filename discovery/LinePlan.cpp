/*
 * Fits a search plan to the kind of line it will run on and words the note about the framing
 * assumed there. fixedFramingNote() names the first baud rate and parity, which are the ones
 * planForLine() keeps.
 */
#include "discovery/LinePlan.h"

#include <stdexcept>

namespace SupportFunctions {

SearchPlan planForLine(const SearchPlan& plan, const Modbus::Endpoint& endpoint,
                       bool baudratesChosen, bool paritiesChosen) {
  const std::string name = endpoint.shownName();
  // Checked before the framing, so a fast plan is refused on a gateway even where one baud rate
  // and one parity were given.
  if (plan.pace == SearchPace::Fast && endpoint.kind() == Modbus::LineKind::ModbusTcp) {
    throw std::invalid_argument(
        name + ": --pace fast cannot search through a Modbus TCP gateway, which serves one "
               "request at a time and answers each itself; use --pace spec");
  }
  if (endpoint.canSetFraming()) return plan;
  // Only lists the user chose are refused; longer default lists are cut to their first entry
  // below.
  if ((baudratesChosen && plan.baudSteps.size() > 1) ||
      (paritiesChosen && plan.parities.size() > 1)) {
    throw std::invalid_argument(
        name + ": the " + endpoint.noun() +
        " runs at the framing it was set up with, so only addresses are searched; give the one "
        "baud rate and parity its serial side runs at (e.g. --baud 19200 --parity E)" +
        (endpoint.kind() == Modbus::LineKind::Socket
             ? ", or name a server that takes them as rfc2217://HOST:PORT"
             : ""));
  }
  SearchPlan fixed = plan;
  fixed.baudSteps.resize(1);
  fixed.parities.resize(1);
  return fixed;
}

std::string fixedFramingNote(const SearchPlan& plan, const Modbus::Endpoint& endpoint) {
  // front() on an empty list is undefined, so such a plan gets no note.
  if (endpoint.canSetFraming() || plan.baudSteps.empty() || plan.parities.empty()) return {};
  return endpoint.shownName() + ": the " + endpoint.noun() + "'s serial side is taken to run at " +
         std::to_string(plan.baudSteps.front().baudrate) + " baud, parity " +
         plan.parities.front() +
         "; only addresses are searched (--baud and --parity name the framing it runs at)";
}

}  // namespace SupportFunctions
