/*
 * Carries a byte line over a Win32 communications handle with blocking, non-overlapped calls.
 * open() claims the port, keeps the settings it found and applies its own, and close() puts the
 * old ones back. read() and write() share the handle's one set of timeouts, so each is written to
 * leave the other's part intact. Failing calls leave the system's error in failure_ for the
 * caller.
 */
#include <windows.h>

#include <algorithm>

#include "common/SystemText.h"
#include "link/Ports.h"
#include "link/SerialLine.h"

namespace Modbus::detail {
namespace {

SystemFailure systemFailure(DWORD error) {
  return {static_cast<int>(error), SystemText::errorText(static_cast<int>(error))};
}

}  // namespace

struct SerialLine::System {
  HANDLE handle = INVALID_HANDLE_VALUE;
  DCB old{};  // given back on close
  // MAXDWORD stands for "none set yet": read() clamps its wait to MAXDWORD - 1 at most, so the
  // first read after open() always sets the timeouts.
  DWORD readWait = MAXDWORD;  // the ReadTotalTimeoutConstant set last
};

SerialLine::SerialLine(std::string port) : port_(std::move(port)), system_(std::make_unique<System>()) {}

SerialLine::~SerialLine() {
  close();
}

bool SerialLine::open(const Framing& framing) {
  close();
  const std::wstring device = SystemText::toWide(portDeviceName(port_));
  // Share mode 0 makes the port exclusive: while this handle is open, another open of it fails.
  const HANDLE handle = ::CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    failure_ = systemFailure(::GetLastError());
    return false;
  }
  DCB line{};
  line.DCBlength = sizeof line;
  if (!::GetCommState(handle, &line)) {
    // The error is taken before CloseHandle, which may overwrite it.
    failure_ = systemFailure(::GetLastError());
    failure_.framingRefused = true;
    ::CloseHandle(handle);
    return false;
  }
  system_->old = line;
  line.BaudRate = static_cast<DWORD>(framing.baudrate);
  line.ByteSize = 8;
  line.Parity = framing.parity == 'E' ? EVENPARITY : framing.parity == 'O' ? ODDPARITY : NOPARITY;
  line.fParity = framing.parity != 'N';
  line.StopBits = framing.stopbits == 2 ? TWOSTOPBITS : ONESTOPBIT;
  line.fBinary = TRUE;
  line.fOutxCtsFlow = FALSE;
  line.fOutxDsrFlow = FALSE;
  line.fDtrControl = DTR_CONTROL_ENABLE;
  line.fDsrSensitivity = FALSE;
  line.fOutX = FALSE;
  line.fInX = FALSE;
  line.fErrorChar = FALSE;
  line.fNull = FALSE;
  line.fRtsControl = RTS_CONTROL_ENABLE;
  // If set, a line error would make further reads and writes fail until ClearCommError is called.
  line.fAbortOnError = FALSE;
  if (!::SetCommState(handle, &line)) {
    failure_ = systemFailure(::GetLastError());
    failure_.framingRefused = true;
    ::CloseHandle(handle);
    return false;
  }
  // Stored only once the settings hold, so after a failed open close() finds nothing to restore.
  system_->handle = handle;
  system_->readWait = MAXDWORD;
  return true;
}

void SerialLine::close() noexcept {
  if (system_->handle == INVALID_HANDLE_VALUE) return;
  ::SetCommState(system_->handle, &system_->old);
  ::CloseHandle(system_->handle);
  system_->handle = INVALID_HANDLE_VALUE;
}

bool SerialLine::write(const std::uint8_t* bytes, std::size_t size) {
  // Reads the current timeouts first, so that the read wait remembered in readWait stays true.
  COMMTIMEOUTS timeouts{};
  ::GetCommTimeouts(system_->handle, &timeouts);
  timeouts.WriteTotalTimeoutConstant = 1000;
  timeouts.WriteTotalTimeoutMultiplier = 0;
  ::SetCommTimeouts(system_->handle, &timeouts);
  DWORD wrote = 0;
  if (!::WriteFile(system_->handle, bytes, static_cast<DWORD>(size), &wrote, nullptr)) {
    failure_ = systemFailure(::GetLastError());
    return false;
  }
  // A write that times out still succeeds in WriteFile, so only the count shows the missing bytes.
  if (wrote != size) {
    failure_ = systemFailure(ERROR_WRITE_FAULT);
    return false;
  }
  return true;
}

long SerialLine::read(std::uint8_t* into, std::size_t most, LineClock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - LineClock::now()).count();
  // Back with the first byte, or after the wait: the documented pair of MAXDWORD settings.
  const DWORD wait = static_cast<DWORD>(std::clamp<long long>(left, 1, MAXDWORD - 1));
  // Sets the timeouts only when the wait differs from the last one. With 250.7 ms left the wait is
  // 250; with the deadline past it is 1, as the MAXDWORD pair needs a constant above zero.
  if (wait != system_->readWait) {
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = wait;
    timeouts.WriteTotalTimeoutConstant = 1000;
    if (!::SetCommTimeouts(system_->handle, &timeouts)) {
      failure_ = systemFailure(::GetLastError());
      return -1;
    }
    system_->readWait = wait;
  }
  DWORD got = 0;
  if (!::ReadFile(system_->handle, into, static_cast<DWORD>(most), &got, nullptr)) {
    failure_ = systemFailure(::GetLastError());
    return -1;
  }
  // Zero means that the wait ran out with no byte received.
  return static_cast<long>(got);
}

bool SerialLine::discardInput() {
  if (::PurgeComm(system_->handle, PURGE_RXCLEAR)) return true;
  failure_ = systemFailure(::GetLastError());
  return false;
}

int SerialLine::serialDescriptor() const {
  return -1;
}

}  // namespace Modbus::detail
