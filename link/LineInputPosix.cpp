#include <modbus.h>
#include <termios.h>

#include "link/LineInput.h"

namespace Modbus::detail {

// The library's flush empties both directions of the line (TCIOFLUSH).
int discardReceived(modbus_t* context) {
  return ::tcflush(modbus_get_socket(context), TCIFLUSH) == 0 ? 0 : -1;
}

}  // namespace Modbus::detail
