// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel programming interface of the MCS-51 flash chips (AT89C1051/2051/4051,
// AT89C51/52/55, AT89S8252 family): four mode pins select the operation; a low pulse on
// PROG programs (self-timed, RDY/BSY low until done) or, held for the erase time, erases;
// with PROG high the chip drives the selected byte onto its data port.
#pragma once

#include <array>
#include <cstdint>

#include "sim/chip.h"
#include "sim/chipdb.h"

namespace sim::chips {

enum class Action : uint8_t {
  none, read_code, read_signature, read_locks, read_fuse,
  write_code, write_lock1, write_lock2, write_lock3, write_locks, write_fuse, erase,
};

// One row of a chip's programming-mode table. `pins` holds the four mode pins as the
// socket's wiring table orders them (mode_a in bit 0 ... mode_d in bit 3; 1 = high).
struct ModeRow {
  uint8_t pins;
  Action read;   // with PROG high
  Action pulse;  // on a PROG low pulse
};

// The rows as a lookup by pin combination.
struct ModeTable {
  std::array<Action, 16> read{};
  std::array<Action, 16> pulse{};
};

template <size_t N>
constexpr ModeTable mode_table(const std::array<ModeRow, N>& rows) {
  ModeTable t;
  for (const ModeRow& r : rows) {
    t.read[r.pins & 15] = r.read;
    t.pulse[r.pins & 15] = r.pulse;
  }
  return t;
}

// Times in ns, each part's own (its datasheet's Flash Programming and Verification
// Characteristics).
struct Mcs51Timing {
  uint64_t write;        // self-timed byte or lock-bit cycle: how long this chip takes
  uint64_t write_max;    // the longest the datasheet allows it (tWC), for a program that
                         // does not watch RDY/BSY
  uint64_t prog_min;     // PROG low for a programming cycle (tGLGH) ...
  uint64_t prog_max;     // ... and at most
  uint64_t erase_min;    // PROG low for chip erase (and the AT89S8252's fuse write)
  uint64_t vpp_setup;    // programming voltage before PROG low (tSHGL)
  uint64_t setup;        // address, data and mode pins before PROG low (tAVGL, tDVGL)
  uint64_t hold;         // address and data after PROG high (tGHAX, tGHDX)
  uint64_t vpp_hold;     // programming voltage after PROG high (tGHSL)
  uint64_t address_valid;  // address change to valid data on the port (tAVQV; 0: no address pins)
  uint64_t mode_valid;     // mode pin change (ENABLE low) to valid data on the port (tELQV)
  uint64_t enable_vpp;     // ENABLE high before the programming voltage rises (tEHSH)
};

// The mode pin that is ENABLE on every part (P3.4 on the 20-pin parts, P2.7 on the
// 40-pin ones): mode_b, bit 1 of Mcs51Pins::mode.
inline constexpr uint8_t kEnablePin = 0x02;

// The socket's latch outputs behind each pin group, in the waveform probe's layout,
// for the lines of a violation.
struct Mcs51Lines {
  uint64_t prog, mode, address, vpp;
};

// The pins of one moment, as the chip model decoded them.
struct Mcs51Pins {
  uint8_t mode = 0;       // the four mode pins
  bool prog = true;       // PROG level
  uint32_t address = 0;   // the byte address the chip sees (pins or internal counter)
  uint8_t data = 0xFF;    // the data port as driven from outside
  bool vpp_ok = false;    // the programming voltage this part programs with
  bool vpp12 = false;     // 12 V on the programming-voltage pin
  bool read_ok = true;    // the chip may drive its data port now
  bool address_known = true;  // the address is defined (the 20-pin counter has been reset)
};

class Mcs51Parallel {
 public:
  // `data_size` bytes of data memory follow the code memory in parallel mode;
  // `signature_base` is the address of the first identification byte.
  // `owner` records the violations.
  Mcs51Parallel(Chip& owner, ChipState& state, const Faults& faults, const ModeTable& modes,
                const Mcs51Timing& timing, const Mcs51Lines& lines, Family family, uint32_t signature_base);

