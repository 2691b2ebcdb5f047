#pragma once
// The session's check that values are read in the byte order the sensor uses: one read of the
// reference parameter (Float0, whose value lies within its Min and Max only in the sensor's
// order), decoded in each of the four orders, before the first value is shown or written. And
// whether the description fits the identity the sensor reports.

#include <optional>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"

namespace Work {

class Session;

struct ByteOrderCheck {
  enum class Outcome {
    Fits,       // the session's order fits
    Chosen,     // no order was given: the session now uses the first order that fits
    WrongOrder, // the order given does not fit, another does: nothing may be shown or written
    NoneFits,   // no order fits: writes are refused, reads shown under a warning
    Unchecked,  // the description has no reference parameter, or its read failed
  };
  Outcome outcome = Outcome::Unchecked;
  std::string reference;          // the reference parameter's identifier
  double min = 0, max = 0;        // its limits
  int given = -1;                 // the order the session had
  std::optional<int> fitting;     // the first order in which it lies within its limits
  std::vector<std::optional<double>> values;  // its value in orders 0 to 3
  std::string why;                // Unchecked: why (plain)

  // The sentence for a person: what does not fit and what to do (WrongOrder, NoneFits), the order
  // used (Chosen, Fits), or why nothing was checked.
  std::string message() const;
  // True where values may be written.
  bool writable() const { return outcome == Outcome::Fits || outcome == Outcome::Chosen ||
                                 outcome == Outcome::Unchecked; }
};

// Runs the check on the session (after openLine). `orderGiven`: the order came from the options,
// a sensor file or a backup; otherwise an order that fits replaces the default. Sends one
// request.
ByteOrderCheck checkByteOrder(Session& session, bool orderGiven);

// Reads the identity text the sensor reports (one request) and says, where the description's
// family or version does not match it, which ones (plain); no value where they match or the
// identity cannot be read.
std::optional<std::string> descriptionMismatch(Session& session);

}  // namespace Work
