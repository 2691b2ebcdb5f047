// A read that gets another device's answer first: the late answer of slave 3 arrives while the
// link waits for slave 4's. Refused, it names its sender only where its checksum is right; with
// reads asked again after such answers, the read gets slave 4's own answer and the other one is
// kept for the caller.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <variant>
#include <vector>

#include "link/Link.h"
#include "sim/VirtualBus.h"

namespace {

using Modbus::AnswerFault;
using Modbus::Link;
using Modbus::LinkError;
using std::chrono::milliseconds;

constexpr double kFirstTimeout = 0.1;   // slave 3's answer never comes within it
constexpr double kSecondTimeout = 2.0;  // ample for slave 4's, on a busy machine

struct StrangerCase {
  const char* what;
  Sim::Fault lateFault;  // of slave 3, whose answer comes 400 ms after its request
  AnswerFault refusedAs;
  int keptSender;  // Overheard::slave of the kept answer
};

TEST(StrangerAnswers, AreRefusedByTheirChecksumOrAskedAgainAndKept) {
  const StrangerCase cases[] = {
      {"a whole answer", Sim::Fault::None, AnswerFault::OtherSlave, 3},
      {"a bad checksum", Sim::Fault::BadChecksum, AnswerFault::Checksum, 0},
  };
  for (const StrangerCase& c : cases) {
    for (const bool askAgain : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (askAgain ? ", asked again" : ", refused"));
      Sim::BusConfig bus;
      Sim::SlaveConfig late;
      late.address = 3;
      late.fault = c.lateFault;
      late.answerDelay = milliseconds(400);
      Sim::SlaveConfig slow;
      slow.address = 4;
      slow.answerDelay = milliseconds(800);  // the first request's answer: 800 ms after it
      bus.slaves = {late, slow};
      Sim::VirtualBus line(bus);
      line.start();

      Modbus::LinkSettings settings;
      settings.comport = line.devicePath();
      settings.baudrate = bus.baudrate;
      settings.parity = std::string(1, bus.parity);
      settings.MBadress = 3;
      settings.MBTimeout = kFirstTimeout;
      Link link(settings);
      link.setQuietGuard(false);  // after the time-out, the request to 4 goes out at once
      link.setRereadAfterStrangers(askAgain);
      EXPECT_THROW(link.read("string", 101, 14), LinkError);

      settings.MBadress = 4;
      settings.MBTimeout = kSecondTimeout;
      link.configure(settings);
      if (!askAgain) {
        try {
          link.read("string", 101, 14);
          ADD_FAILURE() << "slave 3's answer was taken for slave 4's";
        } catch (const LinkError& failure) {
          EXPECT_EQ(Modbus::answerFault(failure), c.refusedAs) << failure.what();
          EXPECT_EQ(failure.otherSlave(), c.keptSender) << failure.what();
        }
        EXPECT_TRUE(link.takeOverheard().empty());
        continue;
      }
      const Modbus::RegisterValue identity = link.read("string", 101, 14);
      EXPECT_EQ(std::get<std::string>(identity).size(), 14U);
      const std::vector<Modbus::Overheard> kept = link.takeOverheard();
      ASSERT_FALSE(kept.empty());
      EXPECT_EQ(kept.front().slave, c.keptSender);
      if (c.keptSender != 0) {
        EXPECT_EQ(kept.front().frame.size(), 19U);  // the whole identity answer, CRC included
        EXPECT_EQ(kept.front().frame[0], 3);
      }
      EXPECT_TRUE(link.takeOverheard().empty()) << "taken once";
      // Slave 4 was asked twice, slave 3 once.
      EXPECT_EQ(line.requests(4).size(), 2U);
      EXPECT_EQ(line.requests(3).size(), 1U);
    }
  }
}

}  // namespace
