#pragma once
// A virtual sensor's own link settings as its parameters hold them: where they lie in its
// description, what a write to them means, and the change of byte order that re-encodes every
// value it serves.
//
// - RTA: "MB_CFG_MODBUSADDRESS", "MB_CFG_BAUDRATE", "MB_CFG_PARITY" (old descriptions: "Parity";
//   the combined code 0: N/2, 1: E/1, 2: O/1, 3: N/1), "MB_CFG_BYTEORDER", restart
//   "MB_CFG_RESTARTDEVICE". NPX: "Modbus Address", "Baudrate", "Parity" (a choice named None,
//   Even or Odd), "Stop Bits" (0: one stop bit, 1: two), "MB ByteOrder", restart "Restart Device".
// - Baud rates and byte orders are choices: the option's Name is the rate ("19200") or the
//   order's label ("3210"), its Value the code written.
// - A value that names no setting (address 0, a code no option has, a combined code 4) is refused
//   with exception 3 (illegal data value) and not kept.

#include <optional>
#include <initializer_list>
#include <string>

#include "sim/DeviceImage.h"

namespace Sim {

struct LiveSettings {
  int address = 1;
  int baudrate = 19200;
  char parity = 'E';
  int stopbits = 1;
  int byteorder = 0;
  bool operator==(const LiveSettings&) const = default;
};

class SensorSettings {
 public:
  explicit SensorSettings(const DeviceImage& image);

  // True when the registers first..first+count-1 touch a setting / the restart parameter.
  bool coversSetting(int first, int count) const;
  bool coversRestart(int first, int count) const;
  // The settings that `registers` hold, starting from `current` for those the description lacks;
  // nothing when a value there names no setting.
  std::optional<LiveSettings> read(const RegisterMap& registers, const LiveSettings& current) const;
  // Writes `settings` into the setting parameters of `registers` in `settings.byteorder`.
  void place(RegisterMap& registers, const LiveSettings& settings) const;

 private:
  std::optional<ParameterSlot> address_, baudrate_, parity_, stopbits_, byteorder_, restart_;
  bool combined_ = false;  // parity_ is the RTA code of parity and stop bits
};

// Re-encodes every parameter of `image` (and its identity text) from byte order `from` to `to`,
// and gives the Float0 references values that tell `to` from the other orders.
void reorderImage(DeviceImage& image, int from, int to);

}  // namespace Sim
