// The Sensor record: initial values, ConfigMB into the link settings, the shared backup list and
// Disconnect on the link's own settings.

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "common/DiagnosticOutput.h"
#include "link/Modbus.h"
#include "sensor/ClassDefinition.h"

namespace {

using ClassDefinition::Sensor;
using Modbus::RegisterValue;

// The three constructor arguments land in DDLocation, Comport and Address; the other fields must
// show fixed starting values. StopBits and ByteOrder are compared through their Modbus value types
// because these fields can hold a number or a text marker.
TEST(SensorRecord, NewRecordHoldsInitialValuesAndConstructorArguments) {
  Sensor sensor("some.xml", "/dev/ttyUSB3", 12);
  EXPECT_EQ(sensor.Baudrate, 19200);
  EXPECT_EQ(sensor.Parity.get(), "E");
  EXPECT_EQ(sensor.StopBits.get(), Modbus::StopBitsValue{1});
  EXPECT_EQ(sensor.ByteOrder.get(), Modbus::ByteOrderValue{3});
  EXPECT_DOUBLE_EQ(sensor.MBTimeout, 0.3);
  EXPECT_EQ(sensor.Device.get(), "unknown");
  EXPECT_EQ(sensor.DDLocationSerialNumber.get(), "unknown");
  EXPECT_EQ(sensor.DDLoactionFloat0.get(), "unknown");
  EXPECT_EQ(sensor.DDLocationStopBits.get(), "unknown");
  EXPECT_EQ(sensor.DDLocationParityANDStopBits.get(), "unknown");
  EXPECT_DOUBLE_EQ(sensor.Float0Min, 0.12);
  EXPECT_DOUBLE_EQ(sensor.Float0Max, 0.14);
  EXPECT_EQ(sensor.Counter.load(), 0);
  EXPECT_EQ(sensor.StopSearch.load(), 0);
  EXPECT_EQ(sensor.Exceptionmessage.get(), "");
  EXPECT_EQ(sensor.DDLocation.get(), "some.xml");
  EXPECT_EQ(sensor.Comport.get(), "/dev/ttyUSB3");
  EXPECT_EQ(sensor.Address, 12);
}

// ConfigMB takes address, baud rate, parity, stop bits, byte order and timeout, yet seven link
// settings are checked: the port comes from the record's constructor. The record starts with
// address 247, so a 5 can only come from the call.
TEST(SensorRecord, ConfigMBStoresTheSixValuesAndMakesThemTheLinkSettings) {
  Sensor sensor("some.xml", "/dev/ttyUSB3", 247);
  sensor.ConfigMB(5, 9600, "N", 2, 1, 0.05);

  EXPECT_EQ(sensor.Address, 5);
  EXPECT_EQ(sensor.Baudrate, 9600);
  EXPECT_EQ(sensor.Parity.get(), "N");
  EXPECT_EQ(sensor.StopBits.get(), Modbus::StopBitsValue{2});
  EXPECT_EQ(sensor.ByteOrder.get(), Modbus::ByteOrderValue{1});
  EXPECT_DOUBLE_EQ(sensor.MBTimeout, 0.05);

  EXPECT_EQ(Modbus::comport, "/dev/ttyUSB3");
  EXPECT_EQ(Modbus::MBadress, 5);
  EXPECT_EQ(Modbus::baudrate, 9600);
  EXPECT_EQ(Modbus::parity, "N");
  EXPECT_EQ(Modbus::stopbits, Modbus::StopBitsValue{2});
  EXPECT_EQ(Modbus::byteorder, Modbus::ByteOrderValue{1});
  EXPECT_DOUBLE_EQ(Modbus::MBTimeout, 0.05);
}

// The expected texts are written out, one with an exclamation mark and one without, so a change to
// either marker constant shows up here. The next ConfigMB must replace both markers by numbers, in
// the record and in the link's stop bits.
TEST(SensorRecord, MarkersOfAFailedDetectionGiveWayToTheNextConfigMB) {
  Sensor sensor("some.xml", "/dev/ttyUSB3", 247);
  sensor.StopBits = std::string(Modbus::kStopBitsMarker);
  sensor.ByteOrder = std::string(Modbus::kByteOrderMarker);
  EXPECT_EQ(sensor.StopBits.get(), Modbus::StopBitsValue{std::string("Not valid!")});
  EXPECT_EQ(sensor.ByteOrder.get(), Modbus::ByteOrderValue{std::string("Not valid")});
  EXPECT_NE(sensor.StopBits.get(), Modbus::StopBitsValue{1});

  sensor.ConfigMB(7, 4800, "O", 1, 2, 0.1);
  EXPECT_EQ(sensor.StopBits.get(), Modbus::StopBitsValue{1});
  EXPECT_EQ(sensor.ByteOrder.get(), Modbus::ByteOrderValue{2});
  EXPECT_EQ(Modbus::stopbits, Modbus::StopBitsValue{1});
}

// One list serves the whole process, and other tests may have appended to it, so positions count
// from the size found at the start. With an empty list 42 lands at 0 and the text at 1, whichever
// record appends.
TEST(SensorRecord, BackupListIsSharedByEveryRecordAndOnlyGrows) {
  Sensor first("a.xml", "A", 1);
  Sensor second("b.xml", "B", 2);
  const std::size_t before = Sensor::StartingValue.size();

  first.StartingValue.append(RegisterValue{std::int64_t{42}});
  second.StartingValue.append(RegisterValue{std::string("text")});

  ASSERT_EQ(second.StartingValue.size(), before + 2);
  EXPECT_EQ(second.StartingValue.at(before), RegisterValue{std::int64_t{42}});
  EXPECT_EQ(first.StartingValue.at(before + 1), RegisterValue{std::string("text")});
  EXPECT_EQ(Sensor::StartingValue.snapshot().size(), before + 2);
  // The position equals the size, one past the last entry, and must throw instead of giving some
  // value.
  EXPECT_THROW(first.StartingValue.at(before + 2), std::out_of_range);
}

// Before the call the record says address 33 at 1200 baud and the link says 9 at 38400. If
// Disconnect applied the record's fields first, the last three checks would find the record's
// port, 33 and 1200.
TEST(SensorRecord, DisconnectActsOnTheLinkSettingsAsTheyStand) {
  Modbus::Config("/dev/kvs-no-such-port", 9, 38400, "O", 2, 0, 0.02);
  Sensor sensor("some.xml", "/dev/kvs-other-port", 33);
  sensor.ConfigMB(33, 1200, "N", 1, 3, 0.3);  // the link now holds the record's settings...
  Modbus::Config("/dev/kvs-no-such-port", 9, 38400, "O", 2, 0, 0.02);  // ...and then not

  std::ostringstream out;
  {
    Diagnostics::ScopedRedirect redirect(out);
    sensor.Disconnect();
  }
  // The line is written even though the port named in the link settings does not exist.
  EXPECT_EQ(out.str(), "Sensor disconnected\n");
  // The record's fields were not applied first.
  EXPECT_EQ(Modbus::comport, "/dev/kvs-no-such-port");
  EXPECT_EQ(Modbus::MBadress, 9);
  EXPECT_EQ(Modbus::baudrate, 38400);
}

// The release store pairs with the acquire load below: once the loop sees 1, the worker's earlier
// writes to Device and Exceptionmessage are visible too.
TEST(SensorRecord, StopSearchPublishesTheResultFieldsWrittenBeforeIt) {
  Sensor sensor("some.xml", "port", 1);
  std::thread worker([&sensor] {
    sensor.Device = "RTA05-000123";
    sensor.Exceptionmessage.append("Error - a note");
    sensor.StopSearch.store(1, std::memory_order_release);
  });
  while (sensor.StopSearch.load(std::memory_order_acquire) == 0) std::this_thread::yield();
  EXPECT_EQ(sensor.Device.get(), "RTA05-000123");
  EXPECT_EQ(sensor.Exceptionmessage.get(), "Error - a note");
  // The join comes after the checks because it would itself order the worker's writes before them,
  // and the test would no longer depend on StopSearch.
  worker.join();
}

}  // namespace
