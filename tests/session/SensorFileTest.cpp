// The sensor file's reader and writer, from small documents inline.

#include <gtest/gtest.h>

#include "session/SensorFile.h"

namespace {

using Work::FoundSensor;

// Returned by value, so a test can change or reset fields of its own copy without affecting the
// others.
FoundSensor sample() {
  FoundSensor s;
  s.port = "/dev/ttyUSB0";
  s.address = 17;
  s.baudrate = 115200;
  s.parity = "N";
  s.stopbits = 2;
  s.byteorder = 2;
  s.timeoutMs = 300;
  s.byteOrderConfirmed = true;
  s.dd = "/opt/dd/Engine.NPX-K4_V15.00.00.xml";
  s.identity = "NPX-K4 V15.00 ";
  s.family = "NPX-K4";
  s.serialNumber = "KVS-1";
  s.found = "2027-01-05T03:10:00Z";
  s.tool = "kvs-scan 0.1.0";
  return s;
}

TEST(SensorFile, WrittenAndReadBackOneObjectOrAnArray) {
  const auto one = Work::parseSensorFile(Work::sensorFileText({sample()}));
  // ASSERT ends the test on a wrong size, before one[0] would index an empty vector.
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].address, 17);
  EXPECT_EQ(one[0].byteorder, 2);
  EXPECT_EQ(one[0].serialNumber, std::optional<std::string>("KVS-1"));
  EXPECT_TRUE(one[0].byteOrderConfirmed);
  FoundSensor second = sample();
  second.port = "/dev/ttyUSB1";
  // Two sensors are written as a JSON array, hence the opening bracket. The reader returns a
  // vector for one object as well as for an array and keeps the written order, so ttyUSB1 is
  // expected at index 1.
  const std::string text = Work::sensorFileText({sample(), second});
  EXPECT_EQ(text.front(), '[');
  const auto two = Work::parseSensorFile(text);
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[1].port, std::optional<std::string>("/dev/ttyUSB1"));
}

TEST(SensorFile, ScanOutputAndBackupFilesAreRead) {
  // A scan's --json output for one port: the port from the result, the rest from each sensor.
  const auto scanned = Work::parseSensorFile(R"({"found": true, "port": "/dev/ttyS3",
    "sensors": [{"device": "RTA05 D2.03", "family": "RTA05", "address": 9, "baudrate": 9600,
                 "parity": "E", "stopbits": "Not valid!", "byteorder": 3,
                 "byteorder_confirmed": false, "dd": "Engine.RTA05_V2.03.00.xml"}]})");
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_EQ(scanned[0].port, std::optional<std::string>("/dev/ttyS3"));
  EXPECT_EQ(scanned[0].address, 9);
  // Text in place of the number leaves this one setting unset instead of refusing the file; the
  // address beside it is still read.
  EXPECT_EQ(scanned[0].stopbits, std::nullopt) << "a marker is no setting";
  // Here the port and the other settings stand together under link, and timeout_ms arrives as
  // timeoutMs.
  const auto backup = Work::parseSensorFile(R"({"format": "kvs-scan backup", "version": 2,
    "dd": "/x/Engine.NPX-K4_V15.00.00.xml", "link": {"port": "COM4", "address": 3,
    "baudrate": 19200, "parity": "E", "stopbits": 1, "byteorder": 0, "timeout_ms": 500},
    "parameters": []})");
  ASSERT_EQ(backup.size(), 1u);
  EXPECT_EQ(backup[0].port, std::optional<std::string>("COM4"));
  EXPECT_EQ(backup[0].timeoutMs, 500);
}

TEST(SensorFile, ContentThatIsNoSensorFileIsRefused) {
  // These must end in SensorFileError, not in a partly filled result: empty text, an array of
  // numbers, a version of 9, values such as address 300 or parity X, an object without sensors,
  // and deep nesting.
  const char* const refused[] = {
      "", "[1, 2]", R"({"format": "kvs-scan sensor", "version": 9, "link": {}})",
      R"({"format": "kvs-scan sensor", "version": 1, "link": {"address": 300}})",
      R"({"format": "kvs-scan sensor", "version": 1, "link": {"parity": "X"}})",
      R"({"notes": "a scan result needs sensors"})",
      "[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]",
      "66666965156666666666e6000"};  // a number beyond a double (found by the fuzzer)
  for (const char* text : refused)
    EXPECT_THROW(Work::parseSensorFile(text), Work::SensorFileError) << text;
}

TEST(SensorFile, AnOptionBesideTheFileWinsAndAMissingSettingIsNamed) {
  FoundSensor s = sample();
  // Only a given value that differs from the file's is reported: address 18 replaces 17 and yields
  // the single setAside entry, the equal port yields none, and the baud rate, not given, stays at
  // 115200.
  Work::GivenSettings given;
  given.address = 18;
  given.port = "/dev/ttyUSB0";  // the same as the file's: nothing set aside
  const auto resolved = Work::resolveSensor(s, given, "sensor.json");
  EXPECT_EQ(resolved.settings.MBadress, 18);
  EXPECT_EQ(resolved.settings.baudrate, 115200);
  ASSERT_EQ(resolved.setAside.size(), 1u);
  EXPECT_EQ(resolved.setAside[0], "--address 18 is used in place of the file's 17");

  // With the order gone from the file and no options given, nothing can supply it, so resolving
  // must throw instead of assuming a default.
  s.byteorder.reset();
  try {
    (void)Work::resolveSensor(s, {}, "sensor.json");
    // Reached only if nothing was thrown; without it the test would pass silently in that case.
    ADD_FAILURE() << "a missing byte order was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(),
                 "The sensor file sensor.json holds no byte order (the scan could not tell it); "
                 "give --byteorder, or scan again with --save.");
  }
}

}  // namespace
