#include "cli/ScanReport.h"

#include <sstream>

#include "cli/JsonConvert.h"
#include "link/Modbus.h"

namespace Cli {

std::string parityName(const std::string& letter) {
  if (letter == "E") return "Even";
  if (letter == "O") return "Odd";
  if (letter == "N") return "None";
  return letter;
}

std::string acceptedDescription(const ClassDefinition::Sensor& sensor) {
  const std::string notes = sensor.Exceptionmessage.get();
  if (notes.find(kNoDescriptionNote) != std::string::npos) return "";
  const std::string location = sensor.DDLocation.get();
  return location == "not yet defined" ? "" : location;
}

namespace {

nlohmann::json byteOrderLabel(const Modbus::ByteOrderValue& order) {
  const int* code = std::get_if<int>(&order);
  if (!code || *code < 0 || *code > 3) return nullptr;
  return Modbus::byteOrderLabel(*code);
}

}  // namespace

nlohmann::ordered_json scanResultJson(const ClassDefinition::Sensor& sensor, bool found,
                                      int combination) {
  nlohmann::ordered_json out;  // keys in the order a person reads them
  out["found"] = found;
  out["combinations_tried"] = sensor.Counter.load();
  out["combination"] = found ? nlohmann::ordered_json(combination) : nullptr;
  out["port"] = sensor.Comport.get();
  if (!found) {
    // The same keys in every result, so that scripts need not test for them.
    for (const char* key : {"device", "address", "baudrate", "parity", "stopbits", "byteorder",
                            "byteorder_label", "dd"})
      out[key] = nullptr;
    out["notes"] = sensor.Exceptionmessage.get();
    return out;
  }
  const std::string dd = acceptedDescription(sensor);
  out["device"] = sensor.Device.get();
  out["address"] = sensor.Address;
  out["baudrate"] = sensor.Baudrate;
  out["parity"] = sensor.Parity.get();
  out["stopbits"] = toPlainJson(sensor.StopBits.get());
  out["byteorder"] = toPlainJson(sensor.ByteOrder.get());
  out["byteorder_label"] = byteOrderLabel(sensor.ByteOrder.get());
  out["dd"] = dd.empty() ? nlohmann::json(nullptr) : nlohmann::json(dd);
  out["notes"] = sensor.Exceptionmessage.get();
  return out;
}

void printScanResult(std::ostream& out, const ClassDefinition::Sensor& sensor) {
  const Modbus::ByteOrderValue order = sensor.ByteOrder.get();
  const nlohmann::json label = byteOrderLabel(order);
  const std::string dd = acceptedDescription(sensor);
  out << "Sensor found\n"
      << "  Device:       " << sensor.Device.get() << '\n'
      << "  Port:         " << sensor.Comport.get() << '\n'
      << "  Address:      " << sensor.Address << '\n'
      << "  Baud rate:    " << sensor.Baudrate << '\n'
      << "  Parity:       " << parityName(sensor.Parity.get()) << '\n'
      << "  Stop bits:    " << Modbus::toText(sensor.StopBits.get()) << '\n'
      << "  Byte order:   " << Modbus::toText(order);
  if (label.is_string()) out << " (" << label.get<std::string>() << ')';
  out << '\n' << "  Description:  " << (dd.empty() ? "none matched" : dd) << '\n';
  std::istringstream notes(sensor.Exceptionmessage.get());
  std::string line;
  bool first = true;
  while (std::getline(notes, line)) {
    if (line.empty()) continue;
    out << (first ? "  Notes:        " : "                ") << line << '\n';
    first = false;
  }
}

}  // namespace Cli
