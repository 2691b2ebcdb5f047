/*
 * Changes a sensor's address and line settings over the same line those settings govern.
 * planMove() sends nothing: it refuses what the description cannot express or the search could not
 * find again, and cuts the rest into steps of one parameter each. runMove() hands the plan to a
 * Mover, which records the serial number, writes step by step and looks after each write where the
 * sensor answers. The first write shows whether settings apply at once or on restart, and so where
 * later writes are sent. A sensor that is not where it should be is looked for by its serial
 * number.
 */
#include "discovery/Move.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <cmath>
#include <filesystem>
#include <set>

#include "common/Numbers.h"
#include "dd/ZandelNames.h"
#include "discovery/ByteOrder.h"
#include "link/Link.h"
#include "sensor/ParameterRecipe.h"
#include "sensor/SensorValue.h"

namespace Move {
namespace {

using ClassDefinition::Sensor;
using Modbus::LinkError;

// ---- the description's side ------------------------------------------------------------------

bool present(const XMLReadDD::Description& dd, const std::string& identifier) {
  // A parameter counts as present only if it has a Modbus address, since without one it can be
  // neither read nor written.
  return dd.getParameterAttributeZandel(identifier, "ModbusOptions", "Address").has_value();
}

// The order of the list is the order of preference: the first identifier the description has is
// taken, and nothing is returned where it has none of them.
std::optional<std::string> firstPresent(const XMLReadDD::Description& dd,
                                        std::initializer_list<const char*> identifiers) {
  for (const char* identifier : identifiers)
    if (present(dd, identifier)) return std::string(identifier);
  return std::nullopt;
}

// The setting parameters of the description's family.
struct Parameters {
  // True selects the RTA rules: parity and stop bits share one code, and stopbits below stays
  // empty. An empty identifier means the description lacks that parameter; needed() turns this
  // into a refusal when a move wants it.
  bool rta = false;
  std::optional<std::string> address, baudrate, parity, stopbits, byteorder, restart;
  std::optional<std::string> serial;
  std::optional<SupportFunctions::ByteOrderReference> reference;
};

// The one parameter MB_CFG_MODBUSADDRESS decides the family; every other identifier is then looked
// up under that family's names. Both planMove() and the Mover call this on the description, so the
// identifiers in the steps and those used for checking agree.
Parameters parametersOf(const XMLReadDD::Description& dd) {
  Parameters p;
  p.rta = present(dd, "MB_CFG_MODBUSADDRESS");
  if (p.rta) {
    p.address = "MB_CFG_MODBUSADDRESS";
    p.baudrate = firstPresent(dd, {"MB_CFG_BAUDRATE"});
    p.parity = firstPresent(dd, {"MB_CFG_PARITY", "Parity"});
    p.byteorder = firstPresent(dd, {"MB_CFG_BYTEORDER"});
    p.restart = firstPresent(dd, {"MB_CFG_RESTARTDEVICE"});
  } else {
    p.address = firstPresent(dd, {"Modbus Address"});
    p.baudrate = firstPresent(dd, {"Baudrate"});
    p.parity = firstPresent(dd, {"Parity"});
    p.stopbits = firstPresent(dd, {"Stop Bits"});
    p.byteorder = firstPresent(dd, {"MB ByteOrder"});
    p.restart = firstPresent(dd, {"Restart Device"});
  }
  // The serial number is looked up under either family's name, whatever p.rta says. Without it
  // runSteps() refuses to write, because the sensor could not be recognised after the move.
  p.serial = firstPresent(dd, {ZandelNames::PreDefZandelNameRTA.SERIALNUMBER.c_str(),
                               ZandelNames::PreDefZandelNameNPX.SerialNumber.c_str()});
  p.reference = SupportFunctions::referenceOf(dd);
  return p;
}

// One option of a parameter: the name the description shows and the code the sensor stores for it.
struct Choice {
  std::string name;
  long value;
};

// Names and values are two lists matched by position. An entry without a name, or whose value is
// not a whole number, is dropped as a pair so the others keep their codes, and the shorter list
// sets the end. A parameter without options gives an empty list, which later lookups treat as "not
// offered".
std::vector<Choice> choicesOf(const XMLReadDD::Description& dd, const std::string& identifier) {
  const auto names = dd.getChooseOptionsZandel(identifier, "ChooseOptions", "Name");
  const auto values = dd.getChooseOptionsZandel(identifier, "ChooseOptions", "Value");
  std::vector<Choice> choices;
  if (!names || !values) return choices;
  for (std::size_t i = 0; i < names->size() && i < values->size(); ++i) {
    const auto value = (*values)[i] ? Numbers::parseWhole(*(*values)[i]) : std::nullopt;
    if ((*names)[i] && value) choices.push_back({*(*names)[i], static_cast<long>(*value)});
  }
  return choices;
}

// For refusals: the options in the description's order, or "none" where there are none, so that
// the sentence still reads.
std::string namesOf(const std::vector<Choice>& choices) {
  std::string list;
  for (const auto& choice : choices) list += (list.empty() ? "" : ", ") + choice.name;
  return list.empty() ? "none" : list;
}

// The name must match exactly, including case; of two options with the same name the first one
// counts. Baud rates are looked up this way too, as text: 19200 finds the option named "19200",
// but not one named "19200 baud".
std::optional<long> codeNamed(const std::vector<Choice>& choices, const std::string& name) {
  for (const auto& choice : choices)
    if (choice.name == name) return choice.value;
  return std::nullopt;
}

// The reverse of codeNamed(), for reporting what the sensor holds. A code the description does not
// list gives nothing, and holdsAt() then shows the bare number.
std::optional<std::string> nameOfCode(const std::vector<Choice>& choices, long code) {
  for (const auto& choice : choices)
    if (choice.value == code) return choice.name;
  return std::nullopt;
}

// Turns the letter used in the link settings into the option name looked up in an NPX description.
// Another letter gives an empty name.
const char* parityName(const std::string& letter) {
  return letter == "N" ? "None" : letter == "E" ? "Even" : letter == "O" ? "Odd" : "";
}

// The combined code of parity and stop bits, as the detection reads it.
std::optional<long> combinedCode(const std::string& parity, int stopbits) {
  // E and O with 2 stop bits have no code, which is why planMove() can refuse a pair whose two
  // halves are each valid. The table kCombined in holdsAt() is the reverse of this mapping and
  // must be changed along with it.
  if (parity == "N" && stopbits == 2) return 0;
  if (parity == "E" && stopbits == 1) return 1;
  if (parity == "O" && stopbits == 1) return 2;
  if (parity == "N" && stopbits == 1) return 3;
  return std::nullopt;
}

// Stop bits and byte order may hold something other than a number; -1 stands for that. It lies
// outside the valid ranges (1 to 2, and 0 to 3), so the range checks of the callers catch it
// without a separate test.
int wholeOf(const Modbus::StopBitsValue& value) {
  const int* number = std::get_if<int>(&value);
  return number ? *number : -1;
}

// These words go into the step texts, the messages and pending_, so they must read well after "the
// write of its".
std::string settingWord(Setting setting) {
  switch (setting) {
    case Setting::Address: return "address";
    case Setting::Baudrate: return "baud rate";
    case Setting::StopBits: return "stop bits";
    case Setting::Parity: return "parity";
    case Setting::ByteOrder: return "byte order";
  }
  return "";
}

// Returns the identifier or throws Refused. Some callers in planMove() ignore the result and use
// it only as a check, so that the identifier can be dereferenced later when the steps are built.
std::string needed(const std::optional<std::string>& identifier, const std::string& what,
                   const std::string& family) {
  if (!identifier) {
    throw Refused("The description has no " + what + " parameter for the " + family +
                  " family, so it cannot change the " + what);
  }
  return *identifier;
}

}  // namespace

// The one wording of a place on the line, used by the messages and events alike. The byte order's
// label is added only for 0 to 3; another value is shown as it stands, without a label.
std::string describe(const LinkSettings& s) {
  const int stopbits = wholeOf(s.stopbits);
  const int order = wholeOf(s.byteorder);
  std::string text = "address " + std::to_string(s.MBadress) + ", " +
                     std::to_string(s.baudrate) + " baud, parity " + s.parity + ", " +
                     Modbus::toText(s.stopbits) + (stopbits == 1 ? " stop bit" : " stop bits") +
                     ", byte order " + Modbus::toText(s.byteorder);
  if (order >= 0 && order <= 3) text += std::string(" (") + Modbus::byteOrderLabel(order) + ")";
  return text;
}

// Throws Refused with a sentence for the user, or returns a plan whose steps can be written as
// they are. The target's unset fields keep the value of `from`, so a target equal to `from` gives
// a plan without steps.
Plan planMove(const XMLReadDD::Description& dd, const LinkSettings& from, const Target& target) {
  const int fromStop = wholeOf(from.stopbits);
  const int fromOrder = wholeOf(from.byteorder);
  // Both must be known numbers: the steps are worked out as differences from them, and the byte
  // order is needed to encode each write. A byte order that is still text comes out of wholeOf()
  // as -1 and is refused here.
  if ((fromStop != 1 && fromStop != 2) || fromOrder < 0 || fromOrder > 3) {
    throw Refused("The sensor's stop bits and byte order are not known (" +
                  Modbus::toText(from.stopbits) + ", " + Modbus::toText(from.byteorder) +
                  "); scan it first (kvs-scan scan), or give them with --stopbits and --byteorder");
  }
  Parameters p;
  try {
    // Looking up the reference parameter may throw as well; every such failure becomes a Refused,
    // so the caller has one kind of error to show.
    p = parametersOf(dd);
  } catch (const std::exception& problem) {
    throw Refused(std::string("The description cannot be used for a move: ") + problem.what());
  }
  Plan plan;
  plan.from = from;
  plan.family = p.rta ? "RTA" : "NPX";
  plan.restart = p.restart;
  LinkSettings to = from;

  // Check everything first: a target the description cannot express is refused before any write.
  if (target.address) {
    if (const auto problem = Modbus::slaveAddressProblem(*target.address))
      throw Refused("The address " + std::to_string(*target.address) + " is " + *problem);
    to.MBadress = *target.address;
  }
  const std::vector<SupportFunctions::BaudStep>& searched = SupportFunctions::defaultBaudSteps();
  if (target.baudrate) {
    const std::string id = needed(p.baudrate, "baud rate", plan.family);
    const auto choices = choicesOf(dd, id);
    // Looked up even where the rate equals the present one, so an unlisted rate is refused
    // although no step would be needed.
    if (!codeNamed(choices, std::to_string(*target.baudrate))) {
      throw Refused("The description lists no baud rate " + std::to_string(*target.baudrate) +
                    " for " + id + "; it can do " + namesOf(choices));
    }
    // The rate must also be one the default search tries, because recover() relies on that search
    // if the sensor is lost after the write.
    const bool findable = std::any_of(searched.begin(), searched.end(), [&](const auto& step) {
      return step.baudrate == *target.baudrate;
    });
    if (!findable) {
      std::string rates;
      // Only rates that pass both tests are offered: listed by the description and tried by the
      // search.
      for (const auto& step : searched)
        if (codeNamed(choices, std::to_string(step.baudrate)))
          rates += (rates.empty() ? "" : ", ") + std::to_string(step.baudrate);
      throw Refused("The search does not try " + std::to_string(*target.baudrate) +
                    " baud, so a sensor lost there could not be found again; choose one of " +
                    rates);
    }
    to.baudrate = *target.baudrate;
  }
  if (target.parity) {
    if (const auto problem = Modbus::parityProblem(*target.parity))
      throw Refused("The parity " + *target.parity + " is " + *problem);
    to.parity = *target.parity;
  }
  if (target.stopbits) {
    if (*target.stopbits != 1 && *target.stopbits != 2)
      throw Refused("Stop bits must be 1 or 2, not " + std::to_string(*target.stopbits));
    // Asking for the number of stop bits the sensor already has is accepted, since no write
    // follows. An RTA description is left out here because its stop bits travel in the parity
    // code, which is checked below.
    if (!p.rta && !p.stopbits && *target.stopbits != fromStop) {
      throw Refused("The description has no stop-bit parameter, so the sensor keeps " +
                    std::to_string(fromStop) + " stop bit" + (fromStop == 1 ? "" : "s"));
    }
    to.stopbits = *target.stopbits;
  }
  if (target.byteorder) {
    if (*target.byteorder < 0 || *target.byteorder > 3)
      throw Refused("The byte order must be 0 to 3, not " + std::to_string(*target.byteorder));
    to.byteorder = *target.byteorder;
  }
  const int toStop = wholeOf(to.stopbits);
  std::optional<long> parityCode;
  // For RTA either half changes the shared code. From E/1 to N/2 the code goes from 1 to 0 in a
  // single write; from N/1 to N/2 it goes from 3 to 0 although the parity stays the same. For NPX
  // a change of stop bits alone leaves parityCode empty and becomes a step of its own.
  const bool framingChanges = to.parity != from.parity || toStop != fromStop;
  if (framingChanges && p.rta) {
    needed(p.parity, "parity", plan.family);
    parityCode = combinedCode(to.parity, toStop);
    if (!parityCode) {
      throw Refused("The RTA family holds parity and stop bits in one code, which has N with 1 or "
                    "2 stop bits and E or O with 1 stop bit; it cannot do parity " + to.parity +
                    " with " + std::to_string(toStop) + " stop bits");
    }
  } else if (to.parity != from.parity) {
    // NPX holds the parity alone, so its code comes from the option named "None", "Even" or "Odd"
    // in the description and not from a fixed table.
    const std::string id = needed(p.parity, "parity", plan.family);
    const auto choices = choicesOf(dd, id);
    parityCode = codeNamed(choices, parityName(to.parity));
    if (!parityCode) {
      throw Refused("The description lists no option \"" + std::string(parityName(to.parity)) +
                    "\" for " + id + "; it can do " + namesOf(choices));
    }
  }
  std::optional<long> orderCode;
  // Compared as whole numbers. orderCode is set only when the order really changes, and its
  // presence is what adds the step further down.
  if (wholeOf(to.byteorder) != fromOrder) {
    const std::string id = needed(p.byteorder, "byte order", plan.family);
    const auto choices = choicesOf(dd, id);
    orderCode = codeNamed(choices, Modbus::byteOrderLabel(wholeOf(to.byteorder)));
    if (!orderCode) {
      throw Refused("The description lists no byte order \"" +
                    std::string(Modbus::byteOrderLabel(wholeOf(to.byteorder))) + "\" for " + id +
                    "; it can do " + namesOf(choices));
    }
  }
  // Only a check: the step below dereferences p.address.
  if (to.MBadress != from.MBadress) needed(p.address, "address", plan.family);
  // The codes 0 and 1 are written whatever range the description gives, so a range that excludes
  // either is noted and not refused. With Min 1 and Max 2, low is above 0 and the note appears; a
  // move to 2 stop bits then writes 1.
  if (!p.rta && toStop != fromStop && p.stopbits) {
    const auto min = dd.getParameterAttributeZandel(*p.stopbits, "Properties", "Min");
    const auto max = dd.getParameterAttributeZandel(*p.stopbits, "Properties", "Max");
    const auto low = min ? Numbers::parseWhole(*min) : std::nullopt;
    const auto high = max ? Numbers::parseWhole(*max) : std::nullopt;
    if ((low && *low > 0) || (high && *high < 1)) {
      plan.notes.push_back("The description gives \"" + *p.stopbits + "\" Min " +
                           min.value_or("-") + ", Max " + max.value_or("-") +
                           "; the sensor's detection reads 0 as one stop bit and 1 as two, so "
                           "the move writes " + std::to_string(toStop == 2 ? 1 : 0));
    }
  }
  plan.to = to;

  // One setting per step, each sent where the sensor answers after the steps before it.
  LinkSettings at = from;
  // Appends a step that is sent at `at` and should leave the sensor at `after`, then moves `at`
  // on. Each step thus starts where the one before ended. From address 1 at 9600 baud to address 5
  // at 19200, the first step goes from 1/9600 to 5/9600 and the second from 5/9600 to 5/19200.
  const auto add = [&](Setting setting, const std::string& id, long code, LinkSettings after,
                       const std::string& change) {
    plan.steps.push_back({setting, id, code, at, after, settingWord(setting) + " " + change});
    at = after;
  };
  // The blocks below run in the order of the writes. Each copies `at` and changes its own setting
  // only, so `after` differs from `at` by what that one write does.
  if (to.MBadress != from.MBadress) {
    LinkSettings after = at;
    after.MBadress = to.MBadress;
    add(Setting::Address, *p.address, to.MBadress, after,
        std::to_string(from.MBadress) + " -> " + std::to_string(to.MBadress));
  }
  if (to.baudrate != from.baudrate) {
    LinkSettings after = at;
    after.baudrate = to.baudrate;
    // The code was found when the target was checked, and the description has not changed since,
    // so the optional holds a value here.
    add(Setting::Baudrate, *p.baudrate, *codeNamed(choicesOf(dd, *p.baudrate),
                                                   std::to_string(to.baudrate)),
        after, std::to_string(from.baudrate) + " -> " + std::to_string(to.baudrate));
  }
  // Not for RTA, whose stop bits go out with the parity step below.
  if (!p.rta && toStop != fromStop) {
    LinkSettings after = at;
    after.stopbits = toStop;
    add(Setting::StopBits, *p.stopbits, toStop == 2 ? 1 : 0, after,
        std::to_string(fromStop) + " -> " + std::to_string(toStop));
  }
  // Both fields are set because the RTA code carries both. For NPX the stop-bit step has already
  // brought `at` to the target's stop bits, so that assignment changes nothing there.
  if (parityCode) {
    LinkSettings after = at;
    after.parity = to.parity;
    after.stopbits = to.stopbits;
    const std::string change = p.rta ? from.parity + "/" + std::to_string(fromStop) + " -> " +
                                           to.parity + "/" + std::to_string(toStop)
                                     : from.parity + " -> " + to.parity;
    add(Setting::Parity, *p.parity, *parityCode, after, change);
  }
  if (orderCode) {
    LinkSettings after = at;
    after.byteorder = to.byteorder;
    add(Setting::ByteOrder, *p.byteorder, *orderCode, after,
        std::to_string(fromOrder) + " -> " + Modbus::toText(to.byteorder));
  }
  // Checked once the steps are known, so a parameter that is not writable matters only if this
  // move would write it. "false" refuses the whole plan; "service" is collected, and runSteps()
  // asks for the access level before the first write.
  for (const auto& step : plan.steps) {
    const auto level = dd.getParameterAttributeZandel(step.identifier, "Properties", "WriteLevel");
    if (level && *level == "false") {
      throw Refused("The description marks " + step.identifier +
                    " as not writable, so the sensor's " + settingWord(step.setting) +
                    " cannot be changed");
    }
    if (level && *level == "service") plan.serviceOnly.push_back(step.identifier);
  }
  return plan;
}

// ---- the executor -----------------------------------------------------------------------------

namespace {

// A serial number for a sentence: in quotes where it is a text, without the blanks that pad it.
std::string serialText(const RegisterValue& serial) {
  // Only blanks at the end are cut, and only for display: "AB12  " is shown as "AB12", and a text
  // of blanks alone as an empty pair of quotes. Comparisons use the value as it was read.
  if (const auto* text = std::get_if<std::string>(&serial)) {
    const auto end = text->find_last_not_of(' ');
    return "\"" + text->substr(0, end == std::string::npos ? 0 : end + 1) + "\"";
  }
  return Modbus::toText(serial);
}

// The port failed: nothing more can be learnt on this line.
struct PortGone {
  // The link's own wording of the failure, which run() puts into the outcome's message.
  std::string cause;
};

// When the sensor applies what is written to it. Unknown holds until the first step has been
// looked at; afterwards the mode does not change, and a sensor that stops behaving as in its
// earlier steps ends the move.
enum class Mode { Unknown, Immediately, OnRestart };

// How long a restarted sensor may take to answer again.
constexpr double kRestartSeconds = 5.0;

// The same place on the line: address, baud rate, parity, stop bits and byte order.
bool samePlace(const LinkSettings& a, const LinkSettings& b) {
  // Used to skip places already looked at and to tell whether a sensor found again is at the
  // target. All five must agree: a sensor at the right address in another byte order is not at the
  // target.
  return a.MBadress == b.MBadress && a.baudrate == b.baudrate && a.parity == b.parity &&
         a.stopbits == b.stopbits && a.byteorder == b.byteorder;
}

// Carries out one plan for one sensor. It keeps references to the sensor, description, plan and
// options, so these must outlive it; runMove() creates it and runs it within one expression.
// Results gather in out_, which run() returns on every path that ends the move, including a failed
// port.
class Mover {
 public:
  Mover(Sensor& sensor, const XMLReadDD::Description& dd, const Plan& plan,
        const Options& options)
      : sensor_(sensor), dd_(dd), plan_(plan), options_(options), p_(parametersOf(dd)) {
    out_.plan = plan;
    out_.before = plan.from;
  }

