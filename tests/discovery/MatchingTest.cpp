// Choosing the device description for a virtual sensor from a companion folder and the working
// directory, both temporary folders.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "DiscoveryTestSupport.h"
#include "discovery/SupportFunctions.h"
#include "link/Modbus.h"
#include "sim/VirtualSensor.h"
#include "tests/support/SmallDocuments.h"

namespace {

using namespace DiscoveryTest;
using ClassDefinition::Sensor;
using SupportFunctions::MatchDDtoDevice;

constexpr const char* kRta203 = "Engine.RTA05_V2.03.00.xml";
constexpr const char* kRta201 = "Engine.RTA05_V2.01.00.xml";
constexpr const char* kNpx = "Engine.NPX-K4_V15.00.00.xml";
// Tests compare Exceptionmessage with this whole text, line break included, so a note appended
// twice, once for each pass, would fail them.
constexpr const char* kNoMatchNote =
    "Error - No DD Matched, check \"DDs\" folder for DD existance\n";
// The text stops before the end of the tag, so a replacement changes the limits and leaves the
// rest of the element as it was. The 1.5 and 2.5 are the limits that the first row of the
// acceptance test expects.
constexpr const char* kRtaFloat0Limits = R"(<Properties Min="1.5" Max="2.5")";

// Each test has an empty companion folder and an empty working directory of its own, fills them
// with files, starts a sensor and runs MatchDDtoDevice. What was chosen is read from the record's
// fields, the lines written and the requests that reached the virtual sensor.
class MatchingTest : public ::testing::Test {
 protected:
  MatchingTest() : companion_("companion"), work_("work"), inWork_(work_.path()) {}

  // Puts a virtual sensor on the line and a fresh record beside it, identified and ready for
  // matching. A further call in the same test replaces both, so neither fields nor requests carry
  // over from one loop round to the next.
  void startSensor(const std::string& ddFixture) {
    Sim::Config config;
    config.address = 3;
    config.baudrate = 19200;
    config.parity = 'E';
    config.ddFile = fixture(ddFixture).string();
    sim_ = std::make_unique<Sim::VirtualSensor>(config);
    sim_->start();
    sensor_ = std::make_unique<Sensor>("not yet defined", sim_->devicePath(), 247);
    // Address, baud rate and parity repeat the configuration of the virtual sensor above. The read
    // that follows names neither sensor nor port, so it relies on this call having come first.
    sensor_->ConfigMB(3, 19200, "E", 1, 3, 0.5);
    // Matching starts from this identity text, so a test that wants another one must set Device
    // after startSensor. std::get throws if the read gave something other than a string.
    sensor_->Device = std::get<std::string>(Modbus::Read("string", 101, 14));
    // Drops the identity read from the record of requests, so that what the tests count afterwards
    // are the requests of matching alone.
    sim_->clearRequests();
  }

  // The RTA V2.03.00 description with a Float0 address that is no number, so that its probes
  // fail after the serial number was read.
  std::string failingRtaDescription() const {
    // The limits stay readable, so this candidate gets past them and its probes start. The request
    // to 1001 is still sent, which lets a test count how often the candidate was tried.
    return replaced(readFile(fixture(kRta203)), R"(Address="2202")", R"(Address="none")");
  }

  // Register addresses of the requests, in the order the sensor received them.
  std::vector<int> requestedAddresses() const {
    std::vector<int> addresses;
    for (const auto& request : sim_->requests()) addresses.push_back(request.address);
    return addresses;
  }
  long requestsAt(int address) const {
    // One copy is taken first, so that begin and end belong to the same sequence.
    const auto all = sim_->requests();
    return std::count_if(all.begin(), all.end(),
                         [&](const Sim::Request& r) { return r.address == address; });
  }

