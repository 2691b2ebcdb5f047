/*
 * Fills the register map a virtual device answers from. buildDeviceImage picks the kind of device;
 * for a sensor with a description, loadDescription turns the XML into rows, gives each usable row
 * a sample value, settles the family and then lets placeDetectionValues overwrite a few of those
 * values. The identity text goes in last. All steps write to one DeviceImage, and a later write to
 * the same register wins, so their order decides what is served. encodeNumber and encodeText put
 * values into the sensor's byte order, and decodeNumber reads written ones back.
 */
#include "sim/DeviceImage.h"

#include <pugixml.hpp>

#include <algorithm>
#include <bit>
#include <cctype>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <limits>
#include <regex>
#include <stdexcept>
#include <string_view>

#include "common/Numbers.h"
#include "link/WordOrder.h"

namespace Sim {

// Holds for single registers and texts; two-register numbers go through Modbus::toRegisters and
// fromRegisters, which get the byte order itself.
bool swapsRegisterBytes(int byteorder) {
  return byteorder == 1 || byteorder == 2;
}

// Its own inverse: 0x1234 becomes 0x3412 and back again, so encoding and decoding share it. The
// cast drops the bits that the shift moves above bit 15.
std::uint16_t swapped(std::uint16_t value) {
  return static_cast<std::uint16_t>((value << 8) | (value >> 8));
}

namespace {

using Text = std::optional<std::string>;

std::optional<long> wholeNumber(const Text& text) {
  if (!text) return std::nullopt;
  return Numbers::parseWhole(*text);
}

// An infinite or NaN limit counts as no limit, so the range arithmetic on Min and Max works with
// finite numbers only.
std::optional<double> realNumber(const Text& text) {
  if (!text) return std::nullopt;
  const auto number = Numbers::parseDecimal(*text);
  return number && std::isfinite(*number) ? number : std::nullopt;
}

// Bytes to registers, an odd byte taking a whole one: 14 gives 7, 15 gives 8.
long halfUp(long count) {
  return (count + 1) / 2;
}

// Overwrites whatever the registers held, so where parameters overlap the one placed last is
// served.
void put(RegisterMap& map, int address, const std::vector<std::uint16_t>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) map[address + static_cast<int>(i)] = values[i];
}

// What the sensor needs of one parameter of its description.
struct Row {
  // Kept as the text of the attributes, empty when the attribute is missing; numbers are parsed
  // where they are used. These are copies, since the XML document is gone once readRows returns.
  Text identifier, type, address, length, size, minimum, maximum;
  std::vector<std::pair<std::string, long>> choices;
};

// Tells a missing attribute (nullopt) from one that is present but empty (an empty text).
Text attributeOf(const pugi::xml_node& element, const char* name) {
  const pugi::xml_attribute attribute = element.attribute(name);
  return attribute ? Text(attribute.value()) : std::nullopt;
}

// The description is parsed here rather than through the scanner's reader: that reader has one
// process-wide current file, and a sensor started while a scan or a test reads parameters on
// another thread must not switch it under them.
std::vector<Row> readRows(const std::string& file) {
  std::error_code error;
  const auto status = std::filesystem::status(file, error);
  // Refuses directories, pipes and devices before anything is opened. The error_code overloads
  // keep filesystem exceptions out, so the caller gets the message naming the file.
  if (error || !std::filesystem::is_regular_file(status)) {
    throw std::runtime_error("Cannot use the device description " + file + ": not a regular file");
  }
  // The size is asked for first and sets `error`, which the right side then reads; a failed query
  // is therefore refused here too.
  if (std::filesystem::file_size(file, error) > kMaxDescriptionBytes || error) {
    throw std::runtime_error("Cannot use the device description " + file + ": larger than " +
                             std::to_string(kMaxDescriptionBytes / (1024 * 1024)) + " MB");
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_file(file.c_str());
  if (!parsed) {
    throw std::runtime_error("Cannot use the device description " + file + ": " +
                             parsed.description());
  }
  std::vector<Row> rows;
  for (const pugi::xpath_node& found : document.select_nodes("//DDEngineParameter")) {
    const pugi::xml_node parameter = found.node();
    // A missing child gives a null node in pugixml, whose attributes are null as well, so a
    // parameter without these elements yields empty fields instead of failing.
    const pugi::xml_node properties = parameter.child("Properties");
    const pugi::xml_node options = parameter.child("ModbusOptions");
    std::vector<std::pair<std::string, long>> choices;
    for (const pugi::xml_node choice : parameter.child("ChooseOptions").children("ChooseOption")) {
      const auto value = Numbers::parseWhole(choice.attribute("Value").value());
      // A choice whose Value is no whole number is left out; the others keep their order.
      if (value) choices.emplace_back(choice.attribute("Name").value(), static_cast<long>(*value));
    }
    // The order must follow the fields of Row: the first seven are all Text, so two exchanged ones
    // would still compile.
    rows.push_back({attributeOf(options, "ZandelName"), attributeOf(parameter, "Type"),
                    attributeOf(options, "Address"), attributeOf(properties, "Length"),
                    attributeOf(properties, "Size"), attributeOf(properties, "Min"),
                    attributeOf(properties, "Max"), std::move(choices)});
  }
  return rows;
}

// Measured values as a sensor filled with water at room temperature shows them, so that a read
// looks like one from the field rather than an arbitrary point of a wide range.
std::optional<double> typicalProcessValue(const Text& identifier) {
  // Compares letters and digits only, in lower case and without a leading "mbproc":
  // "MB_PROC_DENSITY" and "Density" both end as "density" and give 998.2. Names outside the table
  // give nullopt, and the caller falls back to its own default.
  if (!identifier) return std::nullopt;
  std::string key;
  for (const char ch : *identifier) {
    if (std::isalnum(static_cast<unsigned char>(ch)) != 0) {
      key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(ch))));
    }
  }
  if (key.starts_with("mbproc")) key.erase(0, 6);
  static const std::map<std::string, double, std::less<>> kTypical{
      {"density", 998.2},       {"densitycomp", 998.2},  {"rawdensity", 998.2},
      {"temperature", 21.5},    {"pressure", 1.013},     {"viscosity", 1.002},
      {"dynviscosity", 1.002},  {"kinviscosity", 1.004}, {"concentration", 12.5},
      {"rawtemperature", 21.5}, {"frequency", 1250.0}};
  const auto found = kTypical.find(key);
  return found == kTypical.end() ? std::nullopt : std::optional<double>(found->second);
}

