#pragma once
// Settings discovery: the exhaustive search over link settings, the matching of a device
// description to the answering sensor, byte order and framing detection; plus the access-code
// provider of the access levels.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "link/Link.h"
#include "link/RegisterValue.h"
#include "sensor/ClassDefinition.h"

namespace SupportFunctions {

using ClassDefinition::Sensor;
using Modbus::ByteOrderValue;
using Modbus::RegisterValue;

// ---- settings search -----------------------------------------------------------------------

// Windows: the companion program's folder "C:\Program Files (x86)\Korvane\KVS Quillon\DDs";
// elsewhere "/opt/korvane/kvs-quillon/DDs". The working directory is searched after it.
std::filesystem::path defaultCompanionFolder();

struct BaudStep {
  int baudrate;
  double timeoutSeconds;  // response time-out used with this baud rate
};

// The fixed lists, in the order they are tried: 8 baud rates x 3 parities x 247 addresses.
const std::vector<BaudStep>& defaultBaudSteps();
const std::vector<std::string>& defaultParities();  // "E", "N", "O"
inline constexpr int kFirstAddress = Modbus::kLowestSlaveAddress;
inline constexpr int kLastAddress = Modbus::kHighestSlaveAddress;
inline constexpr int kCombinations = 5928;
inline const std::vector<int> list_StopBits{1, 2};

// Number of a combination in the full search: b * 741 + p * 247 + a, with baud-rate position b
// and parity position p counted from 0 in the fixed lists (1 ... 5928).
int combinationNumber(int baudPosition, int parityPosition, int address);

// One combination of the search, with its number in the full search (1 ... 5928).
struct Combination {
  int number;
  int baudrate;
  double timeoutSeconds;
  std::string parity;
  int address;
};

// What a search found at one combination, as a value that outlives the record.
struct FoundDevice {
  enum class Kind {
    Sensor,  // one of our sensors: matched (or not) and its settings detected
    Other,   // another Modbus device: an exception answer to the identity read, or an identity
             // text that fits no family
  };
  Kind kind = Kind::Sensor;
  int combination = 0;            // number in the full search of the answering combination
  int attempts = 0;               // requests of the plan made up to and including this find
  Modbus::LinkSettings settings;  // port, address, baud rate, parity, stop bits and byte order
                                  // as detected (markers where detection failed), and the
                                  // time-out the record read on with
  std::string identity;           // the identity text, corrected for the byte order
  std::string family;             // "NPX-K4", "RTA05" or "Not identified"
  std::optional<std::string> dd;  // the accepted device description; none when none matched
  std::string notes;              // the error notes of this find, each ending in a line break
                                  // except the stop-bit note
  // A byte order whose Float0 value lay within its limits. False where no order did (the order
  // is then 3, the last one tried) or the reads failed ("Not valid").
  bool byteOrderConfirmed = false;
  bool late = false;   // answered later than the search's time-out
  std::string answer;  // Other: what it answered ("exception 2: ..." or its identity as read)
};

// Something the search heard but could not use. Alike ones are counted together: those of one
// kind at one baud rate and parity, and for answers from another slave or unconfirmed answers
// also of one slave.
struct UnusableAnswer {
  enum class Kind {
    BadChecksum,  // a frame with a wrong checksum
    OtherSlave,   // an answer from another slave than the one asked, traced to no combination
    NotAFrame,    // bytes that form no answer: cut short, malformed, not what was asked
    Unconfirmed,  // an identity text or exception answer that could not be heard again
  };
  Kind kind = Kind::BadChecksum;
  int baudrate = 0;
  std::string parity;
  int address = 0;     // the address asked when it was first heard
  int slave = 0;       // OtherSlave and Unconfirmed: who answered
  int count = 1;       // how often
  std::string answer;  // Unconfirmed: what it answered
  double waited = 0;   // Unconfirmed: the longest time-out it was not heard again within

