// How the host's millisecond wait splits into a sleep and a spin. The wait sleeps on
// an absolute deadline but wakes a little early, by about what the kernel's wake-up has
// been late lately, and spins the rest on the clock. The spin is worth it only while
// the process keeps its core: on a loaded machine the scheduler preempts a spinning
// process, and the wait then ends later than a plain sleep would. So a spin that was
// preempted sends the wait back to plain sleeping for a while (longer each time it
// happens again), after which one spin probes whether the core is free again.
#pragma once

#include <algorithm>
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

  int64_t late_ns = 20000;   // recent lateness of the kernel's wake-up (moving average)
  int64_t spread_ns = 5000;  // its recent deviation
  unsigned plain_left = 0;   // waits still to sleep plainly
  unsigned backoff = kFirstBackoff;
  unsigned calm = 0;

  // How long before the deadline the sleep ends; 0 for a plain sleep.
  int64_t margin() const {
    if (plain_left > 0) return 0;
    return std::clamp<int64_t>(late_ns + spread_ns / 2, kMinMarginNs, kMaxMarginNs);
  }

  // After each wait: how late the kernel woke the process after the time its sleep
  // asked for, and whether the spin that followed was preempted.
  void after_wait(int64_t late, bool preempted) {
    late = std::clamp<int64_t>(late, 0, 4 * kMaxMarginNs);  // one long stall moves it little
    const int64_t dev = late > late_ns ? late - late_ns : late_ns - late;
    late_ns = (late_ns * 7 + late) / 8;
    spread_ns = (spread_ns * 7 + dev) / 8;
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
};