  Outcome run() {
    try {
      // A failed port can surface in any read or write below, so it is caught in this one place.
      runSteps();
    } catch (const PortGone& gone) {
      out_.end = Outcome::End::PortFailed;
      // finish() may already have stored a place before its reads failed. With the port gone that
      // place is no longer confirmed, so it is dropped and current_ is reported as the last known
      // one.
      out_.foundAt.reset();
      out_.lastKnown = current_;
      out_.message = "The port failed (" + gone.cause + ")" +
                     (out_.writes > 0 ? "; the sensor was last heard at " + describe(current_) +
                                            (pending_ ? ", and the write of its " + *pending_ +
                                                            " may have taken effect"
                                                      : std::string())
                                      : "; nothing was written");
    }
    return out_;
  }

 private:
  // Does nothing where the caller gave no callback. The identity and serial number go along with
  // the Recorded event only.
  void emit(Event::Kind kind, const std::string& text,
            std::optional<LinkSettings> at = std::nullopt) const {
    if (!options_.onEvent) return;
    Event event{kind, text, std::move(at), {}, {}};
    if (kind == Event::Kind::Recorded) {
      event.identity = out_.identity;
      event.serial = out_.serial;
    }
    options_.onEvent(event);
  }

  // The record has one set of line settings at a time, and each read or write goes out with them.
  // Hence every helper that talks to the sensor configures first and does not rely on what the
  // call before it left.
  void configure(const LinkSettings& at) {
    sensor_.ConfigMB(at.MBadress, at.baudrate, at.parity, at.stopbits, at.byteorder,
                     options_.timeout);
  }

