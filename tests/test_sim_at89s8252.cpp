// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89S8252 model (and the at89s52 and at89s53 rows in its protocol): the serial
// programming algorithm with RST high and three-byte instructions, and the 12 V parallel
// modes.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "support/sim_pins.h"

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kReset;
using sim_pins::kUs;
using sim_pins::spi;

namespace {

using Reply = std::array<uint8_t, 3>;

Reply instr(Bench& b, uint8_t b1, uint8_t b2, uint8_t b3) {
  return {spi(b, kReset, b1), spi(b, kReset, b2), spi(b, kReset, b3)};
}

// Power-up sequence: supply on, RST high, 10 ms for the crystal; then Programming Enable.
void power_up(Bench& b) {
  b.cmd(kReset);
  b.wait(10 * kMs);
}

void enable(Bench& b) { instr(b, 0xAC, 0x53, 0x00); }

uint8_t read_code(Bench& b, uint16_t a) {
  return instr(b, static_cast<uint8_t>(((a >> 8) & 0x1F) << 3 | ((a >> 11) & 0x04) | 0x01), a & 0xFF, 0)[2];
}
void write_code(Bench& b, uint16_t a, uint8_t v) {
  instr(b, static_cast<uint8_t>(((a >> 8) & 0x1F) << 3 | ((a >> 11) & 0x04) | 0x02), a & 0xFF, v);
}
uint8_t read_data(Bench& b, uint16_t a) { return instr(b, static_cast<uint8_t>((a >> 8) << 3 | 0x05), a & 0xFF, 0)[2]; }
void write_data(Bench& b, uint16_t a, uint8_t v) { instr(b, static_cast<uint8_t>((a >> 8) << 3 | 0x06), a & 0xFF, v); }

TEST(SimAt89s8252Serial, AnAcceptedEnableDrivesMisoLowUntilTheNextInstruction) {
  Bench b("at89s8252");
  power_up(b);
  EXPECT_TRUE(b.miso());  // nothing drives MISO yet
  enable(b);
  EXPECT_FALSE(b.miso());
  EXPECT_EQ(read_code(b, 0), 0xFF);  // the next instruction releases it
  EXPECT_TRUE(b.miso());
}

// SCK high and low at least 24 tCLCL each (0401G Table 11): 2 us at the socket's 12 MHz.
// A shorter phase clocks nothing and is named.
TEST(SimAt89s8252Serial, SckPhasesOf24ClockPeriods) {
  for (const uint64_t half : {uint64_t{2000}, uint64_t{1900}}) {
    SCOPED_TRACE(half);
    Bench b("at89s8252");
    power_up(b);
    for (const uint8_t v : {0xAC, 0x53, 0x00}) spi(b, kReset, v, half);
    if (half >= 2000) {
      EXPECT_FALSE(b.miso());  // enabled
      EXPECT_EQ(b.log.count(), 0u) << b.log.summary(3);
    } else {
      EXPECT_TRUE(b.miso());
      ASSERT_GE(b.log.count(), 2u);
      EXPECT_STREQ(b.log.first()[0].rule, "tSHSL: SCK high less than 24 tCLCL");
      EXPECT_STREQ(b.log.first()[1].rule, "tSLSH: SCK low less than 24 tCLCL");
    }
  }
}

TEST(SimAt89s8252Serial, InstructionsCountFromRstAndNeedTheEnableFirst) {
  Bench b("at89s8252");
  power_up(b);
  write_code(b, 0, 0x00);  // before Programming Enable: ignored
  b.wait(3 * kMs);
  spi(b, kReset, 0xFF);  // a stray byte: the frames are now out of step
  enable(b);
  EXPECT_TRUE(b.miso());
  b.cmd(0x00);  // RST low, then high: counting starts again
  b.wait(1 * kMs);
  b.cmd(kReset);
  enable(b);
  EXPECT_FALSE(b.miso());
  EXPECT_EQ(b.state.flash[0], 0xFF);
}

TEST(SimAt89s8252Serial, WritesAutoEraseAndDataPollingShowsTheirEnd) {
  Bench b("at89s8252");
  power_up(b);
  enable(b);
  write_code(b, 0x1ABC, 0x12);
  EXPECT_EQ(read_code(b, 0x1ABC), 0x92);  // bit 7 complemented while the byte is written
  b.wait(2500 * kUs);
  EXPECT_EQ(read_code(b, 0x1ABC), 0x12);  // written at the end of its cycle
  EXPECT_EQ(b.log.count(), 0u);
  write_code(b, 0x1ABC, 0x34);
  write_code(b, 0x0001, 0x00);  // lost, and the write still running is cut short
  b.wait(2500 * kUs);
  EXPECT_EQ(read_code(b, 0x1ABC), 0xFF);  // erased by its auto-erase, never programmed
  EXPECT_EQ(b.log.count(), 1u);
  write_code(b, 0x1ABC, 0xED);  // serial writes erase their byte first: 0 -> 1 works
  b.wait(2500 * kUs);
  EXPECT_EQ(read_code(b, 0x1ABC), 0xED);
  EXPECT_EQ(b.state.flash[1], 0xFF);

  write_data(b, 0x7FF, 0x5A);
  b.wait(2500 * kUs);
  EXPECT_EQ(read_data(b, 0x7FF), 0x5A);
  EXPECT_EQ(b.state.eeprom[0x7FF], 0x5A);
}

// The serial chip erase takes its 16 ms: until it ends the old contents stay readable,
// so a blank check that starts too early does not pass; the supply going off cuts it
// short and leaves the chip as it was.
TEST(SimAt89s8252Serial, EraseKeepsTheOldContentsUntilItEnds) {
  Bench b("at89s8252");
  power_up(b);
  enable(b);
  write_code(b, 0x0100, 0x3C);
  b.wait(2500 * kUs);
  instr(b, 0xAC, 0x04, 0x00);
  b.wait(8 * kMs);
  EXPECT_EQ(read_code(b, 0x0100), 0x3C);
  b.wait(8 * kMs);
  EXPECT_EQ(read_code(b, 0x0100), 0xFF);
  EXPECT_EQ(b.log.count(), 0u);

  write_code(b, 0x0100, 0x3C);
  b.wait(2500 * kUs);
  instr(b, 0xAC, 0x04, 0x00);
  b.wait(8 * kMs);
  sim_pins::power_off(b);
  EXPECT_EQ(b.state.flash[0x100], 0x3C);
  ASSERT_EQ(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "supply off during a write or erase cycle");
}

TEST(SimAt89s8252Serial, TableRowsWithTheirOwnSizes) {
  Bench s53("at89s53");
  power_up(s53);
  enable(s53);
  write_code(s53, 0x2F00, 0x53);  // A13 in bit 2 of the first byte
  s53.wait(2500 * kUs);
  EXPECT_EQ(s53.state.flash[0x2F00], 0x53);
  EXPECT_EQ(read_code(s53, 0x2F00), 0x53);

  Bench s52("at89s52");
  power_up(s52);
  enable(s52);
  write_data(s52, 0, 0x00);  // no data memory: matches nothing
  s52.wait(2500 * kUs);
  EXPECT_EQ(read_data(s52, 0), 0xFF);
  write_code(s52, 0x1FFF, 0x52);
  s52.wait(2500 * kUs);
  EXPECT_EQ(read_code(s52, 0x1FFF), 0x52);
}

TEST(SimAt89s8252Serial, LockBitsAndChipErase) {
  Bench b("at89s8252");
  power_up(b);
  enable(b);
  write_code(b, 0, 0x11);
  b.wait(2500 * kUs);
  instr(b, 0xAC, 0x7F, 0x00);  // LB1
  b.wait(2500 * kUs);
  write_code(b, 0, 0x22);
  b.wait(2500 * kUs);
  EXPECT_EQ(read_code(b, 0), 0x11);  // no more programming, not even with auto-erase
  instr(b, 0xAC, 0x3F, 0x00);       // LB2: verify disabled
  b.wait(2500 * kUs);
  EXPECT_EQ(read_code(b, 0), 0xFF);
  EXPECT_EQ(sim::lock_level(sim::Family::at89s8252, b.state.lockbits), 3);
  instr(b, 0xAC, 0x04, 0x00);  // xxxx x100: chip erase
  b.wait(16 * kMs);
  EXPECT_EQ(b.state.lockbits, 0xFF);
  EXPECT_EQ(read_code(b, 0), 0xFF);
  write_code(b, 0, 0x33);
  b.wait(2500 * kUs);
  EXPECT_EQ(read_code(b, 0), 0x33);
}

TEST(SimAt89s8252Serial, TooFastAClockIsNotSeen) {
  Bench b("at89s8252");
  power_up(b);
  for (uint8_t v : {0xAC, 0x53, 0x00}) spi(b, kReset, v, 1 * kUs);  // below 1/40 of 12 MHz
  EXPECT_TRUE(b.miso());
}

TEST(SimAt89s8252SerialFaults, MisoHighAndAWeakByte) {
  sim::Faults high;
  high.miso_high = true;
  Bench h("at89s8252", high);
  power_up(h);
  enable(h);
  EXPECT_TRUE(h.miso());

  sim::Faults weak;
  weak.weak = {0x10};
  Bench w("at89s8252", weak);
  power_up(w);
  enable(w);
  write_code(w, 0x10, 0x00);
  w.wait(2500 * kUs);
  EXPECT_EQ(read_code(w, 0x10), 0xFF);  // erased, then never programmed
}

// ---- parallel: 12 V on EA/VPP, mode pins P2.6 P2.7 (address latch) P3.6 P3.7 ----

constexpr uint8_t kAle = 0x20, kP36 = 0x08, kP37 = 0x10, kVpp = 0x80;
constexpr uint16_t kP26 = 0x4000, kP27 = 0x8000;

struct Mode {
  uint16_t p2;
  uint8_t p3;
};
constexpr Mode kWrite{kP27, kP36 | kP37}, kRead{0, kP36 | kP37}, kSig{0, 0}, kWriteLocks{kP26, kP36},
    kReadLocks{kP26 | kP27, 0}, kWriteFuse{kP27, kP37}, kReadFuse{kP26 | kP27, kP37};

void power_up_parallel(Bench& b) {
  b.addr(0);
  b.cmd(kAle);
  b.wait(10 * kMs);
  b.cmd(kAle | kVpp);
}

uint8_t read(Bench& b, uint16_t a, Mode m = kRead) {
  b.release();
  b.cmd(kAle | kVpp | m.p3);
  b.addr(static_cast<uint16_t>(m.p2 | (a & 0x3FFF)));
  b.wait(10 * kUs);
  return b.bus();
}

void cycle(Bench& b, Mode m, uint16_t a, uint8_t v, uint64_t low = 20 * kUs) {
  b.addr(static_cast<uint16_t>(m.p2 | (a & 0x3FFF)));
  b.cmd(kAle | kVpp | m.p3);
  b.data(v);
  b.wait(10 * kUs);
  b.cmd(kVpp | m.p3);
  b.wait(low);
  b.cmd(kAle | kVpp | m.p3);
  for (int i = 0; i < 100 && !b.ready(); ++i) b.wait(100 * kUs);
}

struct SignatureCase {
  const char* type;
  std::array<uint8_t, 2> bytes;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.type; }

class SimAt89s8252Identity : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SimAt89s8252Identity, SignatureAt030HAnd031H) {
  Bench b(GetParam().type);
  power_up_parallel(b);
  EXPECT_EQ((std::array<uint8_t, 2>{read(b, 0x30, kSig), read(b, 0x31, kSig)}), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Chips, SimAt89s8252Identity,
                         ::testing::Values(SignatureCase{"at89s8252", {0x1E, 0x72}}, SignatureCase{"at89s52", {0x1E, 0x52}},
                                           SignatureCase{"at89s53", {0x1E, 0x53}}),
                         [](const ::testing::TestParamInfo<SignatureCase>& i) { return std::string(i.param.type); });

TEST(SimAt89s8252Parallel, CodeAndDataMemoryInOneAddressSpaceWithoutAutoErase) {
  Bench b("at89s8252");
  power_up_parallel(b);
  cycle(b, kWrite, 0x0100, 0xF0);
  cycle(b, kWrite, 0x0100, 0x3C);  // no auto-erase in parallel mode
  cycle(b, kWrite, 0x2000 + 5, 0x42);
  EXPECT_EQ(read(b, 0x0100), 0x30);
  EXPECT_EQ(read(b, 0x2005), 0x42);
  EXPECT_EQ(b.state.eeprom[5], 0x42);
  cycle(b, kWrite, 0x0200, 0x00);
  EXPECT_EQ(b.state.flash[0x200], 0x00);
  b.cmd(kAle);  // without 12 V RST follows bit 1: the chip leaves programming mode
  EXPECT_EQ(b.sense().bus_en, 0x00);
}

TEST(SimAt89s8252Parallel, LockAndSerialFuseBits) {
  Bench b("at89s8252");
  power_up_parallel(b);
  EXPECT_EQ(read(b, 0, kReadLocks) & 0x07, 0x07);
  cycle(b, kWriteLocks, 0, 0x3F);  // P0.7 = LB1, P0.6 = LB2 programmed
  EXPECT_EQ(read(b, 0, kReadLocks) & 0x07, 0x01);
  EXPECT_EQ(read(b, 0x100), 0xFF);  // verify disabled
  EXPECT_EQ(b.sense().bus_en, 0x00);

  EXPECT_EQ(read(b, 0, kReadFuse) & 0x01, 0x00);  // serial programming enabled
  // The fuse takes a 10 ms PROG pulse (0401G p. 27, note 2); a byte write's writes nothing.
  cycle(b, kWriteFuse, 0, 0x01);
  b.wait(10 * kUs);  // the hold after PROG rising
  EXPECT_EQ(read(b, 0, kReadFuse) & 0x01, 0x00);
  ASSERT_EQ(b.log.count(), 1u) << b.log.summary(5);
  EXPECT_STREQ(b.log.first()[0].rule, "Serial Programming Fuse: PROG low less than 10 ms");
  cycle(b, kWriteFuse, 0, 0x01, 10 * kMs);
  EXPECT_EQ(b.log.count(), 1u);
  EXPECT_EQ(read(b, 0, kReadFuse) & 0x01, 0x01);
  b.cmd(0x40);  // power off, then try serial mode
  power_up(b);
  enable(b);
  EXPECT_TRUE(b.miso());  // the serial programming fuse refuses Programming Enable
}

}  // namespace
