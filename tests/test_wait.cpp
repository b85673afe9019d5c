// The host's millisecond wait: how its tuner splits a wait into sleep and spin as the
// kernel's wake-ups and the scheduler behave, and that a wait never ends early.
#include <gtest/gtest.h>
#include <time.h>

#include <cstdint>

#include "platform/linux_host.h"
#include "platform/wait_tuner.h"

namespace {

// Feeds the tuner n waits that woke `late` ns after the time asked, none preempted.
void settle(WaitTuner& t, int64_t late, int n = 200) {
  for (int i = 0; i < n; ++i) t.after_wait(late, false);
}

TEST(WaitTuner, MarginFollowsTheWakeUpLatenessWithinItsCap) {
  struct Case {
    int64_t late;
    int64_t min, max;
  } const cases[] = {
      {0, WaitTuner::kMinMarginNs, WaitTuner::kMinMarginNs},
      {10000, 9000, 12000},
      {30000, 28000, 34000},
      {1000000, WaitTuner::kMaxMarginNs, WaitTuner::kMaxMarginNs},   // the kernel 1 ms late
      {50000000, WaitTuner::kMaxMarginNs, WaitTuner::kMaxMarginNs},  // a 50 ms stall
  };
  for (const Case& c : cases) {
    WaitTuner t;
    settle(t, c.late);
    EXPECT_GE(t.margin(), c.min) << c.late;
    EXPECT_LE(t.margin(), c.max) << c.late;
  }
}

TEST(WaitTuner, OneStallMovesTheMarginLittle) {
  WaitTuner t;
  settle(t, 10000);
  const int64_t before = t.margin();
  t.after_wait(20000000, false);
  EXPECT_LE(t.margin(), before + 40000);
  settle(t, 10000, 40);
  EXPECT_LE(t.margin(), before + 2000);
}

// Counts the waits of plain sleep that follow, up to the next spin.
int plain_waits(WaitTuner& t) {
  int n = 0;
  while (t.margin() == 0) {
    t.after_wait(10000, false);
    if (++n > 100000) break;
  }
  return n;
}

TEST(WaitTuner, PreemptedSpinsSleepPlainlyLongerEachTimeUntilCalm) {
  WaitTuner t;
  settle(t, 10000);
  ASSERT_GT(t.margin(), 0);
  // Each preempted probe doubles the plain stretch, up to its maximum.
  unsigned expect = WaitTuner::kFirstBackoff;
  for (int round = 0; round < 10; ++round) {
    t.after_wait(10000, true);
    EXPECT_EQ(plain_waits(t), static_cast<int>(expect)) << round;
    EXPECT_GT(t.margin(), 0);
    expect = std::min(expect * 2, WaitTuner::kMaxBackoff);
  }
  // A long calm stretch of spinning starts the backoff over.
  settle(t, 10000, WaitTuner::kCalmWaits);
  t.after_wait(10000, true);
  EXPECT_EQ(plain_waits(t), static_cast<int>(WaitTuner::kFirstBackoff));
}

int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

TEST(HostWait, NeverEndsBeforeTheTimeAsked) {
  LinuxHost host;
  for (unsigned ms : {0u, 1u, 1u, 2u, 1u, 5u, 1u, 3u}) {
    for (int i = 0; i < 20; ++i) {
      const int64_t t0 = now_ns();
      host.wait_ms(ms);
      EXPECT_GE(now_ns() - t0, static_cast<int64_t>(ms) * 1000000) << ms;
    }
  }
}

}  // namespace
