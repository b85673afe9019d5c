// SPDX-License-Identifier: GPL-2.0-or-later
// Breaches of a chip's timing or bus rules that the board and the chip models see.
// The record is on the hot path of every port access: recording one stores a static
// rule string and a few numbers, nothing is formatted until summary().
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

struct Violation {
  const char* rule;  // static text: the datasheet symbol and what happened,
                     // e.g. "tDVXH: XA1 changed with XTAL1 rising"
  uint64_t access;   // the board's port-access number (1 = the first access after reset)
  uint64_t lines;    // the lines involved, in the waveform probe's bit layout:
                     // bits 0-7 command latch, 8-23 address latch, 24-31 data latch,
                     // 32 data-latch drive, 33 MISO
};

class ViolationLog {
 public:
  static constexpr size_t kKept = 64;  // violations kept in detail; the rest are counted

  ViolationLog() { first_.reserve(kKept); }
  void record(const char* rule, uint64_t access, uint64_t lines = 0) {
    ++count_;
    if (first_.size() < kKept) first_.push_back(Violation{rule, access, lines});
  }
  uint64_t count() const { return count_; }
  const std::vector<Violation>& first() const { return first_; }
  // "N violations: RULE at access K; ..." with the first `n` of them ("" if none).
  std::string summary(size_t n) const;
  void clear() {
    count_ = 0;
    first_.clear();
  }

 private:
  uint64_t count_ = 0;
  std::vector<Violation> first_;
};

// The probe's bit of each latch output, for Violation::lines.
inline constexpr uint64_t cmd_line(unsigned bit) { return uint64_t{1} << bit; }
inline constexpr uint64_t addr_lines(uint16_t mask) { return uint64_t{mask} << 8; }
inline constexpr uint64_t data_lines(uint8_t mask) { return uint64_t{mask} << 24; }
inline constexpr uint64_t kDataDriveLine = uint64_t{1} << 32;
inline constexpr uint64_t kMisoLine = uint64_t{1} << 33;

}  // namespace sim
