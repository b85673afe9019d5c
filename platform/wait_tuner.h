// SPDX-License-Identifier: GPL-2.0-or-later
// How the host's millisecond wait splits into a sleep and a spin. The wait sleeps on
// an absolute deadline but wakes a little early, by about what the kernel's wake-up has
// been late lately, and spins the rest on the clock. The spin is worth it only while
// the process keeps its core: on a loaded machine the scheduler preempts a spinning
// process, and the wait then ends later than a plain sleep would. So a spin that was
// preempted sends the wait back to plain sleeping for a while (longer each time it
// happens again), after which one spin probes whether the core is free again.
//
// Where the wake-up's lateness varies widely (a virtual machine whose timer often wakes
// late), waking early by its average would spin most waits for long: the margin is also
// held to what the recent wake-ups say keeps the average spin within a budget. The wait
// never ends later than a plain sleep would: it only ever wakes earlier.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

struct WaitTuner {
  static constexpr int64_t kMaxMarginNs = 50000;  // the spin never starts earlier
  static constexpr int64_t kMinMarginNs = 2000;
  // A gap this long between two clock reads of a spin is a preemption (an interrupt
  // takes a few microseconds; a scheduler slice is a millisecond or more).
  static constexpr int64_t kPreemptGapNs = 20000;
  static constexpr unsigned kFirstBackoff = 16;   // waits of plain sleep after a preemption
  static constexpr unsigned kMaxBackoff = 1024;
  static constexpr unsigned kCalmWaits = 256;     // spins without preemption that reset it
  // The spin a wait may cost on average: 0.5 % of a 1 ms wait, beside the sleep's own cost.
  static constexpr int64_t kSpinBudgetNs = 5000;
  static constexpr size_t kSamples = 32;          // the recent wake-ups the budget looks at

  int64_t late_ns = 20000;   // recent lateness of the kernel's wake-up (moving average)
  int64_t spread_ns = 5000;  // its recent deviation
  unsigned plain_left = 0;   // waits still to sleep plainly
  unsigned backoff = kFirstBackoff;
  unsigned calm = 0;
  std::array<int64_t, kSamples> recent = filled(20000);  // the last wake-ups' lateness
  size_t next = 0;
  int64_t budget_ns = 30000;  // the largest margin the recent wake-ups keep within the budget

  // How long before the deadline the sleep ends; 0 for a plain sleep.
  int64_t margin() const {
    if (plain_left > 0) return 0;
    return std::clamp<int64_t>(std::min(late_ns + spread_ns / 2, budget_ns), kMinMarginNs, kMaxMarginNs);
  }

  // The largest margin m whose spin over the recent wake-ups, the mean of max(0, m - late),
  // stays within kSpinBudgetNs.
  static int64_t within_budget(std::array<int64_t, kSamples> s) {
    std::sort(s.begin(), s.end());
    int64_t below = 0;  // the sum of the k smallest
    for (size_t k = 1; k <= kSamples; ++k) {
      below += s[k - 1];
      // With exactly k wake-ups earlier than m, the spin is (k m - below) / n.
      const int64_t m = (kSpinBudgetNs * static_cast<int64_t>(kSamples) + below) / static_cast<int64_t>(k);
      if (k == kSamples || m <= s[k]) return m;
    }
    return kMinMarginNs;
  }

  // After each wait: how late the kernel woke the process after the time its sleep
  // asked for, and whether the spin that followed was preempted.
  void after_wait(int64_t late, bool preempted) {
    late = std::clamp<int64_t>(late, 0, 4 * kMaxMarginNs);  // one long stall moves it little
    const int64_t dev = late > late_ns ? late - late_ns : late_ns - late;
    late_ns = (late_ns * 7 + late) / 8;
    spread_ns = (spread_ns * 7 + dev) / 8;
    recent[next] = late;
    next = (next + 1) % kSamples;
    budget_ns = within_budget(recent);
    if (preempted) {
      plain_left = backoff;
      backoff = std::min(backoff * 2, kMaxBackoff);
      calm = 0;
      return;
    }
    if (plain_left > 0) {
      --plain_left;
      return;
    }
    if (++calm >= kCalmWaits) {
      backoff = kFirstBackoff;
      calm = 0;
    }
  }

 private:
  static constexpr std::array<int64_t, kSamples> filled(int64_t v) {
    std::array<int64_t, kSamples> a{};
    a.fill(v);
    return a;
  }
};
