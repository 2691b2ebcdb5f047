#pragma once
// What a virtual line and the devices on it are made of. One sensor alone on its line is a
// `Config`; several devices behind one pseudo-terminal are a `BusConfig`.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "sim/DelaySpec.h"

namespace Sim {

enum class Fault {
  None,
  Silent,           // never answers
  Garbage,          // answers with random bytes
  BadChecksum,      // a well-formed answer with a wrong CRC
  OtherAddress,     // a well-formed answer from another slave address
  ExceptionAnswer,  // exception code `exceptionCode`
};

// What sits at a slave address.
enum class DeviceKind {
  Sensor,            // one of our sensors: registers from its description, identity of its family
  ForeignException,  // another maker's device: registers 0..99 only, `exceptionCode` for the rest
                     // (the identity read included)
  ForeignIdentity,   // another maker's device whose registers at 101 hold a text of its own
                     // (which may hold a capital V or D, as "MODBUS GATEWAY" does)
};

// A turnaround of a few milliseconds, as measured sensors take between the end of a request
// and the start of their answer.
inline constexpr std::chrono::milliseconds kDefaultTurnaround{5};

// The line between the scanner and the devices: what a device needs of it to answer at all, and
// how the line treats the bytes.
struct LineConfig {
  int baudrate = 19200;
  char parity = 'E';  // 'E', 'N', 'O'
  // Line-true timing: each request's bytes take their time on the wire at the scanner's settings,
  // then the turnaround, then the answer's bytes at the device's own framing (a character is a
  // start bit, 8 data bits, the parity bit unless parity is N, and the stop bits). Without it
  // answers come at the speed of the pseudo-terminal, as the tests want.
  bool lineTiming = false;
  // Used with lineTiming only: one time, a list taken in turn, or a range each answer draws from
  // (a slow sensor: "5-80").
  DelaySpec turnaround = kDefaultTurnaround;
  // Every byte the scanner sends comes back to it, as through an RS-485 converter that echoes
  // its own transmission: before any answer, also for requests that get none.
  bool echo = false;
  // The scanner's USB converter hands the bytes it received on only when its latency timer
  // fires, every this many milliseconds (zero: at once).
  std::chrono::milliseconds converterLatency{0};
  // One RS-485 pair for both directions (with lineTiming): a request on the line while a device
  // answers garbles the rest of that answer and is not understood, and what devices send while
  // the scanner's converter transmits does not reach the scanner. Two devices answering at once
  // garble each other.
  bool halfDuplex = false;
  std::string linkPath;  // if set: a symlink to the pty's device path
};

// When a sensor's writes to its own address, baud-rate, parity, stop-bit and byte-order
// parameters change the settings it answers at.
enum class ApplyMode {
  Never,        // they are kept as values only
  Immediately,  // after the answer to the write
  OnRestart,    // after the answer to a write of its restart parameter
};

// How a sensor answers the write that changes its settings at once (ApplyMode::Immediately).
enum class MovedAnswer {
  FromOld,  // at the old settings, then it moves
  FromNew,  // it moves first: the answer carries the new address
  None,     // it moves without answering
};

// One device at one slave address.
struct SlaveConfig {
  DeviceKind kind = DeviceKind::Sensor;
  int address = 1;
  int stopbits = 1;      // 1 or 2 (served by the stop-bit parameters; not checked on the line)
  int byteorder = 0;     // order of 32-bit values, codes 0..3 as the link's
  std::string identity;  // up to 14 characters at register 101; empty: chosen from the family
  std::optional<std::string> ddFile;  // register map from this device description (sensors)
  Fault fault = Fault::None;
  int exceptionCode = 2;
  DelaySpec answerDelay;  // before each answer, after the turnaround of a timed line
  std::optional<long> vanishAfter;  // stop answering for good after this many requests on the line
  std::set<std::string> ignoreWritesTo;  // identifiers whose writes do not take effect
  // A device with a small buffer: reads of more registers than this get exception 3.
  std::optional<int> longestRead;
  // Registers that do not exist: a read or write that covers one gets exception 2.
  std::set<int> missingRegisters;
  // Identifiers whose writes the device refuses with exception 4 (slave device failure).
  std::set<std::string> refuseWritesTo;
  // Settings changes (sensors with a description): see ApplyMode and MovedAnswer. With
  // `revertOnRestart` a restart brings back the settings the sensor started with (it saves none).
  ApplyMode apply = ApplyMode::Never;
  MovedAnswer movedAnswer = MovedAnswer::FromOld;
  bool revertOnRestart = false;
};

// One sensor alone on its line.
struct Config : LineConfig, SlaveConfig {};

// Several devices behind one pseudo-terminal, all at the line's baud rate and parity.
struct BusConfig : LineConfig {
  std::vector<SlaveConfig> slaves;  // each with an address of its own
};

// The settings the scanner last gave its end of the line.
struct LineState {
  int baudrate = 0;  // 0 when the speed is not a standard one
  char parity = 'N';
  int stopbits = 1;
};

// One request as a device saw it (also those it did not answer).
struct Request {
  int slave;
  int function;
  int address;
  int count;
  bool answered;
};

// The most recent requests kept for inspection; older ones are dropped, so that a sensor left
// running under a long scan or a flood of requests keeps a bounded memory.
inline constexpr std::size_t kRecordedRequests = 65536;

}  // namespace Sim
