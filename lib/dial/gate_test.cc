/*
 * Drives the gate through admissions and reports, mostly on a clock that the tests move by hand,
 * so pauses are checked to the millisecond without sleeping. The last test uses the real clock and
 * goes through Through(), which reports the end of a dial itself.
 */
#include "lib/dial/gate.h"

#include <gtest/gtest.h>

namespace dial {
namespace {

using std::chrono::milliseconds;

class GateTest : public ::testing::Test {
 protected:
  // The clock reads now_, which is declared after gate_. That works because the constructor only
  // stores the clock and does not call it.
  Gate gate_{GateOptions{milliseconds(100), milliseconds(400), 0.0}, [this] { return now_; }};
  std::chrono::steady_clock::time_point now_{};
};

TEST_F(GateTest, DialsFreelyWhileTheServerAnswers) {
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(gate_.Admit(nullptr));
  gate_.Succeeded();
  EXPECT_EQ(gate_.dials(), 5u);
  EXPECT_FALSE(gate_.away());
}

TEST_F(GateTest, OneDialPerPauseWhileAwayWithPausesDoublingUpToTheCap) {
  ASSERT_TRUE(gate_.Admit(nullptr));
  gate_.Failed("dial x: refused");
  std::string why;
  // Each pause: every caller refused at once with the last error, then one dial.
  for (int pause : {100, 200, 400, 400}) {
    // One millisecond short of the pause is still refused; exactly at its end a dial is admitted.
    now_ += milliseconds(pause - 1);
    for (int i = 0; i < 100; ++i) ASSERT_FALSE(gate_.Admit(&why)) << pause;
    EXPECT_EQ(why, "dial x: refused");
    now_ += milliseconds(1);
    ASSERT_TRUE(gate_.Admit(nullptr)) << pause;
    EXPECT_FALSE(gate_.Admit(nullptr)) << "a second dial while one is in flight";
    gate_.Failed("dial x: refused");
  }
  // The first dial plus one for each of the four pauses; refusals are not counted.
  EXPECT_EQ(gate_.dials(), 5u);

  // Late failures of dials made before the outage was known keep the pause as it stands.
  now_ += milliseconds(400);
  ASSERT_TRUE(gate_.Admit(nullptr));
  gate_.Succeeded();
  ASSERT_TRUE(gate_.Admit(nullptr));
  ASSERT_TRUE(gate_.Admit(nullptr));
  gate_.Failed("one");
  // Had this doubled the pause to 200 ms, the Admit() 100 ms later would be refused.
  gate_.Failed("two");
  now_ += milliseconds(100);
  EXPECT_TRUE(gate_.Admit(nullptr)) << "the second failure doubled the first pause";
}

TEST(GateJitterTest, PausesSpreadWithinTheJitter) {
  std::chrono::steady_clock::time_point now{};
  Gate gate(GateOptions{milliseconds(1000), milliseconds(1000), 0.2}, [&] { return now; });
  ASSERT_TRUE(gate.Admit(nullptr));
  gate.Failed("x");
  // 799 ms lies below the shortest pause of 800 and the later total of 1201 above the longest of
  // 1200, so the outcome holds for any random draw.
  now += milliseconds(799);
  EXPECT_FALSE(gate.Admit(nullptr));
  now += milliseconds(402);
  EXPECT_TRUE(gate.Admit(nullptr));
}

TEST(GateThroughTest, RefusalAndFailureReachTheCaller) {
  Gate gate;
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  auto refuse = [](const std::string& why) { return Refused(why); };
  EXPECT_THROW(Through(gate, []() -> int { throw std::runtime_error("dial a: refused"); }, refuse),
               std::runtime_error);
  try {
    // Runs right after the failure, well within the shortest default pause of 80 ms.
    Through(gate, [] { return 1; }, refuse);
    FAIL() << "dialled within the pause";
  } catch (const Refused& e) {
    EXPECT_STREQ(e.what(), "dial a: refused");
  }
  EXPECT_EQ(gate.dials(), 1u);
}

}  // namespace
}  // namespace dial
