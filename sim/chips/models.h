// SPDX-License-Identifier: GPL-2.0-or-later
// The family models behind make_chip, and what they share.
#pragma once

#include <cstdint>
#include <memory>

#include "sim/chip.h"
#include "sim/chipdb.h"

namespace sim::chips {

inline constexpr uint64_t kUs = 1000;
inline constexpr uint64_t kMs = 1000 * kUs;

std::unique_ptr<Chip> make_avr(ChipState& state, const Faults& faults, const ChipType& type);
std::unique_ptr<Chip> make_at89c2051(ChipState& state, const Faults& faults, const ChipType& type);
std::unique_ptr<Chip> make_at89c51(ChipState& state, const Faults& faults, const ChipType& type);
std::unique_ptr<Chip> make_at89s8252(ChipState& state, const Faults& faults, const ChipType& type);
std::unique_ptr<Chip> make_at89s51(ChipState& state, const Faults& faults, const ChipType& type);
std::unique_ptr<Chip> make_serial_avr(ChipState& state, const Faults& faults, const ChipType& type);

// A serial AVR part of the part database as shipped: its fuse bytes (low, high,
// extended), 0xFF where its layout is not known.
std::array<uint8_t, 3> shipped_fuses(const ChipType& type);

// How long a self-timed write takes: the chip's own time, or the slow fault's.
inline uint64_t write_time(const Faults& f, uint64_t own) {
  return f.slow_ms != 0 ? uint64_t{f.slow_ms} * kMs : own;
}

// A program-memory byte that never programs (the weak fault).
inline bool is_weak(const Faults& f, uint32_t byte_address) {
  for (uint32_t a : f.weak)
    if (a == byte_address) return true;
  return false;
}

// The raw lock bits or fuse byte a write leaves: `written`, but the bits of a stuck fault
// (`stuck`) keep their level in `before`.
inline uint8_t with_stuck(uint8_t before, uint8_t written, uint8_t stuck) {
  return static_cast<uint8_t>((written & ~stuck) | (before & stuck));
}

// Programs one program-memory byte: bits only go from 1 to 0.
inline void program_byte(ChipState& st, const Faults& f, uint32_t address, uint8_t value) {
  if (address < st.flash.size() && !is_weak(f, address)) st.flash[address] &= value;
}

}  // namespace sim::chips