  // "answers with a bad checksum at 19200/E", "an answer from slave 9 to a request for 8 at
  // 19200/E", "bytes that are no Modbus frame at 19200/E", "an answer from slave 30 at 115200/N
  // could not be confirmed".
  std::string text() const;
};

// How a search ended, and everything it found in the order found.
struct SearchOutcome {
  enum class End {
    Found,      // a sensor was found and the search ended there (not with findAll)
    Exhausted,  // every combination of the plan was tried
    Stopped,    // stopped by StopSearch or by the plan's stop request
  };
  End end = End::Exhausted;
  // Requests of the plan made: one per combination tried, not counting the re-reads that confirm
  // an answer, nor combinations that sent nothing because the port could not be used.
  int attempts = 0;
  std::vector<FoundDevice> sensors;
  std::vector<FoundDevice> others;
  std::vector<UnusableAnswer> unusable;  // in the order first heard
};

// The command line's rule for a sensor of ours: a description was matched, or the family's type
// ("NPX-K4", "RTA05") stands in the identity as read in its detected byte order (in either
// character order where no byte order could be detected). The window takes every answer with a
// capital V or D for a sensor; the command line reports anything else as another Modbus device.
bool isOneOfOurs(const FoundDevice& found, const std::string& identityAsRead);

// The order in which the combinations are tried.
enum class SearchOrder {
  Fixed,  // baud rates, then parities, then addresses 1 to 247, as the fixed lists give them
  // First the settings a sensor most likely still has: its initial settings (19200 baud, even
  // parity, address 247: those of a new record and of the link), then the other addresses at that
  // baud rate and parity (1 to 246); then the rest in the fixed order, none twice. Where a narrowed
  // plan lacks 19200 baud or even parity, the plan's own order remains.
  Likely,
};

// How long each combination is given.
enum class SearchPace {
  Specified,  // each request waits its baud rate's response time-out
  // Each request waits only what the wire needs (its bytes and the frame gap); anything heard
  // sends the search back over the combinations just asked, at the specified pace (FastPace.h).
  Fast,
};

// What one search tries. The default is the full search; front ends and tests narrow the lists
// or replace the time-outs. Numbers of combinations are always those of the full, fixed order.
struct SearchPlan {
  std::vector<BaudStep> baudSteps = defaultBaudSteps();
  std::vector<std::string> parities = defaultParities();
  int firstAddress = kFirstAddress;
  int lastAddress = kLastAddress;
  SearchOrder order = SearchOrder::Fixed;
  SearchPace pace = SearchPace::Specified;
  // Called before each attempt with the combination's number in the full search (1 ... 5928)
  // and its settings; for progress displays. Runs on the search's thread.
  std::function<void(int number, int baudrate, const std::string& parity, int address)> onAttempt;
  // Folder searched first for device descriptions (see MatchDDtoDevice).
  std::filesystem::path companionFolder = defaultCompanionFolder();

  // Beyond the first answer. With `findAll` the search goes on after a found sensor (after its
  // matching and detection) through the rest of the plan; StopSearch, raised by each detection,
  // is lowered again by the search. With `sortOutOthers` an exception answer to the identity
  // read, an identity text that fits no family, and a device that matching and detection show to
  // be no sensor of ours (isOneOfOurs) are reported as other Modbus devices and the search goes
  // on; without it (the window's search) the first is a failed attempt and the others are handed
  // to matching and detection like a sensor.
  bool findAll = false;
  bool sortOutOthers = false;
  // Called with each sensor or other device as it is found, on the search's thread.
  std::function<void(const FoundDevice&)> onFound;
  // Tested with StopSearch before each combination; for front ends that stop a findAll search
  // (whose StopSearch the detection raises and the search lowers).
  std::function<bool()> stopRequested;

