#include "sim/DeviceImage.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "dd/XMLReadDD.h"
#include "link/WordOrder.h"

namespace Sim {
namespace {

bool swapsRegisterBytes(int byteorder) {
  return byteorder == 1 || byteorder == 2;
}

std::uint16_t swapped(std::uint16_t value) {
  return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

std::optional<long> wholeNumber(const XMLReadDD::OptionalText& text) {
  if (!text) return std::nullopt;
  std::string_view view(*text);
  while (!view.empty() && view.front() == ' ') view.remove_prefix(1);
  while (!view.empty() && view.back() == ' ') view.remove_suffix(1);
  long number = 0;
  const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
  if (view.empty() || error != std::errc{} || end != view.data() + view.size()) return std::nullopt;
  return number;
}

std::optional<double> realNumber(const XMLReadDD::OptionalText& text) {
  if (!text) return std::nullopt;
  try {
    std::size_t used = 0;
    const double number = std::stod(*text, &used);
    return used > 0 ? std::optional<double>(number) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

long halfUp(long count) {
  return (count + 1) / 2;
}

const XMLReadDD::OptionalText& at(const XMLReadDD::TextColumn& column, std::size_t index) {
  static const XMLReadDD::OptionalText none;
  return index < column.size() ? column[index] : none;
}

void put(RegisterMap& map, int address, const std::vector<std::uint16_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) map[address + static_cast<int>(i)] = values[i];
}

struct Column {
  XMLReadDD::TextColumn addresses, identifiers, types, lengths, sizes, minima, maxima;
};

Column readColumns(const std::string& file) {
  XMLReadDD::setDDlocation(file);
  Column c;
  c.addresses = XMLReadDD::getAllMBaddresses();
  c.identifiers = XMLReadDD::getAllZandelname();
  c.types = XMLReadDD::getAllTypes();
  c.lengths = XMLReadDD::getAllLenghts();
  c.sizes = XMLReadDD::getAllSizes();
  c.minima = XMLReadDD::getAllMin();
  c.maxima = XMLReadDD::getAllMax();
  return c;
}

// A value of the parameter's own type, inside its limits where it has them.
std::vector<std::uint16_t> sampleValue(const Column& c, std::size_t i, const ParameterSlot& slot,
                                       int byteorder) {
  const auto low = realNumber(at(c.minima, i));
  const auto high = realNumber(at(c.maxima, i));
  if (slot.type == "string") {
    return encodeText("KVS-" + std::to_string(i), slot.registers, byteorder);
  }
  if (slot.type == "rawdata") {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(slot.registers));
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<std::uint16_t>(i + k);
    return values;
  }
  if (slot.type == "float") {
    const double value = (low && high) ? *low + (*high - *low) * 0.375
                         : low         ? *low
                         : high        ? *high
                                       : 1.5;
    return encodeNumber(slot.type, value, byteorder);
  }
  if (slot.type == "int32" || slot.type == "uint32") {
    const double value =
        (low && high) ? std::floor((*low + *high) / 2) : 1000.0 + static_cast<double>(i);
    return encodeNumber(slot.type, value, byteorder);
  }
  const double value = (low && *low >= 0 && *low <= 65535) ? std::floor(*low) : 0.0;
  return encodeNumber(slot.type, value, byteorder);
}

std::string fitted(std::string text) {
  text.resize(kIdentityRegisters * 2, ' ');
  return text;
}

std::string defaultIdentity(bool rta, const std::string& ddFile) {
  std::smatch version;
  const std::regex pattern(R"(_V(\d+)\.(\d+)\.(\d+))");
  const bool known = std::regex_search(ddFile, version, pattern);
  if (rta)
    return fitted(known ? "RTA05-D" + version[1].str() + "." + version[2].str() + "." +
                              version[3].str()
                        : "RTA05-D2.03.00");
  return fitted(known ? "NPX-K4 V" + version[1].str() + "." + version[2].str() : "NPX-K4 V15.00");
}

int rtaParityCode(char parity, int stopbits) {
  if (parity == 'N' && stopbits == 2) return 0;
  if (parity == 'E' && stopbits == 1) return 1;
  if (parity == 'O' && stopbits == 1) return 2;
  if (parity == 'N' && stopbits == 1) return 3;
  return 4;
}

const ParameterSlot* find(const DeviceImage& image, const std::string& identifier) {
  const auto it = image.parameters.find(identifier);
  return it == image.parameters.end() ? nullptr : &it->second;
}

// Float0, the stop-bit or combined parity parameter: the values the scanner's detection reads.
// Old and new RTA descriptions name Float0 differently; every one present gets a value.
void placeDetectionValues(DeviceImage& image, const Column& c, const Config& config, bool rta) {
  for (std::size_t i = 0; i < c.identifiers.size(); ++i) {
    const auto& identifier = at(c.identifiers, i);
    if (identifier != "Float0" && identifier != "MB_NATT_FLOAT0") continue;
    const auto low = realNumber(at(c.minima, i));
    const auto high = realNumber(at(c.maxima, i));
    const ParameterSlot& slot = image.parameters.at(*identifier);
    if (low && high && slot.type == "float") {
      const float value = chooseReferenceFloat(*low, *high, config.byteorder);
      put(image.registers, slot.address, encodeNumber("float", value, config.byteorder));
    }
  }
  if (rta) {
    for (const char* parity : {"MB_CFG_PARITY", "Parity"}) {
      if (const auto* slot = find(image, parity)) {
        const int code = rtaParityCode(config.parity, config.stopbits);
        put(image.registers, slot->address, encodeNumber(slot->type, code, config.byteorder));
      }
    }
  } else if (const auto* slot = find(image, "Stop Bits")) {
    put(image.registers, slot->address,
        encodeNumber(slot->type, config.stopbits == 2 ? 1 : 0, config.byteorder));
  }
}

void loadDescription(DeviceImage& image, const Config& config) {
  const Column c = readColumns(*config.ddFile);
  for (std::size_t i = 0; i < c.identifiers.size(); ++i) {
    const auto address = wholeNumber(at(c.addresses, i));
    const auto& identifier = at(c.identifiers, i);
    if (!address || *address < 0 || *address > 0xFFFF) continue;
    ParameterSlot slot;
    slot.type = at(c.types, i).value_or("");
    slot.address = static_cast<int>(*address);
    const auto length = wholeNumber(at(c.lengths, i));
    const auto size = wholeNumber(at(c.sizes, i));
    if (slot.type == "float" || slot.type == "int32" || slot.type == "uint32") {
      slot.registers = 2;
    } else if (slot.type == "string") {
      slot.registers = static_cast<int>(halfUp(length.value_or(size.value_or(2))));
    } else if (slot.type == "rawdata") {
      slot.registers = static_cast<int>(halfUp(size.value_or(length.value_or(2))));
    }
    slot.registers = std::max(1, std::min(slot.registers, 125));
    put(image.registers, slot.address, sampleValue(c, i, slot, config.byteorder));
    if (identifier) image.parameters.emplace(*identifier, slot);
  }
  // Old RTA descriptions lack the new serial-number identifier; their file name still tells.
  const bool rta =
      find(image, "MB_INFO_SERIALNUMBER") != nullptr ||
      std::filesystem::path(*config.ddFile).filename().string().find("RTA05") != std::string::npos;
  placeDetectionValues(image, c, config, rta);
  if (config.identity.empty()) image.identity = defaultIdentity(rta, *config.ddFile);
}

}  // namespace

std::vector<std::uint16_t> encodeNumber(const std::string& type, double value, int byteorder) {
  if (type == "float" || type == "int32" || type == "uint32") {
    const std::uint32_t bits =
        type == "float"   ? std::bit_cast<std::uint32_t>(static_cast<float>(value))
        : type == "int32" ? static_cast<std::uint32_t>(static_cast<std::int32_t>(value))
                          : static_cast<std::uint32_t>(static_cast<std::int64_t>(value));
    const auto regs = Modbus::toRegisters(bits, byteorder);
    return {regs[0], regs[1]};
  }
  const auto plain = static_cast<std::uint16_t>(static_cast<long>(value) & 0xFFFF);
  return {swapsRegisterBytes(byteorder) ? swapped(plain) : plain};
}

std::optional<double> decodeNumber(const std::string& type, const std::vector<std::uint16_t>& regs,
                                   int byteorder) {
  if (type == "float" || type == "int32" || type == "uint32") {
    if (regs.size() < 2) return std::nullopt;
    const std::uint32_t bits = Modbus::fromRegisters(regs[0], regs[1], byteorder);
    if (type == "float") return std::bit_cast<float>(bits);
    if (type == "int32") return static_cast<std::int32_t>(bits);
    return bits;
  }
  if (regs.empty()) return std::nullopt;
  return regs.front();
}

std::vector<std::uint16_t> encodeText(const std::string& text, int count, int byteorder) {
  std::string padded = text;
  padded.resize(static_cast<std::size_t>(count) * 2, ' ');
  std::vector<std::uint16_t> regs;
  for (std::size_t i = 0; i < padded.size(); i += 2) {
    const auto high = static_cast<std::uint16_t>(static_cast<unsigned char>(padded[i]));
    const auto low = static_cast<std::uint16_t>(static_cast<unsigned char>(padded[i + 1]));
    const auto reg = static_cast<std::uint16_t>(high << 8 | low);
    regs.push_back(swapsRegisterBytes(byteorder) ? swapped(reg) : reg);
  }
  return regs;
}

float chooseReferenceFloat(double low, double high, int byteorder) {
  const auto inRange = [&](double v) { return v >= low && v <= high; };
  // Fractions of the range with busy mantissas, so that a wrong order scrambles the exponent.
  for (int k = 1; k <= 997; ++k) {
    const double fraction = std::fmod(k * 0.6180339887498949, 1.0);
    const auto candidate = static_cast<float>(low + (high - low) * fraction);
    if (!inRange(candidate)) continue;
    const auto regs = Modbus::toRegisters(std::bit_cast<std::uint32_t>(candidate), byteorder);
    bool unique = true;
    for (int other = 0; other < 4 && unique; ++other) {
      if (other == byteorder) continue;
      const float decoded = std::bit_cast<float>(Modbus::fromRegisters(regs[0], regs[1], other));
      unique = !inRange(decoded);
    }
    if (unique) return candidate;
  }
  throw std::runtime_error("No Float0 value tells the byte orders apart within the limits");
}

DeviceImage buildDeviceImage(const Config& config) {
  DeviceImage image;
  image.identity = config.identity.empty() ? fitted("NPX-K4 V15.00") : fitted(config.identity);
  if (config.ddFile) loadDescription(image, config);
  put(image.registers, kIdentityAddress,
      encodeText(image.identity, kIdentityRegisters, config.byteorder));
  return image;
}

}  // namespace Sim
