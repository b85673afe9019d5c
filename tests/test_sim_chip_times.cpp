// SPDX-License-Identifier: GPL-2.0-or-later
// Each chip model keeps its own datasheet's times: a wait just below the chip's own
// minimum breaks the chip's rule, the minimum itself does not.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "support/sim_pins.h"

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kUs;

namespace {

// The MCS-51 sockets: the lines of Write Code Data, Read Code Data, the signature and
// chip erase, and what powers the chip up into programming mode.
struct Mcs51Socket {
  uint8_t prog;               // PROG (command latch), active low
  uint8_t write_cmd, read_cmd, erase_cmd;  // mode pins on the command latch
  uint16_t write_addr, read_addr, erase_addr, signature_addr;  // ... and on the address latch
  bool twelve_volt_reads;     // parallel mode is the 12 V mode (AT89S8252)
};
constexpr uint8_t kVpp = 0x80;
// AT89C1051/2051/4051: P3.2 PROG, P3.3 (0x02), P3.4, P3.5, P3.7 (0x10); RST high on
// address bit 15 (the counter stays at 0).
constexpr Mcs51Socket k20Pin{0x01, 0x04 | 0x08 | 0x10, 0x08 | 0x10, 0x02, 0x8000, 0x8000, 0x8000, 0x8000, false};
// AT89C51/52/55 and AT89S8252: ALE/PROG, P3.6 (0x08) and P3.7 (0x10) on the command
// latch, P2.6 (0x4000) and P2.7 (0x8000) on the address latch.
constexpr Mcs51Socket k40Pin{0x20, 0x18, 0x18, 0x00, 0x8000, 0x0000, 0x4000, 0x0000, false};
constexpr Mcs51Socket kS8252{0x20, 0x18, 0x18, 0x00, 0x8000, 0x0000, 0x4000, 0x0000, true};

void power_up(Bench& b, const Mcs51Socket& s) {
  b.addr(0);
  b.cmd(0x00);
  b.cmd(s.prog);
  b.wait(10 * kMs);  // the 40-pin parts' oscillator start
  b.addr(s.write_addr);
  b.wait(5 * kUs);  // ENABLE (P2.7) high for tEHSH before 12 V
  if (s.twelve_volt_reads) b.cmd(s.prog | kVpp);
}

// Write Code Data of `v`: the mode pins, then 12 V (tEHSH); `before_fall` runs just
// before PROG falls. The time PROG rose at, when the self-timed cycle starts.
template <typename F>
uint64_t program(Bench& b, const Mcs51Socket& s, uint8_t v, F before_fall) {
  b.addr(s.write_addr);
  b.cmd(s.prog | s.write_cmd | (s.twelve_volt_reads ? kVpp : 0));
  b.wait(5 * kUs);
  b.cmd(s.prog | s.write_cmd | kVpp);
  b.data(v);
  b.wait(20 * kUs);
  before_fall();
  b.cmd(s.write_cmd | kVpp);
  b.wait(2 * kUs);
  b.cmd(s.prog | s.write_cmd | kVpp);
  return b.t;
}

// What a chip is held to, and how a wait of `w` against it is made.
enum class Figure {
  write_cycle,   // the self-timed write, from PROG rising (the AT90S serial Write
                 // Program Memory, the ATmega parallel page write's WR falling) to the
                 // power-down
  setup,         // the last change of address or data to PROG falling (tAVGL, tDVGL)
  vpp_setup,     // 12 V to PROG falling (tSHGL)
  erase,         // PROG held low in chip erase
  data_valid,    // the address (the mode pins on the 20-pin parts) to the port's data
                 // (tAVQV, tELQV)
};

struct TimeCase {
  const char* chip;
  Figure figure;
  uint64_t minimum;  // the chip's own, from its datasheet
  uint64_t below;    // how far below it the short wait is
  const Mcs51Socket* socket = nullptr;  // MCS-51
};
void PrintTo(const TimeCase& c, std::ostream* os) { *os << c.chip; }

// ---- AVR: a serial Write Program Memory, or an ATmega parallel page write ----

bool avr_serial_write_then_off(Bench& b, uint64_t w) {
  b.cmd(0x00);  // supply on, RESET low
  b.wait(21 * kMs);
  for (uint8_t v : {0xAC, 0x53, 0x00, 0x00}) sim_pins::spi(b, 0x00, v);
  for (uint8_t v : {0x40, 0x00, 0x00, 0x5A}) sim_pins::spi(b, 0x00, v);
  b.wait(w);
  sim_pins::power_off(b);
  return b.log.count() != 0 || b.state.flash[0] != 0x5A;
}

// An ATmega parallel page write of 0x5A at word 0; the time WR fell.
uint64_t mega_page_write(Bench& b) {
  constexpr uint8_t kOe = 0x01, kWr = 0x02, kBs1 = 0x04, kXa0 = 0x08, kXa1 = 0x10, kXtal1 = 0x20;
  constexpr uint8_t kIdle = kVpp | kXa1 | kXa0 | kWr | kOe;
  auto load = [&b](uint8_t xa, bool bs1, uint8_t v) {
    const uint8_t lines = static_cast<uint8_t>(kVpp | kWr | kOe | xa | (bs1 ? kBs1 : 0));
    b.cmd(lines);
    b.data(v);
    b.cmd(lines | kXtal1);
    b.cmd(lines);
  };
  b.cmd(0x00);
  b.cmd(kIdle);
  load(kXa1, false, 0x10);  // Write Flash
  load(0, false, 0x00);     // address low byte
  load(kXa0, false, 0x5A);  // data low byte
  b.addr(0x4000);           // PAGEL: into the page buffer
  b.addr(0);
  load(0, true, 0x00);  // address high byte: the page
  b.cmd(kIdle);
  const uint64_t fall = b.t;
  b.cmd(kIdle & ~kWr);
  b.cmd(kIdle);
  return fall;
}

bool mega_page_write_then_off(Bench& b, uint64_t w) {
  const uint64_t fall = mega_page_write(b);
  b.wait(fall + w - b.t);
  sim_pins::power_off(b);
  return b.log.count() != 0 || b.state.flash[0] != 0x5A;
}

// ---- MCS-51 ----

bool mcs51(Bench& b, const TimeCase& c, uint64_t w) {
  const Mcs51Socket& s = *c.socket;
  power_up(b, s);
  b.step = 0;
  switch (c.figure) {
    case Figure::write_cycle: {
      const uint64_t rise = program(b, s, 0x5A, [] {});
      b.wait(rise + w - b.t);
      sim_pins::power_off(b);
      return b.log.count() != 0 || b.state.flash[0] != 0x5A;
    }
    case Figure::setup:
      program(b, s, 0xFF, [&] {
        if (&s == &k20Pin) {
          b.data(0x5A);  // tDVGL: the data
        } else {
          b.addr(static_cast<uint16_t>(s.write_addr | 1));  // tAVGL: the address
          b.data(0x5A);
        }
        b.wait(w);
      });
      b.wait(3 * kMs);
      return b.log.count() != 0;
    case Figure::vpp_setup:
      b.cmd(s.prog | s.write_cmd);
      b.data(0x5A);
      b.wait(10 * kUs);
      b.cmd(s.prog | s.write_cmd | kVpp);
      b.wait(w);
      b.cmd(s.write_cmd | kVpp);
      b.wait(2 * kUs);
      b.cmd(s.prog | s.write_cmd | kVpp);
      b.wait(3 * kMs);
      return b.log.count() != 0 || b.state.flash[0] != 0x5A;
    case Figure::erase:
      b.addr(s.erase_addr);
      b.cmd(s.prog | s.erase_cmd | kVpp);
      b.wait(20 * kUs);
      b.cmd(s.erase_cmd | kVpp);
      b.wait(w);
      b.cmd(s.prog | s.erase_cmd | kVpp);
      return b.state.flash[0] != 0xFF || b.log.count() != 0;
    case Figure::data_valid: {
      // The 40-pin parts from address 0 to address 1; the 20-pin parts, which have no
      // address pins, from the signature (mode pins all low) to Read Code Data.
      const uint8_t read_vpp = s.twelve_volt_reads ? kVpp : 0;
      b.release();
      b.addr(s.read_addr);
      b.cmd(static_cast<uint8_t>(s.prog | read_vpp | (&s == &k20Pin ? 0 : s.read_cmd)));
      b.wait(10 * kUs);
      const uint8_t before = b.bus();
      if (&s == &k20Pin)
        b.cmd(s.prog | s.read_cmd);
      else
        b.addr(static_cast<uint16_t>(s.read_addr | 1));
      b.wait(w);
      const sim::Inputs in = b.sense();
      EXPECT_EQ(b.bus(), in.unsettled != nullptr ? before : 0x5A);  // the old byte until valid
      return in.unsettled != nullptr;
    }
  }
  return false;
}

bool breaks_rule(const TimeCase& c, uint64_t w) {
  Bench b(c.chip);
  if (c.socket != nullptr) {
    // Byte 0 (and the 40-pin parts' byte 1) hold 0x5A where a write or read looks; the
    // chip erase starts from a programmed chip.
    if (c.figure == Figure::erase) b.state.flash.assign(b.state.flash.size(), 0x00);
    if (c.figure == Figure::data_valid) b.state.flash[c.socket == &k20Pin ? 0 : 1] = 0x5A;
    b.restart();
    return mcs51(b, c, w);
  }
  return sim::find_chip_type(c.chip)->family == sim::Family::mega ? mega_page_write_then_off(b, w)
                                                                  : avr_serial_write_then_off(b, w);
}

std::string case_name(const ::testing::TestParamInfo<TimeCase>& i) {
  constexpr const char* kFigures[] = {"WriteCycle", "Setup", "VppSetup", "Erase", "DataValid"};
  return std::string(i.param.chip) + "_" + kFigures[static_cast<int>(i.param.figure)];
}

class ChipTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(ChipTimes, AWaitJustBelowTheChipsOwnMinimumBreaksItsRuleTheMinimumDoesNot) {
  const TimeCase& c = GetParam();
  EXPECT_TRUE(breaks_rule(c, c.minimum - c.below)) << "a wait of " << c.minimum - c.below << " ns";
  EXPECT_FALSE(breaks_rule(c, c.minimum)) << "a wait of " << c.minimum << " ns";
}

// The figures of each chip's datasheet (see sim/chips/ for each one's table).
INSTANTIATE_TEST_SUITE_P(
    EachChip, ChipTimes,
    ::testing::Values(
        // AT90S serial Write Program Memory: 4 ms, the AT90S4414 as the AT90S8515.
        TimeCase{"at90s2313", Figure::write_cycle, 4 * kMs, 100 * kUs},
        TimeCase{"at90s4414", Figure::write_cycle, 4 * kMs, 100 * kUs},
        // ATmega103/603 parallel page write: tWLRH 0.9 ms at most.
        TimeCase{"mega103", Figure::write_cycle, 900 * kUs, 10 * kUs},
        TimeCase{"mega603", Figure::write_cycle, 900 * kUs, 10 * kUs},
        // MCS-51 byte write: tWC 2.0 ms from PROG rising.
        TimeCase{"at89c1051", Figure::write_cycle, 2 * kMs, 10 * kUs, &k20Pin},
        TimeCase{"at89c2051", Figure::write_cycle, 2 * kMs, 10 * kUs, &k20Pin},
        TimeCase{"at89c4051", Figure::write_cycle, 2 * kMs, 10 * kUs, &k20Pin},
        TimeCase{"at89c51", Figure::write_cycle, 2 * kMs, 10 * kUs, &k40Pin},
        TimeCase{"at89c52", Figure::write_cycle, 2 * kMs, 10 * kUs, &k40Pin},
        TimeCase{"at89c55", Figure::write_cycle, 2 * kMs, 10 * kUs, &k40Pin},
        TimeCase{"at89s8252", Figure::write_cycle, 2 * kMs, 10 * kUs, &kS8252},
        // Setup before PROG falls: tDVGL 1.0 us on the 20-pin parts, tAVGL 48 tCLCL (4 us).
        TimeCase{"at89c2051", Figure::setup, 1 * kUs, 100, &k20Pin},
        TimeCase{"at89c51", Figure::setup, 4 * kUs, 100, &k40Pin},
        TimeCase{"at89s8252", Figure::setup, 4 * kUs, 100, &kS8252},
        // tSHGL 10 us.
        TimeCase{"at89c4051", Figure::vpp_setup, 10 * kUs, 100, &k20Pin},
        TimeCase{"at89c52", Figure::vpp_setup, 10 * kUs, 100, &k40Pin},
        // Chip erase: PROG low 10 ms.
        TimeCase{"at89c1051", Figure::erase, 10 * kMs, 10 * kUs, &k20Pin},
        TimeCase{"at89c55", Figure::erase, 10 * kMs, 10 * kUs, &k40Pin},
        TimeCase{"at89s8252", Figure::erase, 10 * kMs, 10 * kUs, &kS8252},
        // Valid data: tELQV 1.0 us on the 20-pin parts, tAVQV 48 tCLCL (4 us).
        TimeCase{"at89c2051", Figure::data_valid, 1 * kUs, 100, &k20Pin},
        TimeCase{"at89c51", Figure::data_valid, 4 * kUs, 100, &k40Pin},
        TimeCase{"at89s8252", Figure::data_valid, 4 * kUs, 100, &kS8252}),
    case_name);

// This chip takes a write's typical time; another of the type may take the longest the
// datasheet allows. Ending the cycle between the two (here by switching the supply off)
// is a violation unless a status read has seen RDY/BSY high since the write started.
struct LongestCase {
  const char* chip;
  uint64_t typical, longest;
  const Mcs51Socket* socket = nullptr;  // MCS-51; else the ATmega page write
};
void PrintTo(const LongestCase& c, std::ostream* os) { *os << c.chip; }

// Writes 0x5A at address 0; the time the cycle started.
uint64_t start_write(Bench& b, const LongestCase& c) {
  if (c.socket == nullptr) return mega_page_write(b);
  power_up(b, *c.socket);
  b.step = 0;
  return program(b, *c.socket, 0x5A, [] {});
}

class LongestCycle : public ::testing::TestWithParam<LongestCase> {};

TEST_P(LongestCycle, EndingItAfterTheTypicalTimeNeedsRdyBsySeenHigh) {
  const LongestCase& c = GetParam();
  for (const bool watched : {false, true}) {
    SCOPED_TRACE(watched ? "RDY/BSY read" : "RDY/BSY not read");
    Bench b(c.chip);
    const uint64_t start = start_write(b, c);
    b.wait(start + c.typical + 10 * kUs - b.t);
    if (watched) {
      EXPECT_TRUE(b.ready());
    }
    b.wait(start + (c.typical + c.longest) / 2 - b.t);
    sim_pins::power_off(b);
    EXPECT_EQ(b.state.flash[0], 0x5A);  // this chip has finished
    EXPECT_EQ(b.log.count(), watched ? 0u : 1u);
  }
  // Waiting out the longest time needs no status read.
  Bench b(c.chip);
  const uint64_t start = start_write(b, c);
  b.wait(start + c.longest - b.t);
  sim_pins::power_off(b);
  EXPECT_EQ(b.log.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    TypicalAndLongest, LongestCycle,
    ::testing::Values(
        // tWLRH 0.7 ms typical, 0.9 ms max.
        LongestCase{"mega103", 700 * kUs, 900 * kUs},
        // The programming algorithms' typical byte write, and tWC 2.0 ms.
        LongestCase{"at89c2051", 1200 * kUs, 2 * kMs, &k20Pin},
        LongestCase{"at89c51", 1500 * kUs, 2 * kMs, &k40Pin}),
    [](const ::testing::TestParamInfo<LongestCase>& i) { return std::string(i.param.chip); });

}  // namespace