  // The order of these members matters: inWork_ is built from the path of work_, so work_ must be
  // declared before it. Destruction runs backwards: the record goes before the virtual sensor, and
  // inWork_ before the folder it points to.
  TempFolder companion_;
  TempFolder work_;
  WorkingDirectory inWork_;
  std::unique_ptr<Sim::VirtualSensor> sim_;
  std::unique_ptr<Sensor> sensor_;
};

TEST_F(MatchingTest, AcceptsTheFamilysFileAndStoresItsRow) {
  const struct {
    const char* sensorFixture;
    // Differs from sensorFixture and fileFixture in the ".XML" case: there the content is that of
    // V2.01.00 while the name says V2.03.00, and the parameter names expected are those of the
    // content.
    const char* fileFixture;
    const char* fileName;  // as it lies in the companion folder
    const char* serial;
    const char* float0;
    const char* framing;
    // Tells which of the two framing fields the file must fill: true for NPX, whose row names
    // "Stop Bits", false for RTA, whose row names a parity parameter.
    bool framingIsStopBits;
    double min, max;
    std::vector<int> probes;  // in this order: serial number, Float0, framing
    const char* matched;
  } cases[] = {
      {kRta203,
       kRta203,
       kRta203,
       "MB_INFO_SERIALNUMBER",
       "MB_NATT_FLOAT0",
       "MB_CFG_PARITY",
       false,
       1.5,
       2.5,
       {1001, 2202, 1202},
       "Matched RTA DD "},
      {kRta201,
       kRta201,
       kRta201,
       "Serial Number",
       "Float0",
       "Parity",
       false,
       10,
       20,
       {1001, 2202, 1202},
       "Matched RTA DD "},
      // ".XML" is a candidate, and the version keeps it: the row of other versions.
      {kRta201,
       kRta201,
       "Engine.RTA05_V2.03.00.XML",
       "Serial Number",
       "Float0",
       "Parity",
       false,
       10,
       20,
       {1001, 2202, 1202},
       "Matched RTA DD "},
      {kNpx,
       kNpx,
       kNpx,
       "Serial Number",
       "Float0",
       "Stop Bits",
       true,
       0.4,
       0.6,
       {201, 3036, 305},
       "Matched NPX DD "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fileName);
    TempFolder companion("row");
    const auto accepted = companion.copy(c.fileFixture, c.fileName).string();
    // A file of the other family is passed over without a read, wherever the listing puts it.
    companion.copy(c.framingIsStopBits ? kRta203 : kNpx);
    startSensor(c.sensorFixture);
    // Both framing fields get a marker, because matching must write one and leave the other. After
    // an NPX match the stop-bits field holds "Stop Bits" and the parity field still says
    // "earlier"; after an RTA match it is the other way round.
    sensor_->DDLocationStopBits = "earlier";
    sensor_->DDLocationParityANDStopBits = "earlier";
    CapturedLines lines;

    MatchDDtoDevice(*sensor_, companion.path());

    EXPECT_EQ(sensor_->DDLocation.get(), accepted);
    EXPECT_EQ(sensor_->DDLocationSerialNumber.get(), c.serial);
    EXPECT_EQ(sensor_->DDLoactionFloat0.get(), c.float0);
    EXPECT_EQ(sensor_->DDLocationStopBits.get(), c.framingIsStopBits ? c.framing : "earlier");
    EXPECT_EQ(sensor_->DDLocationParityANDStopBits.get(),
              c.framingIsStopBits ? "earlier" : c.framing);
    EXPECT_DOUBLE_EQ(sensor_->Float0Min, c.min);
    EXPECT_DOUBLE_EQ(sensor_->Float0Max, c.max);
    // Compares the whole list, so order and number count too: for NPX exactly 201, 3036, 305. A
    // read caused by the other family's file would show up as an extra entry.
    EXPECT_EQ(requestedAddresses(), c.probes);
    EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
    const std::string identity = sensor_->Device;
    // The family comes before the full identity, so its name appears twice: an identity starting
    // with "NPX-K4 V15.00" gives a line starting with "NPX-K4 NPX-K4 V15.00". The second line ends
    // with the path of the accepted file.
    const std::vector<std::string> expectedLines{
        SupportFunctions::familyOf(identity) + " " + identity, c.matched + accepted};
    EXPECT_EQ(lines.lines(), expectedLines);
  }
}

// The six copies have the same content and differ in their prefix, so each would pass the probes
// and the listing order alone decides. The folder must not change between the match and the
// listing that the test makes for comparison.
TEST_F(MatchingTest, TakesCandidatesInListingOrder) {
  // Several acceptable files: the first that the listing yields wins, whatever its name sorts as.
  for (const char* prefix : {"d ", "a ", "c ", "f ", "b ", "e "})
    companion_.copy(kRta203, std::string(prefix) + kRta203);
  startSensor(kRta203);
  CapturedLines lines;

  MatchDDtoDevice(*sensor_, companion_.path());

  // The folder's own listing order, as the file system yields it.
  EXPECT_EQ(sensor_->DDLocation.get(), fs::directory_iterator(companion_.path())->path().string());
  // Matching ends with the first accepted file; the five other copies get no line.
  EXPECT_EQ(lines.countStartingWith("Matched RTA DD "), 1);
}

// The working directory is empty here, so the second pass has no candidate either. The values
// checked are those of a record that no candidate has touched, such as 0.12 for Float0Min.
TEST_F(MatchingTest, OtherFamilyOnlyLeavesTheRecordAloneAndNotesOnce) {
  companion_.copy(kNpx);
  startSensor(kRta203);
  CapturedLines lines;

  MatchDDtoDevice(*sensor_, companion_.path());

  EXPECT_EQ(sensor_->DDLocation.get(), "not yet defined");
  EXPECT_EQ(sensor_->DDLocationSerialNumber.get(), "unknown");
  EXPECT_EQ(sensor_->DDLoactionFloat0.get(), "unknown");
  EXPECT_DOUBLE_EQ(sensor_->Float0Min, 0.12);
  EXPECT_TRUE(sim_->requests().empty());
  EXPECT_EQ(sensor_->Exceptionmessage.get(), kNoMatchNote);
}

TEST_F(MatchingTest, UnidentifiedFamilyMatchesNothing) {
  companion_.copy(kRta203);
  work_.copy(kNpx);
  startSensor(kRta203);
  // Replaces the identity that startSensor has just read. Files of both families lie ready, so it
  // is the unknown family that keeps them from being tried.
  sensor_->Device = "vd small only";
  CapturedLines lines;

  MatchDDtoDevice(*sensor_, companion_.path());

  EXPECT_EQ(lines.lines().front(), "Not identified vd small only");
  EXPECT_TRUE(sim_->requests().empty());
  EXPECT_EQ(sensor_->Exceptionmessage.get(), kNoMatchNote);
}

// A companion folder that is empty and one that does not exist must behave alike: the working
// directory is listed in both passes.
TEST_F(MatchingTest, EmptyCompanionFolderMeansTwoPassesOverTheWorkingDirectory) {
  writeFile(work_ / kRta203, failingRtaDescription());
  for (const auto& folder : {companion_.path(), companion_ / "absent"}) {
    SCOPED_TRACE(folder.string());
    // A new virtual sensor in each round keeps the count below at 2 for either folder instead of
    // adding up to 4.
    startSensor(kRta203);
    CapturedLines lines;

    MatchDDtoDevice(*sensor_, folder);

    EXPECT_EQ(requestsAt(1001), 2);  // the failing candidate's probes ran once in each pass
    EXPECT_EQ(sensor_->Exceptionmessage.get(), kNoMatchNote);  // once, after both passes
    EXPECT_EQ(lines.countStartingWith("Matched"), 0);
    // The failed candidate's fields stay, with the bare name of the working directory's listing.
    EXPECT_EQ(sensor_->DDLocation.get(), kRta203);
    EXPECT_EQ(sensor_->DDLoactionFloat0.get(), "MB_NATT_FLOAT0");
    EXPECT_DOUBLE_EQ(sensor_->Float0Min, 1.5);
  }
}

TEST_F(MatchingTest, SecondPassListsTheWorkingDirectoryAnew) {
  // At first the working directory holds only a file whose limits cannot be read; a good copy
  // arrives while the first pass runs, and the second pass must see it.
  writeFile(work_ / kRta203, replaced(readFile(fixture(kRta203)), kRtaFloat0Limits,
                                      R"(<Properties Min="low" Max="2.5")"));
  const std::string arrived = std::string("Copy of ") + kRta203;
  startSensor(kRta203);
  // Declared before the hook, which writes to it by reference, so that it outlives the hook.
  std::vector<std::string> lines;
  LineHook hook([&](const std::string& line) {
    lines.push_back(line);
    // The copy is made while matching is still running, at the first skipped file. The check for
    // its existence keeps a second "Skipped DD" line, from the pass that follows, from copying
    // again.
    if (line.starts_with("Skipped DD ") && !fs::exists(work_ / arrived))
      work_.copy(kRta203, arrived);
  });

  MatchDDtoDevice(*sensor_, companion_.path());

  EXPECT_EQ(sensor_->DDLocation.get(), arrived);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Matched RTA DD " + arrived), 1);
  EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
}

TEST_F(MatchingTest, SecondFileOfTheFamilyIsAcceptedAfterTheFirstFailsItsProbes) {
  writeFile(companion_ / kRta203, failingRtaDescription());
  work_.copy(kRta203);
  startSensor(kRta203);
  CapturedLines lines;

  MatchDDtoDevice(*sensor_, companion_.path());

  // The bare name shows which file won: a file accepted from the companion folder is stored with
  // its full path, as the acceptance test expects.
  EXPECT_EQ(sensor_->DDLocation.get(), kRta203);
  EXPECT_EQ(lines.count(std::string("Matched RTA DD ") + kRta203), 1);
  EXPECT_EQ(lines.countStartingWith("Matched"), 1);
  EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
}

// The backup file holds a complete, fitting description, so its name alone rules it out. If it
// were taken, DDLocation would hold its path rather than the bare name from the working directory.
TEST_F(MatchingTest, FilesThatAreNoDeviceDescriptionArePassedOver) {
  writeFile(companion_ / "notes.xml", testsupport::kNotesXml);
  companion_.copy(kRta203, "Engine.RTA05 backup.xml");  // no "_" after "Engine."
  work_.copy(kRta203);
  startSensor(kRta203);
  CapturedLines lines;

  EXPECT_NO_THROW(MatchDDtoDevice(*sensor_, companion_.path()));

  EXPECT_EQ(sensor_->DDLocation.get(), kRta203);
  EXPECT_EQ(lines.count(std::string("Matched RTA DD ") + kRta203), 1);
  EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
}

TEST_F(MatchingTest, CandidateWithUnreadableLimitsIsPassedOverWithOneLine) {
  const std::string rta203 = readFile(fixture(kRta203));
  // The file name stays that of V2.03.00 in each case, and so does the parameter looked up. The
  // content of V2.01.00 therefore fails: it calls the parameter "Float0", not "MB_NATT_FLOAT0".
  const struct {
    const char* what;
    std::string content;
    const char* problem;  // part of the diagnostic line
  } cases[] = {
      {"not well-formed", testsupport::kNotWellFormedXml, ""},
      {"no Float0 parameter", readFile(fixture(kRta201)), "no parameter \"MB_NATT_FLOAT0\""},
      {"no Min", replaced(rta203, kRtaFloat0Limits, R"(<Properties Max="2.5")"), "has no Min"},
      {"neither Min nor Max: Min is looked up first",
       replaced(rta203, kRtaFloat0Limits, R"(<Properties)"), "has no Min"},
      {"Max not a number",
       replaced(rta203, kRtaFloat0Limits, R"(<Properties Min="1.5" Max="high")"),
       "Max \"high\" of \"MB_NATT_FLOAT0\" is not a number"},
      {"Min with two signs",
       replaced(rta203, kRtaFloat0Limits, R"(<Properties Min="+-1.5" Max="2.5")"),
       "Min \"+-1.5\" of \"MB_NATT_FLOAT0\" is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder companion("limits");
    const auto broken = (companion / kRta203).string();
    writeFile(broken, c.content);
    work_.copy(kRta203);
    startSensor(kRta203);
    CapturedLines lines;

    EXPECT_NO_THROW(MatchDDtoDevice(*sensor_, companion.path()));

    const auto all = lines.lines();
    // The line must name the broken file by its full path, followed by a colon and the reason.
    const auto skipped = std::find_if(all.begin(), all.end(), [&](const std::string& line) {
      return line.starts_with("Skipped DD " + broken + ": ");
    });
    // Must be an ASSERT, because the next check dereferences the iterator.
    ASSERT_NE(skipped, all.end());
    EXPECT_NE(skipped->find(c.problem), std::string::npos) << *skipped;
    EXPECT_EQ(lines.countStartingWith("Skipped DD "), 1);
    // The broken candidate was not probed; the working directory's copy was accepted.
    EXPECT_EQ(requestsAt(1001), 1);
    EXPECT_EQ(sensor_->DDLocation.get(), kRta203);
    EXPECT_EQ(sensor_->Exceptionmessage.get(), "");
  }
}

TEST_F(MatchingTest, OnlyCandidateWithUnreadableLimitsEndsWithTheNote) {
  writeFile(companion_ / kRta203, replaced(readFile(fixture(kRta203)), kRtaFloat0Limits,
                                           R"(<Properties Min="low" Max="2.5")"));
  startSensor(kRta203);
  CapturedLines lines;

  EXPECT_NO_THROW(MatchDDtoDevice(*sensor_, companion_.path()));

  EXPECT_EQ(sensor_->Exceptionmessage.get(), kNoMatchNote);
  // Limits are read from the file before the sensor is asked anything, so a candidate that fails
  // there costs no request in either pass.
  EXPECT_TRUE(sim_->requests().empty());
}

}  // namespace
