/*
 * Decides whether a session decodes registers in the right order by reading one parameter with
 * known limits and testing its value against them, and separately compares the description's file
 * name with the identity text the sensor returns. The first check's result starts as Unchecked, so
 * an early return has only to fill in `why`. message() later builds its sentence from that same
 * result and relies on the fields that belong to each outcome. Both checks need an open line, and
 * the first may change the byte order of the session it is given.
 */
#include "session/ByteOrderCheck.h"

#include <cstdio>
#include <utility>
#include <filesystem>

#include "common/SystemText.h"
#include "discovery/ByteOrder.h"
#include "discovery/SupportFunctions.h"
#include "sensor/ParameterRecipe.h"
#include "sensor/SensorValue.h"
#include "session/Session.h"

namespace Work {

namespace {

std::string orderName(int order) {
  return "byte order " + std::to_string(order) + " (" + Modbus::byteOrderLabel(order) + ")";
}

// Keeps two significant digits, so 1013.25 becomes "1e+03" and 21.4 becomes "21"; the huge or tiny
// numbers that a wrong order yields stay short too.
std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2g", value);
  return text;
}

std::string limitText(double value) {
  return Modbus::toText(Modbus::RegisterValue{value});
}

}  // namespace

ByteOrderCheck checkByteOrder(Session& session, bool orderGiven) {
  ByteOrderCheck check;
  // Taken before useByteOrder below can change it, so the result keeps the order the session
  // started with.
  check.given = session.byteOrder();
  if (!session.hasDescription() || !session.isOpen()) {
    check.why = "the session has no open line and description yet";
    return check;
  }
  const auto reference = SupportFunctions::referenceOf(session.description());
  if (!reference) {
    check.why = "the description has no reference parameter (Float0 with Min and Max)";
    return check;
  }
  check.reference = reference->id;
  check.min = reference->min;
  check.max = reference->max;
  const auto address = ClassDefinition::wholeNumber(
      session.description().getParameterAttributeZandel(reference->id, "ModbusOptions", "Address"));
  if (!address) {
    check.why = "the reference parameter " + reference->id + " has no address";
    return check;
  }
  Modbus::Registers registers;
  // A failed read leaves the outcome Unchecked with its cause in `why`; the exception does not
  // reach the caller.
  try {
    session.sensor().applyLinkSettings();
    registers = session.link().readRegisters(*address, 2);
  } catch (const std::exception& e) {
    check.why = "the reference parameter " + reference->id + " could not be read: " + e.what();
    return check;
  }
  SupportFunctions::OrderFit fit = SupportFunctions::fitInEveryOrder(registers, *reference);
  check.values = std::move(fit.values);
  check.fitting = fit.fitting;
  if (!check.fitting) {
    check.outcome = ByteOrderCheck::Outcome::NoneFits;
  } else if (*check.fitting == check.given) {
    // `fitting` is only the first order that fits, so a mismatch with the session's order proves
    // nothing yet: if orders 1 and 3 both fit and the session uses 3, the next branch still gives
    // Fits. There the range test must come first, because `given` indexes `values`.
    check.outcome = ByteOrderCheck::Outcome::Fits;
  } else if (check.given >= 0 && check.given <= 3 && check.values[check.given] &&
             reference->fits(*check.values[check.given])) {
    check.outcome = ByteOrderCheck::Outcome::Fits;  // a later order that fits too
  } else if (!orderGiven) {
    // The session is changed only where nobody asked for a particular order; an order given
    // explicitly stays in place and is reported as WrongOrder.
    check.outcome = ByteOrderCheck::Outcome::Chosen;
    session.useByteOrder(*check.fitting);
  } else {
    check.outcome = ByteOrderCheck::Outcome::WrongOrder;
  }
  return check;
}

std::string ByteOrderCheck::message() const {
  const auto valueIn = [this](int order) {
    const auto& value = values.at(static_cast<std::size_t>(order));
    return value ? shortNumber(*value) : std::string("no number");
  };
  const std::string limits = limitText(min) + " to " + limitText(max);
  switch (outcome) {
    case Outcome::Fits:
      return "Byte order " + std::to_string(given) + " (" + Modbus::byteOrderLabel(given) +
             ") fits this sensor: " + reference + " reads " + valueIn(given) + ", within " +
             limits + ".";
    case Outcome::Chosen:
      return "Using " + orderName(*fitting) + ", the order that fits this sensor: " + reference +
             " reads " + valueIn(*fitting) + ", within " + limits + ".";
    case Outcome::WrongOrder: {
      std::string text = "Byte order " + std::to_string(given) + " (" +
                         Modbus::byteOrderLabel(given) + ") does not fit this sensor: " +
                         reference + " reads " + valueIn(given) + " there, outside " + limits +
                         "; in " + orderName(*fitting) + " it reads " + valueIn(*fitting) +
                         ". Pass --byteorder " + std::to_string(*fitting) +
                         ", or --sensor FILE from its scan.";
      return text;
    }
    case Outcome::NoneFits: {
      std::string text = "The byte order is not confirmed: " + reference + " lies outside " +
                         limits + " in every byte order (";
      for (int order = 0; order <= 3; ++order)
        text += (order ? ", " : "") + std::to_string(order) + ": " + valueIn(order);
      return text + "). Is the description (--dd) the one of this sensor?";
    }
    // Leaves the switch for the last return, the only sentence that uses `why`.
    case Outcome::Unchecked:
      break;
  }
  return "The byte order was not checked: " + why + ".";
}

// A closed line, a file name without type and version, and a failed read all give no value, just
// as a match does; no value is therefore no proof that the two fit.
std::optional<std::string> descriptionMismatch(Session& session) {
  if (!session.isOpen()) return std::nullopt;
  const std::string name =
      SystemText::utf8FromPath(SystemText::pathFromUtf8(session.settings().dd).filename());
  const auto cut = SupportFunctions::cutTypeAndVersion(name);
  if (!cut) return std::nullopt;
  std::string identity;
  try {
    session.sensor().applyLinkSettings();
    const Modbus::RegisterValue read = session.link().read("string", 101, 14);
    identity = Modbus::toText(SupportFunctions::UseByteOrderOnData(read, session.settings().byteorder));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  const std::string family = SupportFunctions::familyOf(identity);
  // "V15.00" in the identity against "V15.00.00" of the file name.
  std::string version;
  // In "AB V15.00 C" the V is at 3 and the next space at 9, so 6 characters are taken: "V15.00".
  // With no later space the count runs past the end and substr stops at the end of the text.
  if (const auto v = identity.find('V'); v != std::string::npos)
    version = identity.substr(v, identity.find(' ', v) - v);
  const bool familyFits = family == cut->type;
  // A prefix test, since rfind from position 0 can match only there: "V15.00" fits "V15.00.00",
  // "V15.01" does not. An identity without a version sets no condition.
  const bool versionFits = version.empty() || cut->version.rfind(version, 0) == 0;
  if (familyFits && versionFits) return std::nullopt;
  return "The description " + name + " is for " + cut->type + " " + cut->version +
         ", but the sensor reports \"" + identity + "\" (" + family +
         (version.empty() ? std::string() : " " + version) +
         "): its values may be read at the wrong places. Give the description of this sensor "
         "(--dd), or scan again.";
}

}  // namespace Work
