#include "link/ModbusRtuMaster.h"

#include <modbus.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef __linux__
#include <linux/serial.h>
#include <sys/ioctl.h>
#endif

#include "link/Ports.h"

namespace Modbus::detail {
namespace {

struct ContextDeleter {
  void operator()(modbus_t* context) const noexcept { modbus_free(context); }
};
using Context = std::unique_ptr<modbus_t, ContextDeleter>;

std::string errorText(int error) {
  return modbus_strerror(error);
}

std::string milliseconds(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g ms", seconds * 1e3);
  return text;
}

bool isExceptionAnswer(int error) {
  return error >= EMBXILFUN && error <= EMBXGTAR;
}

bool isRejectedAnswer(int error) {
  return error == EMBBADCRC || error == EMBBADDATA || error == EMBBADEXC || error == EMBUNKEXC ||
         error == EMBMDATA || error == EMBBADSLAVE;
}

LinkError transactionError(int error, const LineSettings& line, const Exchange& exchange) {
  using Kind = LinkError::Kind;
  const std::string slave = "slave " + std::to_string(exchange.slave) + " on " + line.port;
  if (error == ETIMEDOUT) {
    return LinkError(Kind::Timeout,
                     "No answer from " + slave + " within the response time-out of " +
                         milliseconds(exchange.responseTimeout),
                     error);
  }
  if (isExceptionAnswer(error)) {
    return LinkError(Kind::ExceptionAnswer,
                     "Exception answer from " + slave + ": " + errorText(error), error);
  }
  if (isRejectedAnswer(error)) {
    return LinkError(Kind::BadAnswer, "Rejected answer from " + slave + ": " + errorText(error),
                     error);
  }
  if (error == EINVAL) {
    return LinkError(Kind::BadSetting,
                     "Request not accepted for " + slave + ": " + errorText(error), error);
  }
  return LinkError(Kind::PortUnavailable,
                   "Port " + line.port + " failed (converter unplugged?): " + errorText(error),
                   error);
}

std::string lineText(const LineSettings& line) {
  return std::to_string(line.baudrate) + " baud, parity " + line.parity + ", " +
         std::to_string(line.stopbits) + " stop bit" + (line.stopbits == 1 ? "" : "s");
}

// USB-serial converters hold received bytes for up to 16 ms unless asked not to; a short
// response time-out then expires before the answer arrives. Ports without the setting (ptys,
// plain UARTs) simply refuse, which is fine.
void requestLowLatency([[maybe_unused]] int fd) {
#ifdef __linux__
  serial_struct serial{};
  if (fd >= 0 && ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    (void)ioctl(fd, TIOCSSERIAL, &serial);
  }
#endif
}

void splitSeconds(double seconds, uint32_t& whole, uint32_t& micros) {
  const double rounded = std::round(seconds * 1e6);
  whole = static_cast<uint32_t>(rounded / 1e6);
  micros = static_cast<uint32_t>(rounded - whole * 1e6);
}

}  // namespace

struct RtuMaster::State {
  Context context;
  LineSettings line;

  void close() noexcept {
    if (context) {
      modbus_close(context.get());
      context.reset();
    }
  }

  void open(const LineSettings& wanted) {
    using Kind = LinkError::Kind;
    close();
    Context fresh(
        modbus_new_rtu(wanted.port.c_str(), wanted.baudrate, wanted.parity, 8, wanted.stopbits));
    if (!fresh) {
      const int error = errno;
      throw LinkError(Kind::BadSetting,
                      "Line settings " + lineText(wanted) + " not accepted for " + wanted.port,
                      error);
    }
    modbus_set_error_recovery(fresh.get(), MODBUS_ERROR_RECOVERY_NONE);
    if (modbus_connect(fresh.get()) == -1) {
      const int error = errno;
      if (error == EINVAL) {
        throw LinkError(Kind::BadSetting,
                        "Port " + wanted.port + " does not accept " + lineText(wanted), error);
      }
      throw LinkError(Kind::PortUnavailable, portOpenFailure(wanted.port, error), error);
    }
    requestLowLatency(modbus_get_socket(fresh.get()));
    context = std::move(fresh);
    line = wanted;
  }

  // Slave, time-outs and a clean input buffer for one request.
  void prepare(const LineSettings& wanted, const Exchange& exchange) {
    if (!context || !(line == wanted)) open(wanted);
    modbus_t* ctx = context.get();
    if (modbus_set_slave(ctx, exchange.slave) == -1) {
      throw LinkError(LinkError::Kind::BadSetting,
                      "Slave address " + std::to_string(exchange.slave) + " not accepted", errno);
    }
    if (!(exchange.responseTimeout > 0.0) || exchange.responseTimeout > 3600.0) {
      throw LinkError(
          LinkError::Kind::BadSetting,
          "Response time-out of " + milliseconds(exchange.responseTimeout) + " not accepted",
          EINVAL);
    }
    uint32_t seconds = 0;
    uint32_t micros = 0;
    splitSeconds(exchange.responseTimeout, seconds, micros);
    if (seconds == 0 && micros == 0) micros = 1;
    modbus_set_response_timeout(ctx, seconds, micros);
    // Converters may deliver one answer in chunks; a gap as long as the response time-out still
    // belongs to the same answer.
    modbus_set_byte_timeout(ctx, seconds, micros);
    if (modbus_flush(ctx) == -1) fail(errno, exchange);
  }

  [[noreturn]] void fail(int error, const Exchange& exchange) {
    LinkError failure = transactionError(error, line, exchange);
    const auto kind = failure.kind();
    if (kind != LinkError::Kind::Timeout && kind != LinkError::Kind::ExceptionAnswer) close();
    throw failure;
  }
};

RtuMaster::RtuMaster() : state_(std::make_unique<State>()) {}

RtuMaster::~RtuMaster() {
  state_->close();
}

Registers RtuMaster::readHoldingRegisters(const LineSettings& line, const Exchange& exchange,
                                          int address, int count) {
  state_->prepare(line, exchange);
  Registers values(static_cast<std::size_t>(count));
  if (modbus_read_registers(state_->context.get(), address, count, values.data()) == -1) {
    state_->fail(errno, exchange);
  }
  return values;
}

void RtuMaster::writeHoldingRegisters(const LineSettings& line, const Exchange& exchange,
                                      int address, const Registers& values) {
  state_->prepare(line, exchange);
  if (modbus_write_registers(state_->context.get(), address, static_cast<int>(values.size()),
                             values.data()) == -1) {
    state_->fail(errno, exchange);
  }
}

void RtuMaster::close() noexcept {
  state_->close();
}

bool RtuMaster::isOpen() const noexcept {
  return static_cast<bool>(state_->context);
}

RtuMaster& sharedMaster() {
  static RtuMaster master;
  return master;
}

}  // namespace Modbus::detail
