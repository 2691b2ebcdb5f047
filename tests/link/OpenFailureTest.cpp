// What a failed open of a serial port becomes, by the system's error: the port that refused the
// line settings is a bad setting with the settings named, never a sensor that did not answer; the
// others leave the port unavailable with their cause in words.

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#ifdef _WIN32
#include <windows.h>
#endif

#include "link/ModbusRtuMaster.h"

namespace {

using Kind = Modbus::LinkError::Kind;

TEST(OpenFailure, ARefusedSettingIsReportedAsSuch) {
#ifdef _WIN32
  const std::string port = R"(\\.\COM12)";
  const std::string shown = "COM12";
  // SetCommState's refusals; the others: CreateFile's and GetCommState's.
  const int refused[] = {ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED};
  const struct {
    int error;
    std::string what;
  } unavailable[] = {{ERROR_FILE_NOT_FOUND, "No such port: COM12"},
                     {ERROR_ACCESS_DENIED, "Port COM12 is busy (another program uses it)"},
                     {ERROR_INVALID_HANDLE, "COM12 is not a serial port"}};
#else
  const std::string port = "/dev/ttyUSB7";
  const std::string shown = port;
  const int refused[] = {EINVAL};
  const struct {
    int error;
    std::string what;
  } unavailable[] = {{ENOENT, "No such port: /dev/ttyUSB7"},
                     {EBUSY, "Port /dev/ttyUSB7 is busy (another program uses it)"}};
#endif
  const Modbus::detail::LineSettings line{port, 115200, 'O', 2};
  for (const int error : refused) {
    SCOPED_TRACE(error);
    const Modbus::LinkError failure = Modbus::detail::openFailure(line, error);
    EXPECT_EQ(failure.kind(), Kind::BadSetting);
    EXPECT_EQ(std::string(failure.what()),
              "Port " + shown + " does not accept 115200 baud, parity O, 2 stop bits");
    EXPECT_EQ(failure.errorNumber(), error);
  }
  for (const auto& c : unavailable) {
    SCOPED_TRACE(c.error);
    const Modbus::LinkError failure = Modbus::detail::openFailure(line, c.error);
    EXPECT_EQ(failure.kind(), Kind::PortUnavailable);
    EXPECT_EQ(std::string(failure.what()), c.what);
    EXPECT_EQ(failure.errorNumber(), c.error);
  }
}

}  // namespace