  // Programming mode starts (nothing pending) or ends.
  void reset(const Mcs51Pins& pins, uint64_t t);
  // The chip was powered at `powered` and its clock runs from `runs` on (the
  // oscillator has started); before then it neither programs nor drives its data port,
  // and a PROG pulse is a violation.
  void clock_from(uint64_t powered, uint64_t runs) {
    powered_at_ = powered;
    clock_from_ = runs;
  }
  // A write cycle that has ended by `t` takes effect (a byte or lock bit is written at
  // the end of its cycle).
  void settle(uint64_t t);
  // The supply goes off, or the chip leaves programming mode: a cycle still running is
  // cut short (a violation named by `rule`).
  void power_off(uint64_t t);
  void cut(uint64_t t, const char* rule);
  void drive(const Mcs51Pins& pins, uint64_t t);
  // The byte on the data port, false when the chip does not drive it.
  bool read(uint64_t t, uint8_t& v) const;
  // The data port as the read-back sees it on the lines of `data_lines`: the byte
  // read() gives, but until tAVQV (tELQV) has passed since the address (mode) pins
  // changed, the byte the port showed before, or undriven lines if it showed none; the
  // rule such a read breaks goes into `in`.
  void port(uint64_t t, uint8_t data_lines, Inputs& in) const;
  // RDY/BSY: low from the end of the PROG pulse until the cycle completes.
  bool ready(uint64_t t) const { return !(t < busy_until_ && pins_.prog); }
  bool busy(uint64_t t) const { return t < busy_until_; }
  // When the last write cycle ends (0: none since programming mode started).
  uint64_t busy_until() const { return busy_until_; }
  // The program read the ready line: high, it has seen the last cycle end.
  void status_read(uint64_t t) {
    if (!busy(t) && !faults_.never_ready) ready_seen_ = true;
  }
  // What a powered socket returns: the data port on the lines of `data_lines`, the
  // ready line (held low by the never-ready fault).
  Inputs inputs(uint64_t t, bool powered, uint8_t data_lines) const {
    Inputs in;
    if (powered) {
      port(t, data_lines, in);
      in.ready = ready(t);
    }
    if (faults_.never_ready) in.ready = false;
    return in;
  }

 private:
  void complete(uint64_t t);
  // Chip erase after PROG has been low since pulse_at_: done if it lasted the erase time.
  void finish_erase(uint64_t t);
  bool clock_runs(uint64_t t) const { return t >= clock_from_; }
  // This chip's cycle is over, but another part of the type may take up to tWC; a
  // program that has not seen RDY/BSY high cannot know it has ended.
  bool may_still_run(uint64_t t) const { return !ready_seen_ && t < cycle_from_ + timing_.write_max; }
  // The address or mode pins move to those of `now`: the port keeps showing its byte.
  void outputs_move(const Mcs51Pins& now, uint64_t t);
  bool shows(uint64_t t, uint8_t& v) const;
  // The rule and lines of pins that moved between `was` and `now`, from `when`'s set.
  void moved(const Mcs51Pins& was, const Mcs51Pins& now, int when);

  Chip& owner_;
  void write_memory(uint32_t address, uint8_t value);

  ChipState& st_;
  const Faults& faults_;
  const ModeTable& modes_;
  const Mcs51Timing& timing_;
  const Mcs51Lines& lines_;
  Family family_;
  uint32_t signature_base_;

  Mcs51Pins pins_;
  uint64_t setup_since_ = 0, vpp_since_ = 0, enable_at_ = 0, clock_from_ = 0, powered_at_ = 0;
  Action pulse_ = Action::none;  // armed at the PROG falling edge
  uint64_t cycle_from_ = 0;      // the last write cycle's start
  bool ready_seen_ = true;       // RDY/BSY read high since it started
  uint64_t pulse_at_ = 0;
  uint64_t rise_at_ = 0;          // PROG rose at the end of a programming pulse ...
  bool holding_ = false;          // ... and its address, data and VPP must hold
  uint32_t pulse_address_ = 0;
  uint8_t pulse_data_ = 0xFF;
  uint64_t busy_until_ = 0;
  Action effect_ = Action::none;  // the running cycle's, written when it ends
  uint32_t written_address_ = 0;  // the byte being written, for data polling
  uint8_t written_data_ = 0xFF;
  // The port's outputs after its address or mode pins moved: until valid_from_, the
  // byte shown at the move (shown_driven_: the port drove one).
  uint64_t moved_at_ = 0, valid_from_ = 0;
  bool shown_driven_ = false;
  uint8_t shown_ = 0xFF;
  const char* unsettled_rule_ = nullptr;
  uint64_t unsettled_lines_ = 0;
};

}  // namespace sim::chips
