// The link settings before anything changes them; a program of its own so that no other test
// has run Config first.

#include <gtest/gtest.h>

#include "link/Modbus.h"

TEST(LinkDefaults, InitialSettings) {
  EXPECT_EQ(Modbus::MBadress, 247);
  EXPECT_EQ(Modbus::parity, "E");
  EXPECT_EQ(Modbus::baudrate, 19200);
  EXPECT_EQ(Modbus::stopbits, Modbus::StopBitsValue{1});
  EXPECT_EQ(Modbus::byteorder, Modbus::ByteOrderValue{3});
  EXPECT_EQ(Modbus::comport, "COM8");
  EXPECT_DOUBLE_EQ(Modbus::MBTimeout, 0.04);
}

TEST(LinkDefaults, ConfigReplacesAllSeven) {
  Modbus::Config("/dev/ttyUSB3", 12, 9600, "O", std::string("Not valid!"), std::string("Not valid"),
                 0.3);
  EXPECT_EQ(Modbus::comport, "/dev/ttyUSB3");
  EXPECT_EQ(Modbus::MBadress, 12);
  EXPECT_EQ(Modbus::baudrate, 9600);
  EXPECT_EQ(Modbus::parity, "O");
  EXPECT_EQ(Modbus::stopbits, Modbus::StopBitsValue{std::string("Not valid!")});
  EXPECT_EQ(Modbus::byteorder, Modbus::ByteOrderValue{std::string("Not valid")});
  EXPECT_DOUBLE_EQ(Modbus::MBTimeout, 0.3);
}
