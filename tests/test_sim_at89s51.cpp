// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89S51 and AT89S52 models of the four-byte serial protocol, at their pins: the
// Programming Enable echo, the instruction set, its times and the rules of datasheets
// 2487D and 1919C.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/sim_pins.h"

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kReset;
using sim_pins::kUs;
using sim_pins::spi;

namespace {

using Reply = std::array<uint8_t, 4>;

Reply instr(Bench& b, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  return {spi(b, kReset, b1), spi(b, kReset, b2), spi(b, kReset, b3), spi(b, kReset, b4)};
}

// Supply on with RST high, 10 ms for the clock, then Programming Enable.
uint8_t power_up_and_enable(Bench& b) {
  b.cmd(kReset);
  b.wait(10 * kMs);
  return instr(b, 0xAC, 0x53, 0x00, 0x00)[3];
}

uint8_t read_code(Bench& b, uint16_t a) { return instr(b, 0x20, static_cast<uint8_t>(a >> 8), a & 0xFF, 0)[3]; }
void write_code(Bench& b, uint16_t a, uint8_t v) { instr(b, 0x40, static_cast<uint8_t>(a >> 8), a & 0xFF, v); }
uint8_t read_locks(Bench& b) { return instr(b, 0x24, 0, 0, 0)[3]; }
void write_lock_mode(Bench& b, int mode) { instr(b, 0xAC, static_cast<uint8_t>(0xE0 | (mode - 1)), 0, 0); }

class SimFourByte : public ::testing::TestWithParam<const char*> {};

// 0x69 in the fourth byte, bit 7 of it (0) already on MISO after the third byte; the
// signature at 000H, 100H, 200H.
TEST_P(SimFourByte, EnableEchoesAndTheSignatureReads) {
  Bench b(GetParam());
  EXPECT_EQ(power_up_and_enable(b), 0x69);
  Bench c(GetParam());
  c.cmd(kReset);
  c.wait(10 * kMs);
  spi(c, kReset, 0xAC);
  spi(c, kReset, 0x53);
  spi(c, kReset, 0x00);
  EXPECT_FALSE(c.miso());
  const bool s52 = std::string(GetParam()) != "at89s51";
  for (uint8_t n = 0; n < 3; ++n)
    EXPECT_EQ(instr(b, 0x28, n, 0, 0)[3], (std::array<uint8_t, 3>{0x1E, static_cast<uint8_t>(s52 ? 0x52 : 0x51), 0x06})[n]);
  EXPECT_EQ(b.log.count(), 0u);
}

// Without the enable nothing is taken; a byte write programs only 0 bits (no auto-erase),
// lasts tSWC (64 tCLCL + 400 us) with data polling showing the MSB complemented; the chip
// erase lasts tERASE (500 ms), reads 00H meanwhile and clears the lock bits.
TEST_P(SimFourByte, WriteEraseAndTheirTimes) {
  Bench b(GetParam());
  b.cmd(kReset);
  b.wait(10 * kMs);
  write_code(b, 0x0123, 0x00);
  b.wait(1 * kMs);
  EXPECT_EQ(b.state.flash[0x123], 0xFF);
  instr(b, 0xAC, 0x53, 0, 0);
  write_code(b, 0x0123, 0x5A);
  EXPECT_EQ(read_code(b, 0x0123), 0x5A ^ 0x80);
  b.wait(406 * kUs);
  EXPECT_EQ(read_code(b, 0x0123), 0x5A);
  write_code(b, 0x0123, 0xA5);  // 1 bits cannot come back without an erase
  b.wait(406 * kUs);
  EXPECT_EQ(read_code(b, 0x0123), 0x00);
  write_lock_mode(b, 2);
  b.wait(406 * kUs);
  instr(b, 0xAC, 0x80, 0, 0);
  b.wait(499 * kMs);
  EXPECT_EQ(read_code(b, 0x0123), 0x00);  // "a serial read ... will return 00H"
  b.wait(1 * kMs);
  EXPECT_EQ(read_code(b, 0x0123), 0xFF);
  EXPECT_EQ(read_locks(b), 0x00);
  EXPECT_EQ(b.log.count(), 0u);
  // An instruction other than a read during the erase breaks tERASE and cuts it short.
  write_code(b, 0x0001, 0x11);
  b.wait(406 * kUs);
  instr(b, 0xAC, 0x80, 0, 0);
  b.wait(100 * kMs);
  write_code(b, 0x0002, 0x22);
  EXPECT_EQ(b.state.flash[1], 0x11);
  ASSERT_EQ(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "tSWC/tERASE: instruction before the write or erase cycle ended");
}

// Lock modes 2-4 one after the other, read back as LB1-LB3 in bits 2-4; mode 2 stops
// writes, mode 3 reads; mode 4 before mode 3 is refused.
TEST_P(SimFourByte, LockBitModesInTurn) {
  Bench b(GetParam());
  power_up_and_enable(b);
  write_code(b, 0x10, 0x42);
  b.wait(1 * kMs);
  write_lock_mode(b, 2);
  b.wait(1 * kMs);
  EXPECT_EQ(read_locks(b) & 0x1C, 0x04);
  write_code(b, 0x11, 0x00);
  b.wait(1 * kMs);
  EXPECT_EQ(b.state.flash[0x11], 0xFF);
  EXPECT_EQ(read_code(b, 0x10), 0x42);
  EXPECT_EQ(b.log.count(), 0u);
  write_lock_mode(b, 4);  // mode 3 not yet
  b.wait(1 * kMs);
  EXPECT_EQ(b.log.count(), 1u);
  write_lock_mode(b, 3);
  b.wait(1 * kMs);
  EXPECT_EQ(read_locks(b) & 0x1C, 0x0C);
  EXPECT_EQ(read_code(b, 0x10), 0xFF);  // verify disabled
  write_lock_mode(b, 4);
  b.wait(1 * kMs);
  EXPECT_EQ(read_locks(b) & 0x1C, 0x1C);
  EXPECT_EQ(b.log.count(), 1u);
}

// The timing rules: SCK low for 64 clocks after RST rises, each SCK phase 8 tCLCL, 10 ms
// of clock after power-up.
TEST_P(SimFourByte, SerialTimingRules) {
  {
    Bench b(GetParam());
    b.cmd(kReset);
    spi(b, kReset, 0xAC);  // before the clock has run 10 ms
    EXPECT_GE(b.log.count(), 1u);
    EXPECT_STREQ(b.log.first()[0].rule, "power-up: SCK pulse before the clock has run 10 ms");
  }
  {
    Bench b(GetParam());
    b.cmd(kReset);
    b.wait(10 * kMs);
    b.cmd(0x00);
    b.step = 2 * kUs;  // 2 us after RST rises: SCK low 8 tCLCL, not 64
    b.cmd(kReset);
    b.cmd(kReset | sim_pins::kSck);
    EXPECT_GE(b.log.count(), 1u);
    EXPECT_STREQ(b.log.first()[0].rule, "SCK rose within 64 clocks of RST rising");
  }
  {
    Bench b(GetParam());
    b.cmd(kReset);
    b.wait(10 * kMs);
    b.step = 300;  // 300 ns phases, below 8 x 83 ns
    spi(b, kReset, 0xAC, 300);
    EXPECT_GE(b.log.count(), 1u);
  }
}

INSTANTIATE_TEST_SUITE_P(Chips, SimFourByte, ::testing::Values("at89s51", "at89s52-1919"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                           return std::string(i.param) == "at89s51" ? std::string("at89s51") : std::string("at89s52_1919");
                         });

}  // namespace