// `wanted` when it lies within the limits there are, else the middle of the limits.
double withinLimits(double wanted, std::optional<double> low, std::optional<double> high) {
  if ((!low || wanted >= *low) && (!high || wanted <= *high)) return wanted;
  if (low && high) return *low + (*high - *low) / 2;
  return low ? *low : *high;
}

// A value of the parameter's own type, inside its limits where it has them.
std::vector<std::uint16_t> sampleValue(const Row& row, std::size_t i, const ParameterSlot& slot,
                                       int byteorder) {
  const auto low = realNumber(row.minimum);
  const auto high = realNumber(row.maximum);
  // encodeText cuts as well as pads: with two registers "KVS-12" is served as "KVS-".
  if (slot.type == "string") {
    return encodeText("KVS-" + std::to_string(i), slot.registers, byteorder);
  }
  if (slot.type == "rawdata") {
    std::vector<std::uint16_t> values(static_cast<std::size_t>(slot.registers));
    // Counts up from the parameter's position, cut to 16 bits, so neighbouring blocks start
    // differently. No byte exchange here: lists go out as they are in every byte order.
    for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<std::uint16_t>(i + k);
    return values;
  }
  if (slot.type == "float") {
    const double value = withinLimits(typicalProcessValue(row.identifier).value_or(1.5), low, high);
    return encodeNumber(slot.type, value, byteorder);
  }
  if (slot.type == "int32" || slot.type == "uint32") {
    // Distinct small counts, so that a backup shows which value came from where.
    const double value = std::floor(withinLimits(1000.0 + static_cast<double>(i), low, high));
    return encodeNumber(slot.type, value, byteorder);
  }
  // The remaining types get one register. A Min of 5.7 gives 5; a missing Min, or one outside
  // 0..65535, gives 0.
  const double value = (low && *low >= 0 && *low <= 65535) ? std::floor(*low) : 0.0;
  return encodeNumber(slot.type, value, byteorder);
}

// Pads or cuts to exactly 14 characters, the length that fills the identity registers.
std::string fitted(std::string text) {
  text.resize(kIdentityRegisters * 2, ' ');
  return text;
}

// Takes the version from the first "_V<n>.<n>.<n>" in the path. "_V2.03.00" gives
// "RTA05-D2.03.00"; for NPX the third number is dropped, so "_V15.04.02" gives "NPX-K4 V15.04" and
// one blank.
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

// The pointer refers into the image's own map: it is not owned by the caller and lasts as long as
// the entry does. nullptr means the description has no such identifier with a usable address.
const ParameterSlot* find(const DeviceImage& image, const std::string& identifier) {
  const auto it = image.parameters.find(identifier);
  return it == image.parameters.end() ? nullptr : &it->second;
}

