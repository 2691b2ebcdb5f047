#pragma once
// Moving a found sensor to other link settings (commissioning), and finding it there again.
//
// The plan (planMove) is a pure function of the device description, the settings the sensor
// answers at and the target: which parameter each step writes, with which code, and at which
// settings it is sent. The executor (runMove) carries it out over a record on its own link, one
// write per step, and never sends a write twice.
//
// - Parameters: RTA "MB_CFG_MODBUSADDRESS", "MB_CFG_BAUDRATE", "MB_CFG_PARITY" (in old
//   descriptions "Parity", the same combined code), "MB_CFG_BYTEORDER", restart
//   "MB_CFG_RESTARTDEVICE"; NPX "Modbus Address", "Baudrate", "Parity", "Stop Bits",
//   "MB ByteOrder", restart "Restart Device". A description holding "MB_CFG_MODBUSADDRESS" is
//   taken for the RTA family.
// - Codes: baud rate, byte order and the NPX parity are choices; the code is the Value of the
//   option whose Name is the rate ("9600"), the order's label ("3210", Modbus::byteOrderLabel)
//   or "None" / "Even" / "Odd". The RTA parameter holds parity and stop bits in one code, as the
//   detection reads it: 0 N/2, 1 E/1, 2 O/1, 3 N/1. The NPX stop bits are written as the
//   detection reads them: 0 one stop bit, 1 two; where the description's Min/Max say otherwise a
//   note says so and the detection's code is written.
// - Order: address (at the old settings), baud rate (to the new address), stop bits, parity;
//   byte order last, since it does not change where the sensor answers.
// - When the settings take effect is learnt from the sensor: after the first write the move
//   looks where the sensor answers. Where it answers at the new settings, every step takes effect
//   on its own. Where it still answers at the old ones and the parameter holds the value written,
//   its settings take effect on restart: the remaining steps go to the old settings, and the
//   restart parameter is written once, last (the sensor then has 5 s to answer at the new
//   settings). Nothing else writes the restart parameter.

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dd/XMLReadDD.h"
#include "discovery/SupportFunctions.h"
#include "link/LinkSettings.h"
#include "link/RegisterValue.h"
#include "sensor/ClassDefinition.h"

namespace Move {

using Modbus::LinkSettings;
using Modbus::RegisterValue;

// The settings asked for; those left out stay as they are.
struct Target {
  std::optional<int> address;
  std::optional<int> baudrate;
  std::optional<std::string> parity;  // "E", "N", "O"
  std::optional<int> stopbits;        // 1, 2
  std::optional<int> byteorder;       // 0 to 3
};

enum class Setting { Address, Baudrate, StopBits, Parity, ByteOrder };

struct Step {
  Setting setting;
  std::string identifier;  // the parameter written
  long code;               // the value the sensor is to hold, as it means it
  LinkSettings before;     // where the sensor answers when the step is sent
  LinkSettings after;      // where it answers once the step has taken effect
  std::string change;      // "address 247 -> 12"
};

struct Plan {
  LinkSettings from;
  LinkSettings to;
  std::string family;  // "RTA" or "NPX"
  std::vector<Step> steps;
  std::optional<std::string> restart;  // the description's restart parameter
  std::vector<std::string> notes;      // said before anything is written
  // Parameters of the steps that only the service access level may write.
  std::vector<std::string> serviceOnly;
};

// A target the description (or the search that finds the sensor again) cannot express, or
// settings the move cannot start from. The message says what can be done.
class Refused : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// "address 12, 9600 baud, parity N, 1 stop bit, byte order 0 (3210)".
std::string describe(const LinkSettings& settings);

// The plan, or Refused. `from` must hold whole stop bits and byte order (a detected sensor).
Plan planMove(const XMLReadDD::Description& dd, const LinkSettings& from, const Target& target);

// ---- the executor ---------------------------------------------------------------------------

// What the move did, step by step, for a front end to show as it happens.
struct Event {
  enum class Kind {
    Note,          // something to know before the writes (a description's odd limits)
    Recorded,      // the sensor before the move: `at`, identity, serial number
    AccessLevel,   // the service access level was entered
    Writing,       // a step is sent: `at` where it goes
    Applied,       // the sensor answers where the step meant it to
    MaybeApplied,  // the write's answer timed out or came from elsewhere; looking for it
    OnRestart,     // the sensor takes its settings on restart
    Restarting,    // the restart parameter is written
    Verified,      // identity, serial number and byte order at the new settings
    Looking,       // recovery: looking at `at` (or searching)
    Found,         // recovery: found at `at`
  };
  Kind kind;
  std::string text;
  std::optional<LinkSettings> at;
  // Recorded: what was read before the move.
  std::string identity;
  std::optional<RegisterValue> serial;
};
using EventSink = std::function<void(const Event&)>;

struct Options {
  double timeout = 0.5;        // seconds per answer awaited
  bool serviceAccess = false;  // enter the service access level before the first write
  bool dryRun = false;         // plan and record, write nothing
  // The last resort: the full search (slow). Off where a caller cannot wait for it.
  bool fullSearch = true;
  // Folder of device descriptions for the searches of the recovery; empty: the description's.
  std::string descriptionFolder;
  EventSink onEvent;
  // Asked before each write (and tested by the searches of the recovery): a move asked to stop
  // sends no further write and ends saying where the sensor answers.
  std::function<bool()> stopRequested;
};

struct Outcome {
  enum class End {
    Verified,     // at the new settings, same serial number, byte order confirmed
    NothingToDo,  // the sensor already has the target settings: nothing written
    DryRun,       // planned and recorded, nothing written
    NotVerified,  // not at the new settings as verified; `foundAt` tells where it answers
    Lost,         // found nowhere: `lastKnown` is where it was last heard
    Refused,      // refused before any write (access level, the sensor did not answer first)
    Stopped,      // asked to stop: no further write; `foundAt` where it answers
    PortFailed,   // the port failed; `lastKnown` as for Lost
  };
  End end = End::Lost;
  Plan plan;
  LinkSettings before;                   // where it answered before the move
  std::string identity;                  // identity text before the move
  std::optional<RegisterValue> serial;   // serial number before the move
  std::optional<LinkSettings> foundAt;   // where it answers at the end (Verified: the target)
  std::string holds;                     // what its setting parameters hold there
  std::optional<LinkSettings> lastKnown; // Lost, PortFailed
  int writes = 0;                        // write requests sent (the access code not counted)
  // The access level the move left the sensor at. The move enters the service level where a
  // step needs it and has no way to lower it again, so a front end must say so.
  enum class Access {
    Untouched,     // no access code was written
    Service,       // the sensor took the service access level
    MaybeService,  // the code went out but its answer was lost: the sensor may have taken it
  };
  Access access = Access::Untouched;
  std::string message;                   // the end in one sentence
};

// Carries out `plan` over `sensor` (a record on its own link, with its description), starting
// from `plan.from`. Never throws for what happens on the line; the outcome says.
Outcome runMove(ClassDefinition::Sensor& sensor, const XMLReadDD::Description& dd,
                const Plan& plan, const Options& options);

}  // namespace Move
