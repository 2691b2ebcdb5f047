#pragma once
// The register contents a virtual sensor serves: its identity text and, from a device
// description, a value for every parameter laid out as the sensor sends it.
//
// - Family: RTA when the description holds "MB_INFO_SERIALNUMBER" or its file name names the
//   RTA05 family (old RTA descriptions use the NPX-style identifiers); NPX otherwise.
// - Default identity (14 characters): "RTA05-D2.03.00" style for RTA (a capital D, no capital V),
//   "NPX-K4 V15.00 " style for NPX, the version taken from the file name where it has one.
// - Values, always inside Min..Max where given (the middle of the limits when the usual value
//   lies outside them): "float" a room-temperature water reading for the measured values
//   (density 998.2, temperature 21.5, pressure 1.013, ...) and 1.5 for the others;
//   "int32"/"uint32" 1000 plus the parameter's position; "string" a short text padded with
//   blanks; "rawdata" Size (else Length) bytes of registers; any other type one register (its
//   Min when that fits, else 0).
// - The description is read on its own, never through the scanner's process-wide current file.
// - Detection values: every "Float0"/"MB_NATT_FLOAT0" gets a value inside its limits that falls
//   outside them in each of the three other byte orders; "Stop Bits" (NPX) is 0 for one stop bit
//   and 1 for two; "MB_CFG_PARITY"/"Parity" (RTA) is N/2 -> 0, E/1 -> 1, O/1 -> 2, N/1 -> 3, any
//   other combination 4.
// - Foreign devices (another maker's): registers 0..99 hold their own small values, and
//   those of kind ForeignIdentity hold a text at register 101 ("PM-2100 METER " unless given; any
//   text, "MODBUS GATEWAY" too). Nothing else exists on them: `onlyMapped`.
// - Single registers and texts have their two bytes exchanged in byte orders 1 and 2, as those
//   sensors send them; register lists are left as they are.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sim/Config.h"

namespace Sim {

using RegisterMap = std::map<int, std::uint16_t>;

struct ParameterSlot {
  std::string type;
  int address = 0;
  int registers = 1;
  std::vector<std::pair<std::string, long>> choices;  // "choose": (Name, Value) in order
};

struct DeviceImage {
  RegisterMap registers;
  std::map<std::string, ParameterSlot> parameters;  // by identifier, first in the description
  std::string identity;                             // 14 characters as served at register 101
  bool onlyMapped = false;  // registers missing from the map do not exist (else they read 0)
  bool rta = false;         // the RTA family (else NPX)
  // The Float0 reference parameters and their limits, for a change of byte order.
  std::map<std::string, std::pair<double, double>> referenceLimits;
};

inline constexpr int kIdentityAddress = 101;
inline constexpr int kIdentityRegisters = 7;
inline constexpr const char* kAccessCodeIdentifier = "MB_CFG_ENTERACCESSCODE";
inline constexpr const char* kForeignIdentity = "PM-2100 METER";
// The registers 0..kForeignRegisters-1 of a foreign device.
inline constexpr int kForeignRegisters = 100;
// Device descriptions the sensor reads are at most this large.
inline constexpr std::uintmax_t kMaxDescriptionBytes = 64U * 1024U * 1024U;

// The device at one address of a line with parity `parity`. Throws std::runtime_error naming the
// file when the description cannot be read.
DeviceImage buildDeviceImage(const SlaveConfig& config, char parity);

// The sensor's wire image of a number of the given data type in its byte order ("float",
// "int32"/"uint32": two registers; any other type: one register).
std::vector<std::uint16_t> encodeNumber(const std::string& type, double value, int byteorder);
// The inverse, for values written to the sensor: a single register is taken in the same byte
// order as it is sent (12 written as 0x0C00 in orders 1 and 2).
std::optional<double> decodeNumber(const std::string& type, const std::vector<std::uint16_t>& regs,
                                   int byteorder);
// Byte orders 1 and 2 exchange the two bytes of every register, single registers and texts
// included; swapped() is that exchange.
bool swapsRegisterBytes(int byteorder);
std::uint16_t swapped(std::uint16_t value);
// A text in `count` registers as the sensor sends it (character pairs exchanged in orders 1, 2).
std::vector<std::uint16_t> encodeText(const std::string& text, int count, int byteorder);

// A Float0 value inside [low, high] that leaves the range when decoded in any other byte order.
float chooseReferenceFloat(double low, double high, int byteorder);

}  // namespace Sim
