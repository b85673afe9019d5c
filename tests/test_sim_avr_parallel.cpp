// SPDX-License-Identifier: GPL-2.0-or-later
// The AVR chip models in parallel (high-voltage) programming, driven with the
// datasheets' algorithms: enter with RESET and BS1 low then 12 V on RESET; XA1/XA0/BS1
// and an XTAL1 pulse load command, address and data; WR programs; OE reads.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "support/sim_pins.h"

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kUs;

namespace {

// Command-latch lines of the AVR socket.
constexpr uint8_t kOe = 0x01, kWr = 0x02, kBs1 = 0x04, kXa0 = 0x08, kXa1 = 0x10, kXtal1 = 0x20, kVpp = 0x80;
constexpr uint8_t kIdle = kVpp | kXa1 | kXa0 | kWr | kOe;  // 12 V, no action, WR and OE high
constexpr uint16_t kPagel = 0x4000;

enum Xa : uint8_t { address = 0, data = kXa0, command = kXa1 };

void enter(Bench& b) {
  b.cmd(0x00);  // supply on, RESET and BS1 low
  b.cmd(kIdle);
}

// Set XA1/XA0 and BS1, put `v` on DATA, give XTAL1 a positive pulse.
void load(Bench& b, Xa xa, bool bs1, uint8_t v) {
  const uint8_t lines = static_cast<uint8_t>(kVpp | kWr | kOe | xa | (bs1 ? kBs1 : 0));
  b.cmd(lines);
  b.data(v);
  b.cmd(lines | kXtal1);
  b.cmd(lines);
}

void load_address(Bench& b, uint16_t a) {
  load(b, address, true, static_cast<uint8_t>(a >> 8));
  load(b, address, false, static_cast<uint8_t>(a));
}

// A negative WR pulse with BS1 set as given.
void wr_pulse(Bench& b, bool bs1, uint64_t low = 1 * kUs) {
  const uint8_t lines = static_cast<uint8_t>(kIdle | (bs1 ? kBs1 : 0));
  b.cmd(lines);
  b.cmd(lines & ~kWr);
  b.wait(low);
  b.cmd(lines);
}

// OE low with BS1 as given; the byte on DATA.
uint8_t read(Bench& b, bool bs1) {
  b.release();
  const uint8_t lines = static_cast<uint8_t>(kIdle | (bs1 ? kBs1 : 0));
  b.cmd(lines & ~kOe);
  const uint8_t v = b.bus();
  b.cmd(lines);
  return v;
}

// Waits for RDY/BSY in 100 us steps; the time it was low.
uint64_t wait_ready(Bench& b) {
  uint64_t waited = 0;
  while (!b.ready() && waited < 1000 * kMs) {
    b.wait(100 * kUs);
    waited += 100 * kUs;
  }
  return waited;
}

std::array<uint8_t, 3> signature(Bench& b) {
  load(b, command, false, 0x08);
  std::array<uint8_t, 3> s{};
  for (uint8_t n = 0; n < 3; ++n) {
    load(b, address, false, n);
    s[n] = read(b, false);
  }
  return s;
}

struct SignatureCase {
  const char* type;
  std::array<uint8_t, 3> bytes;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.type; }

class SimAvrParallelIdentity : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SimAvrParallelIdentity, SignatureBytes) {
  Bench b(GetParam().type);
  enter(b);
  EXPECT_EQ(signature(b), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SimAvrParallelIdentity,
    ::testing::Values(SignatureCase{"at90s1200", {0x1E, 0x90, 0x01}}, SignatureCase{"at90s2313", {0x1E, 0x91, 0x01}},
                      SignatureCase{"at90s8515", {0x1E, 0x93, 0x01}}, SignatureCase{"mega103", {0x1E, 0x97, 0x01}}),
    [](const ::testing::TestParamInfo<SignatureCase>& i) { return std::string(i.param.type); });

TEST(SimAvrParallel, EntryNeedsResetAndBs1LowBeforeTwelveVolts) {
  Bench direct("at90s2313");
  direct.cmd(kIdle);  // 12 V together with the supply: RESET was never low
  EXPECT_EQ(signature(direct)[0], 0xFF);
  ASSERT_EQ(direct.log.count(), 1u);
  EXPECT_STREQ(direct.log.first()[0].rule, "power-up: 12 V on RESET before VCC");

  Bench bs1("at90s2313");
  bs1.step = 50;  // ns
  bs1.cmd(0x00);
  bs1.wait(1 * kUs);
  bs1.cmd(kIdle);
  bs1.cmd(kIdle | kBs1);  // BS1 moves 50 ns after 12 V
  bs1.step = kUs;
  bs1.cmd(kIdle);
  EXPECT_EQ(signature(bs1)[0], 0xFF);
  ASSERT_EQ(bs1.log.count(), 1u);
  EXPECT_STREQ(bs1.log.first()[0].rule, "entry: BS1 changed within 100 ns after 12 V on RESET");

  Bench high("at90s2313");
  high.cmd(0x02);  // RESET high (running), then 12 V
  high.cmd(kIdle);
  EXPECT_EQ(signature(high)[0], 0xFF);
  ASSERT_EQ(high.log.count(), 1u);
  EXPECT_STREQ(high.log.first()[0].rule, "entry: 12 V on RESET without RESET low before it");

  Bench ok("at90s2313");
  enter(ok);
  EXPECT_EQ(signature(ok)[0], 0x1E);
  EXPECT_EQ(ok.log.count(), 0u);
}

TEST(SimAvrParallel, At90sFlashBytesWithRdyBsyThenVerify) {
  Bench b("at90s2313");
  enter(b);
  load(b, command, false, 0x10);
  load_address(b, 0x0123);
  load(b, data, false, 0xA5);
  wr_pulse(b, false);  // BS1 low: the low byte
  EXPECT_FALSE(b.ready());
  const uint64_t busy = wait_ready(b);
  EXPECT_GE(busy, 500 * kUs);
  EXPECT_LE(busy, 900 * kUs);
  load(b, data, false, 0x5A);
  wr_pulse(b, true);  // BS1 high: the high byte of the same word
  wait_ready(b);

  load(b, command, false, 0x02);
  load_address(b, 0x0123);
  EXPECT_EQ(read(b, false), 0xA5);
  EXPECT_EQ(read(b, true), 0x5A);
  EXPECT_EQ(b.state.flash[0x246], 0xA5);
  EXPECT_EQ(b.state.flash[0x247], 0x5A);
}

TEST(SimAvrParallel, WrHeldPastTheWriteShowsNoBusyPulse) {
  Bench b("at90s8515");
  enter(b);
  load(b, command, false, 0x10);
  load_address(b, 0);
  load(b, data, false, 0x00);
  b.cmd(kIdle & ~kBs1 & ~kWr);
  EXPECT_TRUE(b.ready());
  b.wait(2 * kMs);
  b.cmd(kIdle & ~kBs1);
  EXPECT_TRUE(b.ready());
  EXPECT_EQ(b.state.flash[0], 0x00);
}

TEST(SimAvrParallel, ProgrammingOnlyClearsBitsAlsoInTheEeprom) {
  Bench b("at90s8515");
  enter(b);
  for (uint8_t v : {0xF0, 0x3C}) {
    load(b, command, false, 0x10);
    load_address(b, 7);
    load(b, data, false, v);
    wr_pulse(b, false);
    wait_ready(b);
    load(b, command, false, 0x11);  // parallel mode has no EEPROM auto-erase
    load_address(b, 7);
    load(b, data, false, v);
    wr_pulse(b, false);
    wait_ready(b);
  }
  EXPECT_EQ(b.state.flash[14], 0x30);
  EXPECT_EQ(b.state.eeprom[7], 0x30);
}

TEST(SimAvrParallel, ChipEraseTakesAWrPulseOfTheEraseWidth) {
  Bench b("at90s2313");
  b.state.flash[0] = 0x00;
  b.state.eeprom[0] = 0x00;
  b.state.lockbits = 0xF9;
  b.restart();
  enter(b);
  load(b, command, false, 0x80);
  wr_pulse(b, false, 2 * kMs);  // tWLWH_CE is 5 ms at least
  EXPECT_EQ(b.state.flash[0], 0x00);
  ASSERT_EQ(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "tWLWH_CE: WR pulse for Chip Erase too short");
  wr_pulse(b, false, 10 * kMs);
  EXPECT_EQ(b.state.flash[0], 0xFF);
  EXPECT_EQ(b.state.eeprom[0], 0xFF);
  EXPECT_EQ(b.state.lockbits, 0xFF);
  EXPECT_EQ(b.log.count(), 1u);
}

// The ATmega603's own edition: tWLWH_CE 22 ms at 5 V; the ATmega103 (0945G) 5 ms.
TEST(SimAvrParallel, MegaChipEraseWidthPerPart) {
  for (const char* chip : {"mega603", "mega103"}) {
    SCOPED_TRACE(chip);
    const bool m603 = std::string(chip) == "mega603";
    Bench b(chip);
    b.state.flash[0] = 0x00;
    b.restart();
    enter(b);
    load(b, command, false, 0x80);
    wr_pulse(b, false, 10 * kMs);
    EXPECT_EQ(b.state.flash[0], m603 ? 0x00 : 0xFF);
    EXPECT_EQ(b.log.count(), m603 ? 1u : 0u);
    load(b, command, false, 0x80);
    wr_pulse(b, false, 22 * kMs);
    EXPECT_EQ(b.state.flash[0], 0xFF);
    EXPECT_EQ(b.log.count(), m603 ? 1u : 0u);
  }
}

TEST(SimAvrParallel, TheAddressHighByteStaysUntilAnotherIsLoaded) {
  Bench b("at90s8515");
  b.state.eeprom[0x100 + 5] = 0x42;
  b.restart();
  enter(b);
  load(b, command, false, 0x02);
  load_address(b, 0x0100);  // flash word 0x100
  load(b, command, false, 0x03);
  load(b, address, false, 5);  // only the low byte: the high byte is still 0x01
  EXPECT_EQ(read(b, false), 0x42);
}

TEST(SimAvrParallel, AShortXtal1PulseLoadsNothing) {
  Bench b("at90s2313");
  enter(b);
  load(b, command, false, 0x08);
  b.cmd(kVpp | kWr | kOe);
  b.data(0x01);
  b.step = 30;  // a 30 ns XTAL1 pulse: the minimum is 67 ns
  b.cmd(kVpp | kWr | kOe | kXtal1);
  b.cmd(kVpp | kWr | kOe);
  b.step = kUs;
  EXPECT_EQ(read(b, false), 0x1E);  // still address 0
}

TEST(SimAvrParallel, MegaPageBufferLatchedByPagelAndProgrammedByOneWr) {
  Bench b("mega103");
  b.state.flash[2 * 0x8080 + 1] = 0x0F;  // a high byte already programmed
  b.restart();
  enter(b);
  load(b, command, false, 0x10);
  for (uint8_t w = 0; w < 3; ++w) {
    load(b, address, false, static_cast<uint8_t>(0x80 + w));
    load(b, data, false, static_cast<uint8_t>(0x10 + w));
    b.addr(kPagel);
    b.addr(0);
    load(b, data, true, static_cast<uint8_t>(0xF0 + w));
    b.addr(kPagel);  // BS1 is still high: the high byte
    b.addr(0);
  }
  load(b, address, true, 0x80);  // page of word 0x8080
  wr_pulse(b, false);
  EXPECT_FALSE(b.ready());
  const uint64_t busy = wait_ready(b);  // tWLRH, the one figure for every write WR starts
  EXPECT_GE(busy, 500 * kUs);
  EXPECT_LE(busy, 900 * kUs);
  EXPECT_EQ(b.state.flash[2 * 0x8080], 0x10);
  EXPECT_EQ(b.state.flash[2 * 0x8080 + 1], 0x00);  // 0xF0 & 0x0F
  EXPECT_EQ(b.state.flash[2 * 0x8082 + 1], 0xF2);
  EXPECT_EQ(b.state.flash[2 * 0x8083], 0xFF);
  EXPECT_EQ(b.state.flash[2 * 0x8000], 0xFF);  // the lower half of the page was not loaded
}

TEST(SimAvrParallel, At90sFuseAndLockBitsInTheReadLayout) {
  Bench b("at90s8515");
  enter(b);
  load(b, command, false, 0x04);
  EXPECT_EQ(read(b, true), 0xDF);  // LB1 LB2 SPIEN x x x x FSTRT: SPIEN programmed

  load(b, command, false, 0x40);
  load(b, data, false, 0x3E);  // FSTRT programmed, SPIEN unprogrammed
  wr_pulse(b, false, 500 * kUs);  // shorter than tWLWH_PFB (1 ms): nothing
  EXPECT_EQ(b.state.fuse, 0xDF);
  wr_pulse(b, false, 2 * kMs);
  EXPECT_EQ(b.state.fuse, 0xFE);

  load(b, command, false, 0x20);
  load(b, data, false, 0xF9);  // LB1 and LB2
  wr_pulse(b, false);
  wait_ready(b);
  load(b, command, false, 0x04);
  EXPECT_EQ(read(b, true), 0x3E);
  load(b, command, false, 0x02);
  load_address(b, 0);
  EXPECT_EQ(read(b, false), 0xFF);  // lock mode 3: the chip does not drive DATA
  EXPECT_EQ(b.sense().bus_en, 0x00);
}

TEST(SimAvrParallel, MegaFuseBitsWithBs1LowLockBitsWithBs1High) {
  Bench b("mega603");
  enter(b);
  load(b, command, false, 0x40);
  load(b, data, false, 0xD6);  // SPIEN and EESAVE programmed, SUT1..0 = 10
  wr_pulse(b, false, 2 * kUs);  // too short for the fuses: tWLWH_PFB is 1 ms
  EXPECT_TRUE(b.ready());       // and fuse writes leave RDY/BSY alone
  ASSERT_EQ(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "tWLWH_PFB: WR pulse for Write Fuse Bits too short");
  load(b, command, false, 0x04);
  EXPECT_EQ(read(b, false), 0xDF);
  load(b, command, false, 0x40);
  load(b, data, false, 0xD6);
  wr_pulse(b, false, 1 * kMs);
  EXPECT_TRUE(b.ready());
  load(b, command, false, 0x20);
  load(b, data, false, 0xFD);  // LB1
  wr_pulse(b, false);
  wait_ready(b);
  load(b, command, false, 0x04);
  EXPECT_EQ(read(b, false), 0xD6);
  EXPECT_EQ(read(b, true), 0xFD);
}

TEST(SimAvrParallelFaults, NeverReadySlowAndWeak) {
  sim::Faults never;
  never.never_ready = true;
  Bench n("at90s2313", never);
  enter(n);
  EXPECT_FALSE(n.ready());

  sim::Faults slow;
  slow.slow_ms = 30;
  slow.weak = {1};
  Bench s("at90s2313", slow);
  enter(s);
  load(s, command, false, 0x10);
  load_address(s, 0);
  load(s, data, false, 0x00);
  wr_pulse(s, true);  // byte 1: weak
  EXPECT_GE(wait_ready(s), 29 * kMs);
  EXPECT_EQ(s.state.flash[1], 0xFF);
}

}  // namespace
