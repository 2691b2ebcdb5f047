/*
 * Translates between a device's registers and its LiveSettings. The constructor finds the setting
 * parameters under the names of the device's kind; a parameter the description lacks stays empty
 * and is skipped from then on. read() decodes in the byte order in force before the change, while
 * place() encodes in the order of the settings it is given. reorderImage() converts the stored
 * values between two orders but does not store the new order's code, which is the work of place().
 */
#include "sim/SensorSettings.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "sim/PtyLine.h"

#include "common/Numbers.h"
#include "link/Link.h"
#include "link/WordOrder.h"

namespace Sim {
namespace {

// The first identifier found wins, so callers list the preferred name before older ones.
std::optional<ParameterSlot> slotOf(const DeviceImage& image,
                                    std::initializer_list<const char*> identifiers) {
  for (const char* identifier : identifiers) {
    const auto it = image.parameters.find(identifier);
    if (it != image.parameters.end()) return it->second;
  }
  return std::nullopt;
}

// Overlap of two half-open ranges: a slot at 10 with 2 registers is touched by a request for
// register 11 (11 < 12 and 10 < 12), but not by one starting at 12. An absent slot is never
// touched.
bool touches(const std::optional<ParameterSlot>& slot, int first, int count) {
  return slot && first < slot->address + slot->registers && slot->address < first + count;
}

std::vector<std::uint16_t> valuesOf(const RegisterMap& registers, const ParameterSlot& slot) {
  std::vector<std::uint16_t> values;
  for (int a = slot.address; a < slot.address + slot.registers; ++a) {
    // A register the map lacks counts as 0, and the lookup does not create it.
    const auto it = registers.find(a);
    values.push_back(it == registers.end() ? 0 : it->second);
  }
  return values;
}

std::optional<long> codeIn(const RegisterMap& registers, const ParameterSlot& slot,
                           int byteorder) {
  const auto value = decodeNumber(slot.type, valuesOf(registers, slot), byteorder);
  // Infinity equals its own truncation, so isfinite() has to reject it before the cast to long;
  // fractions such as 1.5 are refused as well.
  if (!value || !std::isfinite(*value) || std::trunc(*value) != *value) return std::nullopt;
  return static_cast<long>(*value);
}

// The pointer refers into slot.choices and is valid only as long as the slot is.
const std::string* nameOf(const ParameterSlot& slot, long code) {
  for (const auto& [name, value] : slot.choices)
    if (value == code) return &name;
  return nullptr;
}

std::optional<long> codeOf(const ParameterSlot& slot, const std::string& name) {
  for (const auto& [choice, value] : slot.choices)
    if (choice == name) return value;
  return std::nullopt;
}

void put(RegisterMap& registers, const ParameterSlot& slot, long value, int byteorder) {
  const auto values = encodeNumber(slot.type, static_cast<double>(value), byteorder);
  for (std::size_t i = 0; i < values.size(); ++i)
    registers[slot.address + static_cast<int>(i)] = values[i];
}

// The two arrays are parallel: read() and place() carry an index from one to the other, so their
// order must stay the same.
constexpr const char* kParityNames[] = {"None", "Even", "Odd"};
constexpr char kParityLetters[] = {'N', 'E', 'O'};

std::optional<std::pair<char, int>> fromCombined(long code) {
  switch (code) {
    case 0: return std::make_pair('N', 2);
    case 1: return std::make_pair('E', 1);
    case 2: return std::make_pair('O', 1);
    case 3: return std::make_pair('N', 1);
    default: return std::nullopt;
  }
}

// Inverts fromCombined() by trying each code, which keeps the mapping in one place. ('O', 1) gives
// 2; ('E', 2) has no code and gives nothing.
std::optional<long> toCombined(char parity, int stopbits) {
  for (long code = 0; code <= 3; ++code)
    if (fromCombined(code) == std::make_pair(parity, stopbits)) return code;
  return std::nullopt;
}

}  // namespace

SensorSettings::SensorSettings(const DeviceImage& image) {
  if (image.rta) {
    address_ = slotOf(image, {"MB_CFG_MODBUSADDRESS"});
    baudrate_ = slotOf(image, {"MB_CFG_BAUDRATE"});
    parity_ = slotOf(image, {"MB_CFG_PARITY", "Parity"});
    byteorder_ = slotOf(image, {"MB_CFG_BYTEORDER"});
    restart_ = slotOf(image, {"MB_CFG_RESTARTDEVICE"});
    // stopbits_ stays empty in this branch, since the parity code carries the stop bits too.
    combined_ = true;
  } else {
    address_ = slotOf(image, {"Modbus Address"});
    baudrate_ = slotOf(image, {"Baudrate"});
    parity_ = slotOf(image, {"Parity"});
    stopbits_ = slotOf(image, {"Stop Bits"});
    byteorder_ = slotOf(image, {"MB ByteOrder"});
    restart_ = slotOf(image, {"Restart Device"});
  }
}

// The restart parameter is not a setting and is tested by coversRestart() alone.
bool SensorSettings::coversSetting(int first, int count) const {
  return touches(address_, first, count) || touches(baudrate_, first, count) ||
         touches(parity_, first, count) || touches(stopbits_, first, count) ||
         touches(byteorder_, first, count);
}

bool SensorSettings::coversRestart(int first, int count) const {
  return touches(restart_, first, count);
}

std::optional<LiveSettings> SensorSettings::read(const RegisterMap& registers,
                                                 const LiveSettings& current) const {
  // Works on a copy and returns it only when every value present is valid, so one bad value
  // rejects the whole set.
  LiveSettings next = current;
  // Fixed for the whole read: a write that changes the byte order is itself still encoded in the
  // old one.
  const int order = current.byteorder;
  if (address_) {
    const auto code = codeIn(registers, *address_, order);
    if (!code || *code < Modbus::kLowestSlaveAddress || *code > Modbus::kHighestSlaveAddress)
      return std::nullopt;
    next.address = static_cast<int>(*code);
  }
  if (baudrate_) {
    const auto code = codeIn(registers, *baudrate_, order);
    // Goes from code to option name to number; an unknown code, a name that is no whole number or
    // a rate the pty cannot express all end in refusal.
    const std::string* name = code ? nameOf(*baudrate_, *code) : nullptr;
    const auto rate = name ? Numbers::parseWhole(*name) : std::nullopt;
    if (!rate || !isSupportedBaudrate(static_cast<int>(*rate))) return std::nullopt;
    next.baudrate = static_cast<int>(*rate);
  }
  if (parity_) {
    const auto code = codeIn(registers, *parity_, order);
    if (!code) return std::nullopt;
    if (combined_) {
      const auto framing = fromCombined(*code);
      if (!framing) return std::nullopt;
      next.parity = framing->first;
      next.stopbits = framing->second;
    } else {
      const std::string* name = nameOf(*parity_, *code);
      // A code without a name and a name not in the table both end up at the end position, so one
      // test refuses both.
      const auto* at = name ? std::find(std::begin(kParityNames), std::end(kParityNames), *name)
                            : std::end(kParityNames);
      if (at == std::end(kParityNames)) return std::nullopt;
      next.parity = kParityLetters[at - std::begin(kParityNames)];
    }
  }
  if (stopbits_) {
    const auto code = codeIn(registers, *stopbits_, order);
    if (!code || (*code != 0 && *code != 1)) return std::nullopt;
    // Code 0 means one stop bit and code 1 two; place() writes the reverse.
    next.stopbits = *code == 1 ? 2 : 1;
  }
  if (byteorder_) {
    const auto code = codeIn(registers, *byteorder_, order);
    const std::string* name = code ? nameOf(*byteorder_, *code) : nullptr;
    std::optional<int> found;
    // Ends at once when the code has no name, which leaves `found` empty.
    for (int candidate = 0; candidate <= 3 && name; ++candidate)
      if (*name == Modbus::byteOrderLabel(candidate)) found = candidate;
    if (!found) return std::nullopt;
    next.byteorder = *found;
  }
  return next;
}

void SensorSettings::place(RegisterMap& registers, const LiveSettings& settings) const {
  const int order = settings.byteorder;
  if (address_) put(registers, *address_, settings.address, order);
  if (baudrate_) {
    // A rate the description offers no option for leaves the register as it was; parity and byte
    // order are treated the same way.
    if (const auto code = codeOf(*baudrate_, std::to_string(settings.baudrate)))
      put(registers, *baudrate_, *code, order);
  }
  if (parity_) {
    std::optional<long> code;
    if (combined_) {
      code = toCombined(settings.parity, settings.stopbits);
    } else {
      const auto* at = std::find(std::begin(kParityLetters), std::end(kParityLetters),
                                 settings.parity);
      if (at != std::end(kParityLetters))
        code = codeOf(*parity_, kParityNames[at - std::begin(kParityLetters)]);
    }
    if (code) put(registers, *parity_, *code, order);
  }
  if (stopbits_) put(registers, *stopbits_, settings.stopbits == 2 ? 1 : 0, order);
  if (byteorder_) {
    if (const auto code = codeOf(*byteorder_, Modbus::byteOrderLabel(settings.byteorder)))
      put(registers, *byteorder_, *code, order);
  }
}

void reorderImage(DeviceImage& image, int from, int to) {
  if (from == to) return;
  // A 16-bit value depends only on whether the bytes within a register are swapped, so it needs
  // converting only when the two orders differ in that.
  const bool swapChange = swapsRegisterBytes(from) != swapsRegisterBytes(to);
  std::set<int> done;
  for (const auto& [identifier, slot] : image.parameters) {
    // Several identifiers may share an address. Converting it twice would garble the value, as a
    // second byte swap undoes the first.
    if (!done.insert(slot.address).second) continue;
    auto& regs = image.registers;
    // These take two registers, and the order of the words matters too, so the bits are decoded
    // with `from` and encoded again with `to`.
    if (slot.type == "float" || slot.type == "int32" || slot.type == "uint32") {
      const std::uint32_t bits =
          Modbus::fromRegisters(regs[slot.address], regs[slot.address + 1], from);
      const auto again = Modbus::toRegisters(bits, to);
      regs[slot.address] = again[0];
      // Raw data is left as it is, whatever the orders.
      regs[slot.address + 1] = again[1];
    } else if (slot.type != "rawdata" && swapChange) {
      for (int a = slot.address; a < slot.address + slot.registers; ++a) regs[a] = swapped(regs[a]);
    }
  }
  if (swapChange) {
    // Encoded afresh from the identity string rather than swapped in the registers.
    const auto text = encodeText(image.identity, kIdentityRegisters, to);
    for (int i = 0; i < kIdentityRegisters; ++i)
      image.registers[kIdentityAddress + i] = text[static_cast<std::size_t>(i)];
  }
  // Has to come after the loop over the parameters, which would otherwise convert the new
  // reference values as if they were still in `from`. Each identifier here must also be in
  // image.parameters, or at() throws.
  for (const auto& [identifier, limits] : image.referenceLimits) {
    const auto& slot = image.parameters.at(identifier);
    const float value = chooseReferenceFloat(limits.first, limits.second, to);
    const auto regs = encodeNumber("float", value, to);
    image.registers[slot.address] = regs[0];
    image.registers[slot.address + 1] = regs[1];
  }
}

}  // namespace Sim
