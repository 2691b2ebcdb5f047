#pragma once
// The byte-order reference: the parameter whose value tells in which byte order a sensor sends
// its 32-bit values, and the test of a value against its limits. The detection of a scan, the
// working session's check and the move all pick it and test it by these rules.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dd/XMLReadDD.h"
#include "link/Link.h"

namespace SupportFunctions {

// True where `value` lies within [min, max], both included. NaN never does.
bool withinLimits(double value, double min, double max);

// One limit ("Min" or "Max") of the Properties of parameter `id`, as a number; or, as a text
// for a diagnostic line, what is wrong: `no parameter "Float0"`, `parameter "Float0" has no Min`,
// `Min "abc" of "Float0" is not a number`. NaN is refused too: no value ever lies within it.
// Throws where the description cannot be read.
std::variant<double, std::string> referenceLimit(const XMLReadDD::Description& dd,
                                                 const std::string& id, const char* attribute);

// The reference parameter and its limits.
struct ByteOrderReference {
  std::string id;
  double min = 0, max = 0;
  bool fits(double value) const { return withinLimits(value, min, max); }
};

// The reference of a description: the Float0 that the detection reads for the family and
// firmware its file name names (detectionIdentifiers), then the NPX and the RTA catalogue's
// Float0, for a file named otherwise; the first of them that is a "float" with numeric Min and
// Max. None where there is no such parameter, or the description cannot be read.
std::optional<ByteOrderReference> referenceOf(const XMLReadDD::Description& dd);

// The reference's two registers decoded as a float in each byte order 0 to 3 (no value where
// the decoding gives no number), and the first order whose value fits the limits.
struct OrderFit {
  std::vector<std::optional<double>> values;
  std::optional<int> fitting;
};
OrderFit fitInEveryOrder(const Modbus::Registers& registers, const ByteOrderReference& reference);

}  // namespace SupportFunctions
