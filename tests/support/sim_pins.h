// SPDX-License-Identifier: GPL-2.0-or-later
// A chip model in a bench socket: the test sets the latch outputs that reach its pins
// and moves the clock itself, so waveforms can follow the datasheets exactly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "sim/chip.h"
#include "sim/chipdb.h"

namespace sim_pins {

constexpr uint64_t kUs = 1000, kMs = 1000 * kUs;

class Bench {
 public:
  // A new, erased chip of `type` as the socket folder would make it.
  explicit Bench(const std::string& type, sim::Faults faults = {});
  Bench(const Bench&) = delete;  // the model works on `state` where it is
  Bench& operator=(const Bench&) = delete;

  sim::ChipState state;
  sim::Outputs out;
  uint64_t t = 0;
  uint64_t step = kUs;  // time that passes after every output change
  sim::ViolationLog log;  // what the chip saw break its rules
  uint64_t changes = 0;   // output changes so far: the "access" number of a violation

  // Each changes one latch output at the current time, then lets `step` pass.
  void cmd(uint8_t v);
  void set(uint8_t bits, bool on) { cmd(static_cast<uint8_t>(on ? out.cmd | bits : out.cmd & ~bits)); }
  void addr(uint16_t v);
  void data(uint8_t v);  // the data latch drives the bus with v
  void release();        // the data latch lets go of the bus
  void wait(uint64_t ns) {
    t += ns;
    chip_->tick(t);
  }

  sim::Inputs sense() { return chip_->sense(t); }
  // The data bus as the read-back path sees it: the chip's lines, else the latch, else 1s.
  uint8_t bus();
  bool miso() { return bus() & 0x01; }
  // A status read of the ready line, as the program makes it: the chip notes it.
  bool ready() {
    const bool r = sense().ready;
    chip_->status_read(t);
    return r;
  }

  // Replaces the chip model, keeping its state (a new run with the same chip).
  void restart();

 private:
  void apply();
  sim::Faults faults_;
  std::unique_ptr<sim::Chip> chip_;
};

// One SPI byte, MSB first, SPI mode 0: MOSI set with SCK low, SCK high for `half`, MISO
// sampled at the end of the high phase. `base` holds the other command-latch lines.
uint8_t spi(Bench& b, uint8_t base, uint8_t byte, uint64_t half = 5 * kUs);

// The command-latch lines of the serial link.
constexpr uint8_t kMosi = 0x01, kReset = 0x02, kSck = 0x20, kSupplyOff = 0x40, kVpp = 0x80;

// The power-off sequence: 12 V off in a load of its own, then the supply.
inline void power_off(Bench& b) {
  if (b.out.cmd & kVpp) b.set(kVpp, false);
  b.cmd(kSupplyOff);
}

}  // namespace sim_pins