  // Total combinations of this plan.
  int size() const;
  // The combinations in the order they are tried.
  std::vector<Combination> combinations() const;
  // The same plan with one time-out for every baud rate.
  SearchPlan withTimeout(double seconds) const;
  // Narrowed to the given baud rates / parities (kept in the fixed order); throws
  // std::invalid_argument for a value that is not in the fixed lists.
  SearchPlan onlyBaudrates(const std::vector<int>& baudrates) const;
  SearchPlan onlyParities(const std::vector<std::string>& parities) const;
  SearchPlan onlyAddresses(int first, int last) const;
};

// The full search with the fixed lists and time-outs.
void findMBSettings(Sensor& sensor);
// Counter := 0, then per combination: stop when StopSearch is raised, ConfigMB (one stop bit,
// byte order 3), Counter + 1, onAttempt, and the guarded attempt: identity read ("string", 101,
// 14) into Device and onto the record's output, MatchDDtoDevice (with the plan's companion
// folder), findDeviceSetting, end. Any failure of the attempt is dropped and the next combination
// follows. Counter counts the combinations of this plan tried; with the full plan in the fixed
// order it is the number of the combination, and an exhausted search ends at the plan's size.
// A failure of onAttempt itself is not caught.
//
// Every answer that passed its checksum is followed up before it is handed over (see FollowUp.h):
// confirmed on its own combination, or, where it came late or from another slave, traced back to
// the combination tried lately that sent it, with time-outs widened round by round up to a
// second. The record then holds the sender's settings and the time-out that worked, for the reads
// of matching and detection, and one line says so where the answer came late; an answer within
// the search's time-out changes neither the time-out nor the lines. While the answer is handed
// over, Counter shows the sender's place in the plan; where the search goes on after it, Counter
// is back at the combinations tried. An identity that cannot be settled is handed on from the
// combination that heard it, as without a follow-up; it and every other answer that cannot be
// settled are listed in the outcome's `unusable` (as are answers with a bad checksum, from
// another slave, or bytes that are no Modbus frame); an unsettled exception answer is also said
// in one line on the record's output the first time it is heard. The search runs with the link's
// quiet guard off after time-outs (a confirmation costs nothing on the many unanswered attempts)
// and on after rejected answers; follow-up, matching and detection run with it on. Reads that get
// another device's answer are asked again, and the answers the link kept meanwhile are followed
// up in their turn; at the specified pace the last combination of each baud rate and parity
// listens detail::kSettingsChange more before the settings change.
SearchOutcome findMBSettings(Sensor& sensor, const SearchPlan& plan);

// ---- device-description matching -----------------------------------------------------------

// The note appended when no device description was accepted.
inline constexpr const char* kNoDDMatchedNote =
    "Error - No DD Matched, check \"DDs\" folder for DD existance\n";

// The family from an identity text: "NPX-K4", "RTA05" or "Not identified". A capital "V"
// anywhere decides NPX-K4 before a capital "D" decides RTA05; small letters count for nothing.
std::string familyOf(const std::string& identity);

// Type and version cut from a device description's file name "...Engine.<type>_<version>.xml":
// the text after the first "Engine." up to the next "Engine." or the end; the type runs to its
// first "_", the version from there to the second "_" (or the end), cut before its first ".x".
// That last cut is case-sensitive, so "Engine.RTA05_V2.03.00.XML" has the version "V2.03.00.XML".
// Only the file name part of `path` is cut. For the fixed locations this is the same as cutting
// the whole path, since neither the companion folder's path nor a bare name of the working
// directory holds "Engine." before the file name; for a folder chosen by the user (kvs-scan) it
// keeps a folder such as "/home/Engine.old_x/" from deciding type and version.
// Empty when the name holds no "Engine." or nothing after it holds a "_".
struct DDFileName {
  std::string type;
  std::string version;
};
std::optional<DDFileName> cutTypeAndVersion(const std::string& path);

// The identifiers the detection reads for one family and firmware version.
struct DetectionIdentifiers {
  std::string serialNumber;  // -> DDLocationSerialNumber
  std::string float0;        // -> DDLoactionFloat0; its Properties Min/Max are the limits
  std::string framing;       // -> the family's framing field
  bool framingIsStopBits;    // NPX-K4: DDLocationStopBits; RTA05: DDLocationParityANDStopBits
};
// Empty for a type other than "NPX-K4" and "RTA05".
std::optional<DetectionIdentifiers> detectionIdentifiers(const std::string& type,
                                                         const std::string& version);

// Device description candidates in `folder`: every regular file whose name ends in ".xml" in any
// letter case, in the order the directory listing yields them, unsorted. "*.xml" is matched as the
// Windows pattern search matches it, without regard to case, on every platform, so that
// "Engine.RTA05_V2.03.00.XML" is a candidate on Linux too (its version keeps ".XML", see
// cutTypeAndVersion). Hidden files (name starting with ".") are not taken. With `bareNames` the
// file names alone, else full paths. An absent or unreadable folder gives none.
std::vector<std::string> findDDCandidates(const std::filesystem::path& folder, bool bareNames);

// Chooses the device description of the sensor whose identity text is in `Device`: the companion
// folder's "*.xml" files (full paths) or, when it holds none, the working directory's (bare names)
// in a first pass, the working directory's in a second. The first file of the family whose three
// probe reads succeed is accepted ("Matched NPX DD <path>" / "Matched RTA DD <path>"); after two
// passes without one, "Error - No DD Matched, check "DDs" folder for DD existance" and a line break
// are appended to Exceptionmessage. A file whose name is no device description name (notes.xml, a
// renamed copy) is passed over, and so is a file of the family whose Float0 limits cannot be read
// (one diagnostic line names the file and what is wrong). Fields set for a candidate that failed
// are not undone; only the framing field of the family is written.
// Default companion folder: on Windows "C:\Program Files (x86)\Korvane\KVS Quillon\DDs", elsewhere
// "/opt/korvane/kvs-quillon/DDs" (defaultCompanionFolder()).
void MatchDDtoDevice(Sensor& sensor,
                     const std::filesystem::path& companionFolder = defaultCompanionFolder());

// ---- byte order and framing detection ------------------------------------------------------

// Byte order: orders 0 to 3 in turn until Float0 lies within [Float0Min, Float0Max] (NaN never
// does); none in range leaves 3; a failed read or a value that is no number gives "Not valid" and
// the note "Error - Failed to read ByteOrder\n". Device is corrected for the order. Stop bits from
// DDLocationStopBits (the whole number 0 -> list_StopBits[0], 1 -> list_StopBits[1]; a
// floating-point value does not count), else parity and stop bits from
// DDLocationParityANDStopBits (0: N/2, 1: E/1, 2: O/1, 3: N/1, other: unchanged); when that fails
// too, StopBits "Not valid!" and the note "Error - Failed to read StopBit ". Then StopSearch is
// raised (publishing all of the above) and the port released; only a failed release throws.
void findDeviceSetting(Sensor& sensor, const std::vector<int>& list_StopBits);
// findDeviceSetting, telling also whether an order's Float0 value lay within its limits.
struct DetectedSettings {
  bool byteOrderConfirmed = false;
};
DetectedSettings detectDeviceSetting(Sensor& sensor, const std::vector<int>& list_StopBits);

// Orders 0 and 3 leave Data as it is. Any other order (the marker "Not valid" too) exchanges the
// characters of a text pair by pair; orders 1 and 2 shift a whole number right by 8 bits (floor).
// Throws std::invalid_argument where the correction cannot apply (a floating-point number or a
// list with byte order 1 or 2).
RegisterValue UseByteOrderOnData(const RegisterValue& Data, const ByteOrderValue& ByteOrder);
// (value & 255) << 8 plus value >> 8.
std::int64_t swapBytes(std::int64_t value);
// Number rounded to as many decimals as the shortest text that reads back as ExampleNumber has
// after its point (std::to_chars: "0.01" -> 2, "1.5e-05" -> 5, "100" or "1e-05" -> no point, Number
// unchanged). The rounding is of Number's exact binary value, exact halves to the even digit
// (0.125 -> 0.12, 0.375 -> 0.38, 2.675 -> 2.67 since 2.675 is stored as 2.67499...).
double SmartRounding(double ExampleNumber, double Number);

// ---- access levels -------------------------------------------------------------------------

// The access code of the level named "Service" or "Maintenace", from the settings (file or
// environment). Throws std::runtime_error naming the setting to fill in when none is configured,
// and refuses a code from a settings file that other users can read (the message says how to
// restrict it). The code itself never appears in a message. The sensor argument is not used.
long getAccessCode(const Sensor& sensor, const std::string& AccessLevel);

}  // namespace SupportFunctions
