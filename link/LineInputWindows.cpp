#include <modbus.h>

#include "link/LineInput.h"

namespace Modbus::detail {

// On Windows the library's flush empties the receive buffer alone.
int discardReceived(modbus_t* context) {
  return modbus_flush(context);
}

}  // namespace Modbus::detail
