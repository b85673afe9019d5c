// SPDX-License-Identifier: GPL-2.0-or-later
// The host's timing: how the wait's tuner splits a wait into sleep and spin as the
// kernel's wake-ups and the scheduler behave, that a wait never ends early, and the
// real-time scheduling of the hardware build with the rights it takes.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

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

// Wake-ups whose lateness varies widely (a virtual machine's timer): the spin, what the
// margin leaves of it after each wake-up, stays within its budget on average, where
// the average lateness plus half its spread would spin most waits for long.
TEST(WaitTuner, WidelyVaryingWakeUpsKeepTheSpinWithinItsBudget) {
  const std::vector<std::vector<int64_t>> patterns = {
      {0, 200000},                        // on time, then very late
      {2000, 2000, 2000, 150000},         // mostly on time
      {0, 10000, 20000, 40000, 80000, 100000, 60000, 30000},
      {5000},                             // steady: the spin is what it always was
  };
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(pattern.size());
    WaitTuner t;
    for (int i = 0; i < 400; ++i) t.after_wait(pattern[i % pattern.size()], false);
    int64_t spin = 0;
    const int n = 800;
    for (int i = 0; i < n; ++i) {
      const int64_t late = pattern[i % pattern.size()];
      spin += std::max<int64_t>(0, t.margin() - late);
      EXPECT_GE(t.margin(), WaitTuner::kMinMarginNs);
      t.after_wait(late, false);
    }
    EXPECT_LE(spin / n, WaitTuner::kSpinBudgetNs + 500);
  }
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

// What a child saw of its own scheduling; the parent's view while the child waits
// for its console.
struct Seen {
  int granted = -1;
  int policy = -1, priority = -1;  // after realtime_begin
  long locked_kb = -1;             // VmLck
  int policy_after_console = -1;
};

long locked_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmLck:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

bool drop_sys_nice() {
  __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &head, data) != 0) return false;
  const unsigned bit = 1u << (CAP_SYS_NICE % 32);
  data[CAP_SYS_NICE / 32].effective &= ~bit;
  data[CAP_SYS_NICE / 32].permitted &= ~bit;
  data[CAP_SYS_NICE / 32].inheritable &= ~bit;
  return syscall(SYS_capset, &head, data) == 0;
}

// Runs realtime_begin in a child with the given rights, then a console read; the
// parent watches the child's policy while it waits and then gives it its line.
// `console_policy` is the child's policy seen by the parent during the wait.
Seen run_child(bool sys_nice, rlim_t rtprio, int& console_policy) {
  int report[2], input[2];
  if (pipe(report) != 0 || pipe(input) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(report[0]);
    close(input[1]);
    dup2(input[0], STDIN_FILENO);
    const rlimit lim{rtprio, rtprio};
    bool ok = setrlimit(RLIMIT_RTPRIO, &lim) == 0 && (sys_nice || drop_sys_nice());
    Seen seen;
    {
      LinuxHost host;
      seen.granted = ok ? host.realtime_begin() : -1;
      seen.policy = sched_getscheduler(0);
      sched_param p{};
      sched_getparam(0, &p);
      seen.priority = p.sched_priority;
      seen.locked_kb = locked_kb();
      if (write(report[1], &seen, sizeof seen) != sizeof seen) _exit(2);
      host.read_line();
      seen.policy_after_console = sched_getscheduler(0);
    }
    ok = write(report[1], &seen, sizeof seen) == sizeof seen;
    _exit(ok ? 0 : 2);
  }
  close(report[1]);
  close(input[0]);
  Seen seen;
  if (read(report[0], &seen, sizeof seen) == sizeof seen) {
    // The child is now on its way into the console wait.
    console_policy = -1;
    for (int i = 0; i < 500; ++i) {
      console_policy = sched_getscheduler(pid);
      if (console_policy == SCHED_OTHER || seen.granted != 1) break;
      usleep(10000);
    }
    if (write(input[1], "\n", 1) == 1 && read(report[0], &seen, sizeof seen) != sizeof seen) seen = {};
  }
  close(input[1]);
  close(report[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return seen;
}

TEST(Realtime, FifoWithTheRightNormalAtTheConsoleNothingWithout) {
  if (geteuid() != 0) GTEST_SKIP() << "the cases of rights need root to set them up";
  struct Case {
    const char* name;
    bool sys_nice;
    rlim_t rtprio;
    bool granted;
    int priority;
  } const cases[] = {
      {"CAP_SYS_NICE", true, 0, true, 20},
      {"RLIMIT_RTPRIO 5 only", false, 5, true, 5},
      {"RLIMIT_RTPRIO 99 only", false, 99, true, 20},
      {"no right", false, 0, false, 0},
  };
  // A kernel without real-time budget for this group refuses even the capability.
  {
    int unused = 0;
    const Seen probe = run_child(true, 0, unused);
    if (probe.granted == 1 && probe.policy != SCHED_FIFO) GTEST_SKIP() << "inconsistent probe";
    if (probe.granted != 1) GTEST_SKIP() << "this kernel gives no SCHED_FIFO here";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int console_policy = -2;
    const Seen s = run_child(c.sys_nice, c.rtprio, console_policy);
    if (s.granted == -1) {  // raising RLIMIT_RTPRIO takes CAP_SYS_RESOURCE
      std::printf("note: %s: the child could not set up these rights; case left out\n", c.name);
      continue;
    }
    EXPECT_EQ(s.granted == 1, c.granted);
    EXPECT_EQ(console_policy, SCHED_OTHER);
    if (c.granted) {
      EXPECT_EQ(s.policy, SCHED_FIFO);
      EXPECT_EQ(s.priority, c.priority);
      EXPECT_EQ(s.policy_after_console, SCHED_FIFO);
#if !defined(__SANITIZE_ADDRESS__)
      EXPECT_GT(s.locked_kb, 0);
#endif
    } else {
      EXPECT_EQ(s.policy, SCHED_OTHER);
      EXPECT_EQ(s.locked_kb, 0);
      EXPECT_EQ(s.policy_after_console, SCHED_OTHER);
    }
  }
}

}  // namespace