// Float0, the stop-bit or combined parity parameter: the values the scanner's detection reads.
// Old and new RTA descriptions name Float0 differently; every one present gets a value.
void placeDetectionValues(DeviceImage& image, const std::vector<Row>& rows,
                          const SlaveConfig& config, char parity, bool rta) {
  for (const Row& row : rows) {
    if (row.identifier != "Float0" && row.identifier != "MB_NATT_FLOAT0") continue;
    const auto low = realNumber(row.minimum);
    const auto high = realNumber(row.maximum);
    const ParameterSlot* slot = find(image, *row.identifier);
    // Without both limits there is no range to leave in a wrong byte order, so such a parameter
    // keeps its sample value.
    if (slot != nullptr && low && high && slot->type == "float") {
      image.referenceLimits.emplace(*row.identifier, std::make_pair(*low, *high));
      const float value = chooseReferenceFloat(*low, *high, config.byteorder);
      put(image.registers, slot->address, encodeNumber("float", value, config.byteorder));
    }
  }
  if (rta) {
    for (const char* identifier : {"MB_CFG_PARITY", "Parity"}) {
      if (const auto* slot = find(image, identifier)) {
        const int code = rtaParityCode(parity, config.stopbits);
        put(image.registers, slot->address, encodeNumber(slot->type, code, config.byteorder));
      }
    }
  } else if (const auto* slot = find(image, "Stop Bits")) {
    put(image.registers, slot->address,
        encodeNumber(slot->type, config.stopbits == 2 ? 1 : 0, config.byteorder));
  }
}

// The two byte lengths are preferred differently: a string takes Length before Size, rawdata Size
// before Length, each 2 bytes when both are missing. The clamp gives a zero length one register
// and stops at 125, the most one Modbus read can return: a Length of 300 would need 150 and gets
// 125.
int registersOf(const std::string& type, const Row& row) {
  const auto length = wholeNumber(row.length);
  const auto size = wholeNumber(row.size);
  long registers = 1;
  if (type == "float" || type == "int32" || type == "uint32") {
    registers = 2;
  } else if (type == "string") {
    registers = halfUp(length.value_or(size.value_or(2)));
  } else if (type == "rawdata") {
    registers = halfUp(size.value_or(length.value_or(2)));
  }
  return static_cast<int>(std::clamp(registers, 1L, 125L));
}

// Needs config.ddFile to be set. Throws when the file cannot be used or when no reference value
// exists for a Float0.
void loadDescription(DeviceImage& image, const SlaveConfig& config, char parity) {
  const std::vector<Row> rows = readRows(*config.ddFile);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    const auto address = wholeNumber(row.address);
    // Rows without an address in 0..65535 are skipped, but they still count towards the position
    // `i` that the sample values use.
    if (!address || *address < 0 || *address > 0xFFFF) continue;
    ParameterSlot slot;
    slot.type = row.type.value_or("");
    slot.address = static_cast<int>(*address);
    slot.registers = registersOf(slot.type, row);
    slot.choices = row.choices;
    put(image.registers, slot.address, sampleValue(row, i, slot, config.byteorder));
    // A row without identifier still fills its registers; it just cannot be looked up. emplace
    // keeps the first slot when an identifier repeats.
    if (row.identifier) image.parameters.emplace(*row.identifier, slot);
  }
  // Old RTA descriptions lack the new serial-number identifier; their file name still tells.
  const bool rta =
      find(image, "MB_INFO_SERIALNUMBER") != nullptr ||
      std::filesystem::path(*config.ddFile).filename().string().find("RTA05") != std::string::npos;
  image.rta = rta;
  // Runs after the samples are placed, because it replaces some of them.
  placeDetectionValues(image, rows, config, parity, rta);
  if (config.identity.empty()) image.identity = defaultIdentity(rta, *config.ddFile);
}

}  // namespace

