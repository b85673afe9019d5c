// SPDX-License-Identifier: GPL-2.0-or-later
// What the adapter board and a chip in its socket see of each other.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/violation.h"

namespace sim {

// The adapter's latch outputs as they reach the socket.
struct Outputs {
  uint8_t cmd = 0;          // command latch
  uint16_t addr = 0;        // address latch, high byte << 8 | low byte
  uint8_t data = 0;         // data latch
  bool data_drive = false;  // the data latch drives the chip's data bus (STROBE low)
  bool operator==(const Outputs&) const = default;
};

// What the socket side returns to the board's read-back path.
struct Inputs {
  uint8_t bus = 0xFF;     // levels the chip drives onto the data-bus lines ...
  uint8_t bus_en = 0x00;  // ... on those lines whose bit is set here
  bool ready = true;      // the line to ERROR (an undriven line floats high)
  bool data_port = false; // bus_en lines are the chip's data port, which the data latch drives too
  // The data port's outputs are not valid yet: its address or mode pins changed at
  // `unsettled_since` and `bus` is still the byte shown before. `unsettled` names the
  // rule a read of the port now breaks (static text, nullptr: the outputs are valid).
  const char* unsettled = nullptr;
  uint64_t unsettled_since = 0;
  uint64_t unsettled_lines = 0;  // the lines involved, for the violation
};

// The chip's memory and configuration as the socket folder keeps them.
struct ChipState {
  std::string type;              // a chip-table name, e.g. "at90s2313"
  std::vector<uint8_t> flash;    // the whole program memory
  std::vector<uint8_t> eeprom;   // the whole data memory; empty if the chip has none
  uint8_t lockbits = 0xFF;       // raw lock bits in the family's layout, 1 = unprogrammed
  uint8_t fuse = 0xFF;           // raw fuse byte, 1 = unprogrammed
  std::array<uint8_t, 3> signature{};
  bool no_echo = false;          // an AT90S1200 that does not echo 0x53 (chip.ini echo=no)
  // A part of the part database: its fuse bytes low, high, extended (raw, 1 =
  // unprogrammed) and the CPU clock its serial interface runs from, in Hz.
  std::array<uint8_t, 3> fuses{0xFF, 0xFF, 0xFF};
  uint32_t clock_hz = 1000000;
};

// Faults of the board or chip, from PELK_SIM_FAULT.
struct Faults {
  bool absent = false;       // no chip: every input floats high
  bool never_ready = false;  // RDY/BSY stays low
  unsigned slow_ms = 0;      // each write takes this many ms of chip time (0: the chip's own)
  bool no_echo = false;      // an AVR never echoes 0x53: it misses an SCK edge at each
                             // Programming Enable; an AT90S1200 enters without the echo
  int echo_after = -1;       // an AVR echoes from attempt N + 1 on (-1: no such fault)
  bool miso_high = false;    // MISO stuck high
  std::vector<uint32_t> weak;  // program-memory bytes that never program
  uint8_t stuck_fuse = 0;      // raw fuse bits (in every fuse byte) that keep their level
  uint8_t stuck_lock = 0;      // raw lock bits that keep their level (the MCS-51 models)

  // Faults of the adapter board and its cable (the board applies them).
  bool no_adapter = false;     // nothing on the port: no latch takes a value, every input floats high
  bool no_supply = false;      // the board has no supply: no latch takes a value, every input reads low
  uint8_t stuck_mask = 0;      // data-bus lines stuck ...
  uint8_t stuck_level = 0;     // ... at these levels
  std::vector<std::array<uint8_t, 2>> shorts;  // data-bus lines shorted together (a low level wins)
  std::vector<std::array<uint8_t, 2>> swaps;   // status inputs swapped, as status-register bits 3-7
  uint8_t open_readback = 0;   // read-back lines that are open (the multiplexer reads them high)
  bool error_select = false;   // ERROR shorted to SELECT IN: low while SELECT IN is low
};

// A pin-level model of one chip. The board calls drive() whenever one of its outputs
// changes and sense() whenever the port reads the status register; times are the
// virtual clock in nanoseconds (1 us per port access plus the waits).
class Chip {
 public:
  virtual ~Chip() = default;
  virtual void drive(const Outputs& out, uint64_t t_ns) = 0;
  virtual Inputs sense(uint64_t t_ns) = 0;
  // The program has read the status register at `t_ns` (sense() gave what it saw): a
  // chip that needs to know whether the ready line was watched notes it here.
  virtual void status_read(uint64_t t_ns) { (void)t_ns; }
  // Time has passed to t_ns without a change of the outputs: self-timed cycles that have
  // ended by then take effect.
  virtual void tick(uint64_t) {}

  // The board's violation record and its access counter (nullptr: not recorded).
  void bind(ViolationLog* log, const uint64_t* access) {
    log_ = log;
    access_ = access;
  }

  // Records a breach of the chip's rules at the board's current access.
  void violation(const char* rule, uint64_t lines = 0) {
    if (log_ != nullptr) log_->record(rule, access_ != nullptr ? *access_ : 0, lines);
  }
  uint64_t access_number() const { return access_ != nullptr ? *access_ : 0; }

 private:
  ViolationLog* log_ = nullptr;
  const uint64_t* access_ = nullptr;
};

// The model for state.type, working on `state` in place (it outlives the model).
// nullptr for a type without a model: the socket then behaves as empty.
std::unique_ptr<Chip> make_chip(ChipState& state, const Faults& faults);

}  // namespace sim
