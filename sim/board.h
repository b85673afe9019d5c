// SPDX-License-Identifier: GPL-2.0-or-later
// The adapter board on the parallel port, modelled from the register accesses.
//
// Port pins: the data register drives D0-D7 as written. Control bits 0 (STROBE),
// 1 (AUTOFEED) and 3 (SELECT IN) are inverted at the pins, bit 2 (INIT) is not.
// Status bit 7 reads the inverse of BUSY; bits 6-3 read ACK, PAPER END, SELECT,
// ERROR as they are; bits 2-0 read 1.
//
// Latches: the command latch takes D0-D7 on the rising edge of INIT; the address
// latch takes its high byte on the rising edge of AUTOFEED and its low byte on the
// falling edge; the data latch takes D0-D7 on the falling edge of STROBE and drives
// the chip's data bus while STROBE is low. The read-back multiplexer puts bus lines
// 7-4 (SELECT IN high) or 3-0 (SELECT IN low) on BUSY, ACK, PAPER END, SELECT; the
// chip's ready line goes to ERROR. Lines nobody drives float high.
//
// A status read is a read of the chip's data port once the read-back nibble has been
// chosen after the chip's lines last changed: a control write that moves none of
// STROBE, AUTOFEED and INIT does nothing but set SELECT IN. Reads without one are the
// settling reads a program waits with; they see what the lines show, but only a read
// of the data port is held to the chip's address-to-data time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "sim/chip.h"
#include "sim/violation.h"

namespace sim {

class Board {
 public:
  // Latches at 0 with the supply off (command latch 0x40), port registers at 0,
  // clock at 0, no chip, no accesses, no violations. The time of an access stays.
  void reset();
  // The chip in the socket (nullptr: empty socket). It is told the current outputs
  // and records its violations in this board's record.
  void attach(Chip* chip);
  // The faults of the board itself (no adapter, no supply, data-bus and read-back
  // lines); the chip's own faults are the chip model's. None after reset().
  void set_faults(const Faults& f);

  // The time one port access takes (kDefaultAccessNs, 1 us, until set; at least 1 ns):
  // the port's speed, which PELK_SIM_ACCESS_NS sets for a run.
  static constexpr uint32_t kDefaultAccessNs = 1000;
  void set_access_ns(uint32_t ns) { access_ns_ = ns != 0 ? ns : 1; }
  uint32_t access_ns() const { return access_ns_; }

  // One port access each; each advances the clock by the access time.
  void write_data(uint8_t v);
  void write_control(uint8_t v);
  uint8_t read_status();
  // The status register as a read would show it now, without an access.
  uint8_t peek_status() const;

  void advance_ms(unsigned ms) {
    now_ns_ += static_cast<uint64_t>(ms) * 1000000u;
    if (chip_ != nullptr) chip_->tick(now_ns_);
  }
  uint64_t now_ns() const { return now_ns_; }

  const Outputs& outputs() const { return out_; }
  uint8_t data_lines() const { return data_reg_; }
  uint8_t control_register() const { return ctl_reg_; }
  bool strobe_high() const { return !(ctl_reg_ & 0x01); }
  bool select_in_high() const { return !(ctl_reg_ & 0x08); }
  bool powered() const { return !(out_.cmd & 0x40); }
  // Number of command-latch loads (rising INIT edges) since reset.
  uint64_t command_loads() const { return cmd_loads_; }
  // Number of port accesses (writes and status reads) since reset; the access being
  // made has this number.
  uint64_t accesses() const { return accesses_; }
  // What the board and the chip saw break their rules since reset.
  ViolationLog& violations() { return violations_; }
  const ViolationLog& violations() const { return violations_; }

 private:
  void tell_chip();
  void check_contention();
  void note_contention(const Inputs& in);
  uint8_t status_of(const Inputs& in) const;
  // The status register on a board with faults.
  uint8_t faulty_status(const Inputs& in) const;
  // The data-bus lines as the board's stuck and shorted lines leave them.
  uint8_t bus_faults(uint8_t v) const;

  Chip* chip_ = nullptr;
  Outputs out_{};
  uint8_t data_reg_ = 0;
  uint8_t ctl_reg_ = 0;
  uint64_t now_ns_ = 0;
  uint32_t access_ns_ = kDefaultAccessNs;
  uint64_t cmd_loads_ = 0;
  uint64_t accesses_ = 0;
  uint64_t select_ns_ = 0;  // when the read-back nibble was last chosen
  bool contention_ = false;  // the data latch and the chip drive the data lines together
  ViolationLog violations_;
  // Board faults.
  bool faulty_ = false;      // any board fault
  bool dead_ = false;        // no latch takes a value (no adapter, or no supply)
  uint8_t dead_pins_ = 0;    // what every input then reads: 0xF8 all high, 0x00 all low
  bool bus_faulty_ = false;  // some data-bus line is stuck or shorted
  uint8_t stuck_mask_ = 0, stuck_level_ = 0;
  std::array<std::array<uint8_t, 2>, 4> shorts_{};
  size_t n_shorts_ = 0;
  std::array<std::array<uint8_t, 2>, 4> swaps_{};
  size_t n_swaps_ = 0;
  uint8_t open_readback_ = 0;
  bool error_select_ = false;
};

}  // namespace sim