  // PortGone has no base class, so handlers for std::exception do not catch it and it passes
  // straight up to run(). Other link errors stay local, where they mean "no answer here".
  [[noreturn]] static void portGone(const LinkError& error) { throw PortGone{error.what()}; }

  // The identity text, one request; nothing where the sensor does not answer there.
  std::optional<std::string> identityAt(const LinkSettings& at) {
    // Reads through the link directly, without the record's retries, because this is the quick
    // test made at many places where silence is the normal result.
    configure(at);
    try {
      return Modbus::toText(ClassDefinition::meantValue(
          "string", sensor_.link().read("string", 101, 14), at.byteorder));
    } catch (const LinkError& error) {
      if (error.kind() == LinkError::Kind::PortUnavailable) portGone(error);
      return std::nullopt;
    }
  }

  // A parameter as the sensor means it, read at `at` (the record's reads, with their retries).
  std::optional<RegisterValue> readAt(const LinkSettings& at, const std::string& identifier) {
    // Nothing is returned for a silent sensor, a refused read and a value that cannot be decoded
    // alike; callers treat them all as "not confirmed". Only a failed port is told apart, since
    // further tries on it would be pointless.
    configure(at);
    try {
      return ClassDefinition::meantValue(ClassDefinition::parameterType(dd_, identifier),
                                         sensor_.ReadMB(identifier), at.byteorder);
    } catch (const LinkError& error) {
      if (error.kind() == LinkError::Kind::PortUnavailable) portGone(error);
      return std::nullopt;
    } catch (const ClassDefinition::ParameterError& error) {
      // A ParameterError may wrap the link failure that caused it; a port failure hidden there
      // must end the move just as a direct one does.
      if (error.lineCause() && error.lineCause()->kind() == LinkError::Kind::PortUnavailable)
        portGone(*error.lineCause());
      return std::nullopt;
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }

  // The sensor's value as a setting code. A real number counts when it has no fraction: 3.0 gives
  // 3, 3.5 gives nothing, and so does a text.
  std::optional<long> codeAt(const LinkSettings& at, const std::string& identifier) {
    const auto value = readAt(at, identifier);
    if (!value) return std::nullopt;
    if (const auto* whole = std::get_if<std::int64_t>(&*value)) return static_cast<long>(*whole);
    if (const auto* real = std::get_if<double>(&*value))
      if (std::trunc(*real) == *real) return static_cast<long>(*real);
    return std::nullopt;
  }

  // True where the reference parameter lies within its limits in `at`'s byte order, and where
  // the description has no reference to tell.
  bool referenceFits(const LinkSettings& at) {
    if (!p_.reference) return true;
    const auto value = readAt(at, p_.reference->id);
    // A value that could not be read, or is not a real number, counts as outside the limits. The
    // test works because the bytes of a real number taken in the wrong order usually give a value
    // far from the range.
    const double* number = value ? std::get_if<double>(&*value) : nullptr;
    return number != nullptr && p_.reference->fits(*number);
  }

  // Our sensor answers at `at`: its identity, the serial number recorded, the byte order.
  bool ourSensorAt(const LinkSettings& at) {
    // The single identity request comes first, so a place where nobody answers costs one time-out
    // and not the retries of the reads after it.
    if (!identityAt(at)) return false;
    // An answer alone is not enough, because another sensor may sit at the address tried. The
    // serial number recorded before the first write decides, and one that cannot be read counts as
    // a mismatch.
    if (out_.serial && p_.serial) {
      const auto serial = readAt(at, *p_.serial);
      if (!serial || *serial != *out_.serial) return false;
    }
    return referenceFits(at);
  }

  // Where the sensor answers with another byte order than thought: the same line settings.
  std::optional<LinkSettings> ourSensorNear(const LinkSettings& at) {
    // One request settles whether anybody answers at all; without it a silent place would be asked
    // again for each byte order.
    if (!identityAt(at)) return std::nullopt;
    // The order thought likely is tried first, then all four; its second turn in the list does no
    // harm. Each try runs the full check, so a candidate must show the recorded serial number and
    // a fitting reference value.
    for (int order : {wholeOf(at.byteorder), 0, 1, 2, 3}) {
      LinkSettings candidate = at;
      candidate.byteorder = order;
      if (ourSensorAt(candidate)) return candidate;
    }
    return std::nullopt;
  }

  // What the setting parameters hold at `at`, in words.
  std::string holdsAt(const LinkSettings& at) {
    std::vector<std::string> parts;
    // Gives nothing for a parameter the description lacks and for one that cannot be read, so each
    // part below appears only if its value is known.
    const auto code = [&](const std::optional<std::string>& id) -> std::optional<long> {
      return id ? codeAt(at, *id) : std::nullopt;
    };
    if (const auto address = code(p_.address)) parts.push_back("address " + std::to_string(*address));
    if (const auto baud = code(p_.baudrate)) {
      const auto name = nameOfCode(choicesOf(dd_, *p_.baudrate), *baud);
      parts.push_back("baud rate " + name.value_or("code " + std::to_string(*baud)));
    }
    if (const auto parity = code(p_.parity)) {
      if (p_.rta) {
        // Indexed by the combined code: 0 is N/2, 1 is E/1, 2 is O/1, 3 is N/1. The range is
        // checked before the table is used, and another code is shown as a number.
        static const char* const kCombined[] = {"N/2", "E/1", "O/1", "N/1"};
        parts.push_back("parity and stop bits " + (*parity >= 0 && *parity <= 3
                                                       ? std::string(kCombined[*parity])
                                                       : "code " + std::to_string(*parity)));
      } else {
        const auto name = nameOfCode(choicesOf(dd_, *p_.parity), *parity);
        parts.push_back("parity " + name.value_or("code " + std::to_string(*parity)));
      }
    }
    if (const auto stop = code(p_.stopbits))
      parts.push_back("stop bits code " + std::to_string(*stop));
    if (const auto order = code(p_.byteorder)) {
      const auto name = nameOfCode(choicesOf(dd_, *p_.byteorder), *order);
      parts.push_back("byte order " + name.value_or("code " + std::to_string(*order)));
    }
    if (parts.empty()) return "its setting parameters could not be read";
    std::string text;
    for (const auto& part : parts) text += (text.empty() ? "" : ", ") + part;
    return text;
  }

  // What is known after a write request. Confirmed means the answer came, Refused that the sensor
  // declined with an exception answer, and Maybe that the answer was lost or damaged, so only a
  // look at the sensor can tell whether the write took effect.
  enum class Sent { Confirmed, Maybe, Refused };

  // One write request, never repeated.
  Sent send(const LinkSettings& at, const std::string& identifier, long code,
            std::string& failure) {
    const auto recipe = ClassDefinition::recipeOf(dd_, identifier);
    const long address = ClassDefinition::wholeNumber(recipe.address, "address", identifier);
    const long count = ClassDefinition::wholeNumber(recipe.length).value_or(0);
    const std::string type = recipe.typeName();
    // The recipe is worked out before this point, so a parameter that cannot be resolved leaves
    // the line untouched and the count of writes unchanged.
    configure(at);
    // Counted before the request goes out. If the port fails during the write, run() then does not
    // claim that nothing was written.
    ++out_.writes;
    try {
      // The code is encoded in the byte order valid at `at`, the place where the sensor answers
      // now, and not in the one it is being moved to.
      sensor_.link().write(type, address, count,
                           ClassDefinition::wireValue(type, RegisterValue{std::int64_t{code}},
                                                      at.byteorder, count));
      return Sent::Confirmed;
    } catch (const LinkError& error) {
      failure = error.what();
      if (error.kind() == LinkError::Kind::PortUnavailable) portGone(error);
      if (error.kind() == LinkError::Kind::ExceptionAnswer) return Sent::Refused;
      return Sent::Maybe;
    }
  }

  void finish(Outcome::End end, const std::optional<LinkSettings>& at, std::string message) {
    // The end and the place are stored before holdsAt() reads the sensor, because those reads can
    // throw PortGone; run() then replaces both.
    out_.end = end;
    out_.foundAt = at;
    if (at) out_.holds = holdsAt(*at);
    out_.message = std::move(message);
  }

  void runSteps() {
    // Set before the first request, so that a port failing right there still leaves a meaningful
    // last known place.
    current_ = plan_.from;
    for (const auto& note : plan_.notes) emit(Event::Kind::Note, note);
    // Record the sensor as it is, before anything is written.
    const auto identity = identityAt(plan_.from);
    if (!identity) {
      finish(Outcome::End::Refused, std::nullopt,
             "The sensor does not answer at " + describe(plan_.from) + " (" + lastFailure() +
                 "); nothing was written");
      return;
    }
    out_.identity = *identity;
    if (p_.serial) out_.serial = readAt(plan_.from, *p_.serial);
    if (!out_.serial) {
      finish(Outcome::End::Refused, plan_.from,
             "The serial number could not be read at " + describe(plan_.from) +
                 ", so the sensor could not be told again after the move; nothing was written");
      return;
    }
    // A wrong byte order would encode every later write wrongly, so it is ruled out while nothing
    // has been written yet.
    if (!referenceFits(plan_.from)) {
      finish(Outcome::End::Refused, plan_.from,
             "The reference parameter " + (p_.reference ? p_.reference->id : std::string()) +
                 " lies outside its limits in byte order " + Modbus::toText(plan_.from.byteorder) +
                 ": the sensor sends in another order; scan it again (kvs-scan scan) or give its "
                 "byte order with --byteorder. Nothing was written");
      return;
    }
    emit(Event::Kind::Recorded,
         "Before the move: " + describe(plan_.from) + "; identity \"" + out_.identity +
             "\", serial number " + serialText(*out_.serial),
         plan_.from);
    // Tested only after the sensor was recorded: even a move with nothing to do, like the dry run
    // below, confirms that the sensor answers and hands its identity and serial number to the
    // caller.
    if (plan_.steps.empty()) {
      finish(Outcome::End::NothingToDo, plan_.from,
             "The sensor already answers at " + describe(plan_.from) + "; nothing was written");
      return;
    }
    if (options_.dryRun) {
      finish(Outcome::End::DryRun, plan_.from, "Dry run: nothing was written");
      return;
    }
    // Comes after the dry run, because entering an access level already sends something to the
    // sensor. Plans that touch no service-level parameter skip it altogether.
    if (!plan_.serviceOnly.empty()) {
      std::string ids;
      for (const auto& id : plan_.serviceOnly) ids += (ids.empty() ? "" : ", ") + id;
      if (!options_.serviceAccess) {
        finish(Outcome::End::Refused, plan_.from,
               ids + " can be written at the service access level only: add --access service "
                     "(its code comes from the settings); nothing was written");
        return;
      }
      configure(plan_.from);
      ClassDefinition::AccessLevelResult result;
      try {
        result = sensor_.enterAccessLevel("Service");
      } catch (const std::exception& problem) {
        finish(Outcome::End::Refused, plan_.from,
               std::string(problem.what()) + "; nothing was written");
        return;
      }
      // Without the level the writes would be refused halfway through, so the move ends here,
      // before the first step.
      if (result.outcome != ClassDefinition::AccessLevelResult::Outcome::Reached) {
        if (result.lineFailure && result.lineFailure->kind() == LinkError::Kind::PortUnavailable)
          portGone(*result.lineFailure);
        // The request went out: only its answer may have been lost.
        if (result.lineFailure && (result.lineFailure->kind() == LinkError::Kind::Timeout ||
                                   result.lineFailure->kind() == LinkError::Kind::BadAnswer))
          out_.access = Outcome::Access::MaybeService;
        finish(Outcome::End::Refused, plan_.from,
               "The sensor did not take the service access level" +
                   (result.lineFailure ? " (" + std::string(result.lineFailure->what()) + ")"
                                       : std::string()) +
                   "; nothing else was written");
        return;
      }
      out_.access = Outcome::Access::Service;
      emit(Event::Kind::AccessLevel, "Entered the service access level", plan_.from);
    }

    Mode mode = Mode::Unknown;
    for (const Step& step : plan_.steps) {
      // A stop is honoured only between steps, never between a write and the look at its effect,
      // so a stopped move can still say where the sensor answers.
      if (stopped()) {
        finish(Outcome::End::Stopped, current_,
               out_.writes == 0 ? "Stopped before the first write; nothing was written"
                                : "Stopped before the " + settingWord(step.setting) +
                                      " was written; the sensor answers at " + describe(current_));
        return;
      }
      // Once settings are known to wait for a restart, the sensor keeps answering at its old
      // place, so the step's own `at` and `after` no longer apply. In the example of address 1 to
      // 5 and then a new baud rate, the second write goes to address 1, not 5.
      const LinkSettings at = mode == Mode::OnRestart ? plan_.from : current_;
      const LinkSettings after = mode == Mode::OnRestart ? plan_.from : step.after;
      emit(Event::Kind::Writing, "Writing " + step.change + " (" + step.identifier + " = " +
                                     std::to_string(step.code) + ") at " + describe(at),
           at);
      std::string failure;
      // Set before sending, so that a port failing during the write is reported together with the
      // setting that may have changed. It is cleared as soon as the sensor has been heard again.
      pending_ = settingWord(step.setting);
      const Sent sent = send(at, step.identifier, step.code, failure);
      if (sent == Sent::Refused) {
        pending_.reset();
        finish(Outcome::End::NotVerified, at,
               "The sensor refused the write of its " + settingWord(step.setting) + " (" +
                   failure + "); it answers at " + describe(at) + ", and nothing further was "
                   "written");
        return;
      }
      // Not an error yet: the checks below are the same as after a confirmed write and find out
      // what happened.
      if (sent == Sent::Maybe) {
        emit(Event::Kind::MaybeApplied,
             "The write's answer did not come as sent (" + failure +
                 "): it may have taken effect; looking where the sensor answers",
             after);
      }
      // Where does it answer now?
      if (mode != Mode::OnRestart && ourSensorAt(step.after)) {
        // The sensor follows each write at once. The next step is sent from here.
        mode = Mode::Immediately;
        current_ = step.after;
        pending_.reset();
        emit(Event::Kind::Applied, "The sensor answers at " + describe(current_), current_);
        continue;
      }
      // Neither at the new place nor at the old one: the write may have led somewhere unexpected,
      // so the sensor must be found before anything more is sent to it.
      if (!ourSensorAt(at)) {
        recover("The sensor answered neither at " + describe(step.after) + " nor at " +
                describe(at) + " after the write of its " + settingWord(step.setting));
        return;
      }
      pending_.reset();
      // The sensor is still at its old place, which fits both a write that was ignored and one
      // that waits for a restart. Reading the parameter back tells them apart.
      const auto held = codeAt(at, step.identifier);
      // An empty `held` differs from every code, so a parameter that cannot be read also ends the
      // move here.
      if (held != step.code) {
        finish(Outcome::End::NotVerified, at,
               "The sensor did not take the " + settingWord(step.setting) + " (" +
                   step.identifier + " holds " + (held ? std::to_string(*held) : "no readable value") +
                   ", not " + std::to_string(step.code) + "); it answers at " + describe(at) +
                   ", and nothing further was written");
        return;
      }
      // Reached when the old place answers and the new code is held. On the first step this means
      // that settings wait for a restart; after a step that took effect at once it is a
      // contradiction, and the move ends.
      if (mode == Mode::Unknown) {
        mode = Mode::OnRestart;
        emit(Event::Kind::OnRestart,
             "The sensor holds the new " + settingWord(step.setting) +
                 " but still answers at its old settings: its settings take effect on restart",
             at);
      } else if (mode == Mode::Immediately) {
        finish(Outcome::End::NotVerified, at,
               "The sensor holds the new " + settingWord(step.setting) + " but still answers at " +
                   describe(at) + ", unlike its earlier steps; nothing further was written");
        return;
      }
    }
    if (mode == Mode::OnRestart) {
      // The new settings are already stored in the sensor at this point, so the message tells the
      // user how to finish the move by hand.
      if (!plan_.restart) {
        finish(Outcome::End::NotVerified, plan_.from,
               "The sensor takes its settings on restart, and the description has no restart "
               "parameter: switch the sensor off and on, then find it at " +
                   describe(plan_.to));
        return;
      }
      // The last chance to stop: the restart makes all the stored settings take effect together.
      if (stopped()) {
        finish(Outcome::End::Stopped, plan_.from,
               "Stopped before the restart: the sensor answers at " + describe(plan_.from) +
                   " and takes " + describe(plan_.to) + " at its next restart");
        return;
      }
      emit(Event::Kind::Restarting, "Writing " + *plan_.restart + " at " + describe(plan_.from),
           plan_.from);
      std::string failure;
      pending_ = "settings (restart)";
      // Only a clear refusal ends the move. A lost answer is taken as sent, since verify() looks
      // for the sensor at the target in either case.
      if (send(plan_.from, *plan_.restart, 1, failure) == Sent::Refused) {
        pending_.reset();
        finish(Outcome::End::NotVerified, plan_.from,
               "The sensor refused the restart (" + failure + "); it answers at " +
                   describe(plan_.from) + " and holds the new settings for its next restart");
        return;
      }
    }
    current_ = plan_.to;
    // Checked once more at the target even where the last step was already seen to apply; only
    // this check yields Verified from here.
    if (verify(mode == Mode::OnRestart)) {
      pending_.reset();
      finish(Outcome::End::Verified, plan_.to,
             "Moved and verified: the sensor with serial number " + serialText(*out_.serial) +
                 " answers at " + describe(plan_.to));
      emit(Event::Kind::Verified, out_.message, plan_.to);
      return;
    }
    recover("The sensor was not verified at " + describe(plan_.to));
  }

  // At the target: identity, serial number and byte order. A sensor just restarted is given
  // kRestartSeconds to come back; otherwise a second try covers an answer lost on the line.
  bool verify(bool restarted) {
    // Without a restart `end` is the present moment, so the loop makes exactly two attempts. After
    // one it goes on until five seconds have passed, with a pause of 200 ms after each failed
    // attempt, and makes two attempts even if the first outlasts that time.
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration<double>(restarted ? kRestartSeconds : 0.0);
    for (int attempt = 0; attempt < 2 || std::chrono::steady_clock::now() < end; ++attempt) {
      if (ourSensorAt(plan_.to)) return true;
      if (restarted) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }

  // An unset callback means that the move cannot be stopped.
  bool stopped() const { return options_.stopRequested && options_.stopRequested(); }

  std::string lastFailure() const {
    const auto& failure = sensor_.link().lastFailure();
    return failure ? failure->what() : "no answer";
  }

  std::filesystem::path folder() const {
    // The caller's folder wins; otherwise the search looks beside the description in use. A bare
    // file name has an empty parent path, which becomes "." here.
    if (!options_.descriptionFolder.empty()) return options_.descriptionFolder;
    const auto parent = std::filesystem::path(dd_.path()).parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
  }

  // A search over `plan`, looking for the serial number recorded.
  std::optional<LinkSettings> search(SupportFunctions::SearchPlan plan) {
    // The caller's plan sets the range of the search; the lines below fix how it runs, the same
    // way for the narrowed and the full search.
    plan.companionFolder = folder();
    plan.pace = SupportFunctions::SearchPace::Fast;
    plan.order = SupportFunctions::SearchOrder::Likely;
    plan.findAll = true;
    plan.sortOutOthers = true;
    std::optional<LinkSettings> found;
    // Both callbacks refer to the local `found`, which is valid because the search runs and ends
    // within this call.
    plan.onFound = [&](const SupportFunctions::FoundDevice& device) {
      if (device.kind == SupportFunctions::FoundDevice::Kind::Sensor && !found) {
        found = device.settings;
      }
    };
    plan.stopRequested = [&] { return found.has_value() || stopped(); };
    // Cleared before and after the search, so that no earlier value affects it and none is left
    // behind for later use of the record.
    sensor_.StopSearch = 0;
    (void)SupportFunctions::findMBSettings(sensor_, plan);
    sensor_.StopSearch = 0;
    // The search may leave the record on another description, since matching tries candidates on
    // it. The reads by identifier that follow need the one of this move again.
    sensor_.useDescription(dd_.path());
    if (!found) return std::nullopt;
    LinkSettings at = plan_.from;  // the port and time-out of the move
    at.MBadress = found->MBadress;
    at.baudrate = found->baudrate;
    at.parity = found->parity;
    // Anything but 2 becomes 1, and a byte order that is not a number falls back to the one before
    // the move. ourSensorNear() then tries the other orders and confirms the serial number, so a
    // different sensor is not reported as ours.
    at.stopbits = wholeOf(found->stopbits) == 2 ? 2 : 1;
    at.byteorder = wholeOf(found->byteorder) >= 0 ? found->byteorder : plan_.from.byteorder;
    return ourSensorNear(at);
  }

  // Looks in widening circles and stops at the first success: the places this plan could have led
  // to, then every address at the baud rates involved, then, if allowed, every setting. Each
  // result passes the serial number check before found_() takes it.
  void recover(const std::string& why) {
    emit(Event::Kind::Looking, why + "; looking for it");
    // The target comes first, then the place after each step, then the start. For address 1 to 5
    // and 9600 to 19200 baud these are 5/19200, 5/9600, 5/19200 again and 1/9600; the repeated one
    // is skipped, which leaves three to ask.
    std::vector<LinkSettings> places{plan_.to};
    for (const auto& step : plan_.steps) places.push_back(step.after);
    places.push_back(plan_.from);
    std::vector<LinkSettings> tried;
    for (const auto& place : places) {
      if (std::any_of(tried.begin(), tried.end(),
                      [&](const LinkSettings& done) { return samePlace(done, place); }))
        continue;
      tried.push_back(place);
      emit(Event::Kind::Looking, "Looking at " + describe(place), place);
      // The near check also covers a sensor that answers with the expected line settings but
      // another byte order.
      if (const auto found = ourSensorNear(place)) return found_(why, *found);
    }
    // The same rate is not listed twice, so a move that keeps its baud rate searches one only.
    std::vector<int> bauds{plan_.from.baudrate};
    if (plan_.to.baudrate != plan_.from.baudrate) bauds.push_back(plan_.to.baudrate);
    // Every parity: one write of it could have left the sensor at any of them.
    SupportFunctions::SearchPlan narrowed = SupportFunctions::SearchPlan{}.onlyBaudrates(bauds);
    emit(Event::Kind::Looking, "Searching every address and parity at the baud rates involved");
    if (const auto found = search(narrowed)) return found_(why, *found);
    // Left to an option because of the time it takes. Without it the message below limits its
    // claim to the settings involved.
    if (options_.fullSearch) {
      emit(Event::Kind::Looking, "Searching every setting (this takes minutes)");
      if (const auto found = search(SupportFunctions::SearchPlan{})) return found_(why, *found);
    }
    out_.end = Outcome::End::Lost;
    out_.lastKnown = current_;
    out_.message = why + ", and it was not found again" +
                   (options_.fullSearch ? std::string() : " at the settings involved") +
                   "; it was last heard at " + describe(current_);
  }

  // Ends the move from the place where the sensor was found. At the target the move counts as
  // verified after all, whatever `why` says; anywhere else it is NotVerified, with `why` and the
  // place in the message. Nothing more is written either way.
  void found_(const std::string& why, const LinkSettings& at) {
    emit(Event::Kind::Found, "Found the sensor at " + describe(at), at);
    current_ = at;
    pending_.reset();
    if (samePlace(at, plan_.to)) {
      finish(Outcome::End::Verified, at,
             "Moved and verified: the sensor with serial number " + serialText(*out_.serial) +
                 " answers at " + describe(plan_.to));
      emit(Event::Kind::Verified, out_.message, at);
      return;
    }
    finish(Outcome::End::NotVerified, at,
           why + "; it answers at " + describe(at));
  }

  Sensor& sensor_;
  const XMLReadDD::Description& dd_;
  const Plan& plan_;
  const Options& options_;
  // Worked out once from the description, and the source of the identifiers used for the serial
  // number, the reference and holdsAt().
  const Parameters p_;
  Outcome out_;
  // Where the sensor is taken to be: the start at first, then the place after each step seen to
  // take effect, the target before verify(), and the place where recover() found it.
  LinkSettings current_;
  std::optional<std::string> pending_;  // the setting whose write may have taken effect
};

}  // namespace

// The plan must come from planMove() with the same description, since its steps name parameters
// that are looked up in `dd` again. Most results, a refusal or a lost sensor included, come back
// in the Outcome and not as exceptions.
Outcome runMove(Sensor& sensor, const XMLReadDD::Description& dd, const Plan& plan,
                const Options& options) {
  return Mover(sensor, dd, plan, options).run();
}

}  // namespace Move