std::vector<std::uint16_t> encodeNumber(const std::string& type, double value, int byteorder) {
  // Whole-number types take the nearest value they can hold (0 for NaN), never an out-of-range
  // conversion.
  constexpr double kFloatMax = std::numeric_limits<float>::max();
  // Fractions are cut toward zero before the clamp: 2.9 gives 2 and -2.9 gives -2.
  const auto whole = [value](double low, double high) {
    return std::isnan(value) ? 0.0 : std::clamp(std::trunc(value), low, high);
  };
  // A float is clamped before the cast because converting a double beyond the float range is
  // undefined; infinity thus becomes the largest float, while NaN passes through.
  if (type == "float" || type == "int32" || type == "uint32") {
    const std::uint32_t bits =
        type == "float" ? std::bit_cast<std::uint32_t>(
                              static_cast<float>(std::clamp(value, -kFloatMax, kFloatMax)))
        : type == "int32" ? static_cast<std::uint32_t>(
                                static_cast<std::int32_t>(whole(-2147483648.0, 2147483647.0)))
                          : static_cast<std::uint32_t>(whole(0.0, 4294967295.0));
    const auto regs = Modbus::toRegisters(bits, byteorder);
    return {regs[0], regs[1]};
  }
  // The range covers signed and unsigned 16-bit values alike: -1 and 65535 both become 0xFFFF, and
  // 70000 is held at 65535. In orders 1 and 2 a 12 leaves as 0x0C00.
  const auto plain =
      static_cast<std::uint16_t>(static_cast<std::int32_t>(whole(-32768.0, 65535.0)) & 0xFFFF);
  return {swapsRegisterBytes(byteorder) ? swapped(plain) : plain};
}

// nullopt when there are too few registers for the type; surplus ones are ignored. A single
// register comes back unsigned, so a -1 encoded as 0xFFFF reads as 65535.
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
  // Written as it is sent: in byte orders 1 and 2 less significant byte first.
  return swapsRegisterBytes(byteorder) ? swapped(regs.front()) : regs.front();
}

std::vector<std::uint16_t> encodeText(const std::string& text, int count, int byteorder) {
  std::string padded = text;
  padded.resize(static_cast<std::size_t>(count) * 2, ' ');
  std::vector<std::uint16_t> regs;
  for (std::size_t i = 0; i < padded.size(); i += 2) {
    // Through unsigned char first: a negative char would be sign-extended and overwrite the other
    // half of the register. "AB" gives 0x4142, or 0x4241 in orders 1 and 2.
    const auto high = static_cast<std::uint16_t>(static_cast<unsigned char>(padded[i]));
    const auto low = static_cast<std::uint16_t>(static_cast<unsigned char>(padded[i + 1]));
    const auto reg = static_cast<std::uint16_t>(high << 8 | low);
    regs.push_back(swapsRegisterBytes(byteorder) ? swapped(reg) : reg);
  }
  return regs;
}

// Tries up to 997 points and returns the first that works, so the same limits and order always
// give the same value. Throws when none does, as with low above high.
float chooseReferenceFloat(double low, double high, int byteorder) {
  const auto inRange = [&](double v) { return v >= low && v <= high; };
  // Fractions of the range with busy mantissas, so that a wrong order scrambles the exponent.
  for (int k = 1; k <= 997; ++k) {
    // The fractional parts jump about the range (0.618, 0.236, 0.854, ...) instead of creeping
    // along it, so few tries are spent on similar values.
    const double fraction = std::fmod(k * 0.6180339887498949, 1.0);
    const auto candidate = static_cast<float>(low + (high - low) * fraction);
    // Rounding to float can push a candidate just past a narrow limit.
    if (!inRange(candidate)) continue;
    const auto regs = Modbus::toRegisters(std::bit_cast<std::uint32_t>(candidate), byteorder);
    bool unique = true;
    for (int other = 0; other < 4 && unique; ++other) {
      if (other == byteorder) continue;
      const float decoded = std::bit_cast<float>(Modbus::fromRegisters(regs[0], regs[1], other));
      // A decoded NaN fails both comparisons and so counts as outside, which is what the detection
      // needs.
      unique = !inRange(decoded);
    }
    if (unique) return candidate;
  }
  throw std::runtime_error("No Float0 value tells the byte orders apart within the limits");
}

DeviceImage buildDeviceImage(const SlaveConfig& config, char parity) {
  DeviceImage image;
  if (config.kind != DeviceKind::Sensor) {
    image.onlyMapped = true;
    for (int a = 0; a < kForeignRegisters; ++a) {
      // Register 7 holds 70, register 99 holds 990.
      image.registers[a] = static_cast<std::uint16_t>(a * 10);
    }
    // Leaves before the identity is written, so registers from 101 on stay unmapped and the
    // identity text stays empty.
    if (config.kind == DeviceKind::ForeignException) return image;
    image.identity = fitted(config.identity.empty() ? kForeignIdentity : config.identity);
  } else {
    // A preliminary default; loadDescription replaces it when the configuration gives no identity
    // of its own.
    image.identity = config.identity.empty() ? fitted("NPX-K4 V15.00") : fitted(config.identity);
    if (config.ddFile) loadDescription(image, config, parity);
  }
  // Written last so that the identity wins over any described parameter that lies on registers 101
  // to 107.
  put(image.registers, kIdentityAddress,
      encodeText(image.identity, kIdentityRegisters, config.byteorder));
  return image;
}

}  // namespace Sim
