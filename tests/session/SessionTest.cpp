// The working session against an in-process virtual sensor: the byte-order check, and a backup
// that withholds the access code and stops when asked to.

#include <gtest/gtest.h>

#include <algorithm>

#include "session/BackupWork.h"
#include "session/Session.h"
#include "sim/VirtualSensor.h"

namespace {

const std::string kNpx = std::string(KVS_FIXTURES_DIR) + "/Engine.NPX-K4_V15.00.00.xml";

// The sensor's own byte order is fixed at construction, while settings() takes the order a session
// is told, so a test can make the two disagree. Address, baud rate and parity are repeated in both
// functions and have to stay equal.
struct OnSensor {
  explicit OnSensor(int simOrder) : sim(config(simOrder)) { sim.start(); }
  // Static because the constructor calls it to initialise sim, before any member exists.
  static Sim::Config config(int order) {
    Sim::Config c;
    c.address = 7;
    c.baudrate = 19200;
    c.parity = 'E';
    c.byteorder = order;
    c.ddFile = kNpx;
    return c;
  }
  Work::LinkSettings settings(int order) const {
    Work::LinkSettings s;
    s.comport = sim.devicePath();
    s.dd = kNpx;
    s.MBadress = 7;
    s.baudrate = 19200;
    s.parity = "E";
    s.byteorder = order;
    s.MBTimeout = 0.5;
    return s;
  }
  Sim::VirtualSensor sim;
};

// A failed ASSERT returns from this helper only; the calling test is marked as failed but carries
// on.
void open(Work::Session& session) {
  ASSERT_EQ(session.openDescription(), std::nullopt);
  ASSERT_EQ(session.openLine(), std::nullopt);
}

TEST(SessionByteOrder, OneReadDecidesGivenOrNot) {
  using Outcome = Work::ByteOrderCheck::Outcome;
  struct Case {
    int given;
    bool orderGiven;
    Outcome outcome;
    int used;  // the order the session reads in afterwards
  };
  // The sensor holds order 2. Told 2, the session keeps it; told 3 without orderGiven, it switches
  // to 2; told 0 with orderGiven, it reports WrongOrder and stays at 0, although fitting still
  // names 2.
  const Case cases[] = {
      {2, true, Outcome::Fits, 2},
      {3, false, Outcome::Chosen, 2},
      {0, true, Outcome::WrongOrder, 0},
  };
  OnSensor on(2);
  for (const Case& c : cases) {
    // A new session for each case, since the check is made once per session and its result would
    // otherwise carry over.
    Work::Session session(on.settings(c.given), {Modbus::Echo::Off, {}, {}, c.orderGiven});
    open(session);
    // Cleared after opening, so that the count below covers the check alone.
    on.sim.clearRequests();
    const Work::ByteOrderCheck& check = session.byteOrderCheck();
    EXPECT_EQ(check.outcome, c.outcome) << c.given;
    EXPECT_EQ(check.fitting, std::optional<int>(2));
    EXPECT_EQ(session.byteOrder(), c.used);
    (void)session.byteOrderCheck();
    // Still one request after two calls: the second must answer from the first result.
    EXPECT_EQ(on.sim.requests().size(), 1u) << "one read, once per session";
  }
}

TEST(SessionBackup, WithholdsTheAccessCodeAndStopsWhenCancelled) {
  OnSensor on(3);
  Work::Session session(on.settings(3), {Modbus::Echo::Off, {}, {}, true});
  open(session);
  const Work::TakenBackup taken = Work::takeBackup(session, Work::ReadMode::Batched);
  EXPECT_EQ(taken.withheld, std::vector<std::string>{"Access Code"});
  const auto code = std::find_if(taken.backup.parameters.begin(), taken.backup.parameters.end(),
                                 [](const auto& entry) { return entry.id == "Access Code"; });
  ASSERT_NE(code, taken.backup.parameters.end());
  EXPECT_TRUE(code->withheld);

  // Cancelled from the progress, as a window's button on another thread would.
  std::size_t seen = 0;
  // The callback cancels from the tenth parameter on. The limit of 12 below leaves room for one
  // more report, so seen may end at 10 or 11.
  session.setProgress([&](std::size_t done, std::size_t) {
    seen = done;
    if (done >= 10) session.cancel();
  });
  EXPECT_THROW(Work::takeBackup(session, Work::ReadMode::PerParameter), Work::Cancelled);
  EXPECT_LT(seen, 12u) << "stopped at the next parameter";
  session.clearCancel();
  // The callback has to go before the session is used again, as it would cancel the next backup at
  // its tenth parameter too.
  session.setProgress({});
  // The same session must deliver a full backup after a cancelled one, with as many parameters as
  // the first.
  EXPECT_EQ(Work::takeBackup(session, Work::ReadMode::Batched).backup.parameters.size(),
            taken.backup.parameters.size());
}

}  // namespace
