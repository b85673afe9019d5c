// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89C1051/2051/4051 and AT89C51/52/55 models, driven with their datasheets'
// programming algorithms: mode pins, the programming voltage, a PROG pulse, RDY/BSY.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "support/sim_pins.h"

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kUs;

namespace {

// ---- AT89C1051/2051/4051: P3.2 PROG, P3.3, P3.4, P3.5, P3.7, XTAL1, RST/VPP ----

constexpr uint8_t kProg = 0x01, kP33 = 0x02, kP34 = 0x04, kP35 = 0x08, kP37 = 0x10, kXtal1 = 0x20,
                  kVpp = 0x80;
constexpr uint16_t kRstHigh = 0x8000;
constexpr uint8_t kWriteCode = kP34 | kP35 | kP37, kReadCode = kP35 | kP37, kLock1 = kP33 | kP34 | kP35 | kP37,
                  kLock2 = kP33 | kP34, kErase = kP33, kSignature = 0;

// Power-up: supply on with RST and XTAL1 low, then RST and P3.2 high.
void power_up_20(Bench& b) {
  b.addr(0);
  b.cmd(0x00);
  b.cmd(kProg);
  b.addr(kRstHigh);
}

void xtal_pulse(Bench& b) {
  b.set(kXtal1, true);
  b.set(kXtal1, false);
}

// Read at the counter with RST/VPP at 5 V.
uint8_t read_20(Bench& b, uint8_t mode = kReadCode) {
  b.release();
  b.cmd(kProg | mode);
  return b.bus();
}

// One programming cycle at the counter: mode, data, 12 V, a PROG pulse, RDY/BSY.
void cycle_20(Bench& b, uint8_t mode, uint8_t v, uint64_t prog_low = 2 * kUs, uint64_t vpp_setup = 20 * kUs) {
  b.cmd(kProg | mode);
  b.data(v);
  b.cmd(kProg | mode | kVpp);
  b.wait(vpp_setup);
  b.cmd(mode | kVpp);
  b.wait(prog_low);
  b.cmd(kProg | mode | kVpp);
  for (int i = 0; i < 100 && !b.ready(); ++i) b.wait(100 * kUs);
  b.wait(20 * kUs);
  b.cmd(kProg | mode);
}

struct SignatureCase {
  const char* type;
  std::array<uint8_t, 3> bytes;
};
void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.type; }

class SimAt89c2051Identity : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SimAt89c2051Identity, SignatureAtCounterAddressesZeroToTwo) {
  Bench b(GetParam().type);
  power_up_20(b);
  std::array<uint8_t, 3> s{};
  for (int i = 0; i < 3; ++i) {
    s[i] = read_20(b, kSignature);
    xtal_pulse(b);
  }
  EXPECT_EQ(s, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Chips, SimAt89c2051Identity,
                         ::testing::Values(SignatureCase{"at89c1051", {0x1E, 0x11, 0xFF}},
                                           SignatureCase{"at89c2051", {0x1E, 0x21, 0xFF}},
                                           SignatureCase{"at89c4051", {0x1E, 0x41, 0xFF}}),
                         [](const ::testing::TestParamInfo<SignatureCase>& i) { return std::string(i.param.type); });

TEST(SimAt89c2051, CounterClearedByRstAndAdvancedByXtal1) {
  Bench b("at89c2051");
  power_up_20(b);
  for (uint8_t v : {0x11, 0x22, 0x33}) {
    cycle_20(b, kWriteCode, v);
    xtal_pulse(b);
  }
  EXPECT_EQ(b.state.flash[0], 0x11);
  EXPECT_EQ(b.state.flash[2], 0x33);
  b.addr(0);
  b.addr(kRstHigh);  // RST rises: back to address 0
  EXPECT_EQ(read_20(b), 0x11);
  xtal_pulse(b);
  EXPECT_EQ(read_20(b), 0x22);
}

TEST(SimAt89c2051, ProgrammingClearsBitsAndNeedsTwelveVoltsAndItsSetupTime) {
  Bench b("at89c2051");
  power_up_20(b);
  cycle_20(b, kWriteCode, 0xF0);
  cycle_20(b, kWriteCode, 0x3C);
  EXPECT_EQ(read_20(b), 0x30);
  xtal_pulse(b);
  // A PROG pulse at 5 V, and one 2 us after 12 V (10 us is the minimum), program nothing.
  b.cmd(kProg | kWriteCode);
  b.data(0x00);
  b.cmd(kWriteCode);
  b.cmd(kProg | kWriteCode);
  cycle_20(b, kWriteCode, 0x00, 2 * kUs, 0);
  EXPECT_EQ(b.state.flash[1], 0xFF);
  b.cmd(kProg | kReadCode | kVpp);
  EXPECT_EQ(b.sense().bus_en, 0x00);  // no reading at 12 V
}

TEST(SimAt89c2051, ChipEraseNeedsPROGLowForTenMilliseconds) {
  Bench b("at89c4051");
  b.state.flash.assign(4096, 0x00);
  b.state.lockbits = 0x3F;
  b.restart();
  power_up_20(b);
  cycle_20(b, kErase, 0xFF, 5 * kMs);
  EXPECT_EQ(b.state.flash[100], 0x00);
  cycle_20(b, kErase, 0xFF, 10 * kMs);
  EXPECT_EQ(b.state.flash[100], 0xFF);
  EXPECT_EQ(b.state.lockbits, 0xFF);
}

TEST(SimAt89c2051, LockBit1StopsProgrammingLockBit2StopsVerify) {
  Bench b("at89c2051");
  power_up_20(b);
  cycle_20(b, kWriteCode, 0x55);
  cycle_20(b, kLock1, 0xFF);
  xtal_pulse(b);
  cycle_20(b, kWriteCode, 0x66);
  EXPECT_EQ(b.state.flash[1], 0xFF);
  EXPECT_EQ(sim::lock_level(sim::Family::at89c2051, b.state.lockbits), 2);
  b.addr(0);
  b.addr(kRstHigh);
  EXPECT_EQ(read_20(b), 0x55);
  cycle_20(b, kLock2, 0xFF);
  EXPECT_EQ(read_20(b), 0xFF);
  EXPECT_EQ(b.sense().bus_en, 0x00);
}

// A lock-bit write followed at once by the power-down does not program the lock bit:
// the cycle takes effect at its end, and the supply cut it short.
TEST(SimAt89c2051, ALockWriteCutShortByThePowerDownProgramsNothing) {
  for (bool wait : {true, false}) {
    SCOPED_TRACE(wait ? "ready waited for" : "power-down at once");
    Bench b("at89c2051");
    power_up_20(b);
    b.cmd(kProg | kLock1);
    b.cmd(kProg | kLock1 | kVpp);
    b.wait(20 * kUs);
    b.cmd(kLock1 | kVpp);
    b.wait(2 * kUs);
    b.cmd(kProg | kLock1 | kVpp);
    if (wait) b.wait(2 * kMs);
    b.cmd(kProg | kLock1);
    sim_pins::power_off(b);
    EXPECT_EQ(sim::lock_level(sim::Family::at89c2051, b.state.lockbits), wait ? 2 : 1);
    if (wait) {
      EXPECT_EQ(b.log.count(), 0u);
    } else {  // 12 V went too soon after PROG (tGHSL), then the supply during the cycle
      ASSERT_EQ(b.log.count(), 2u);
      EXPECT_STREQ(b.log.first()[1].rule, "supply off during a write cycle");
    }
  }
}

// A write cycle that has ended when the supply goes off has taken effect, though
// nothing (no read, no wait) showed the chip its end before.
TEST(SimAt89c2051, AWriteEndedBeforeThePowerDownIsKept) {
  for (const char* type : {"at89c2051", "at89c51"}) {
    SCOPED_TRACE(type);
    Bench b(type);
    const bool pin20 = std::string(type) == "at89c2051";
    if (pin20) {
      power_up_20(b);
      b.cmd(kProg | kWriteCode);
      b.data(0x5A);
      b.cmd(kProg | kWriteCode | kVpp);
      b.wait(20 * kUs);
      b.cmd(kWriteCode | kVpp);
      b.cmd(kProg | kWriteCode | kVpp);
    } else {
      b.addr(0);
      b.cmd(0x20);
      b.wait(10 * kMs);
      b.addr(0x8000);  // P2.7 high: Write Code Data at 0
      b.cmd(0x20 | 0x18);
      b.data(0x5A);
      b.wait(4 * kUs);  // ENABLE high for tEHSH before 12 V
      b.cmd(0x20 | 0x18 | kVpp);
      b.wait(20 * kUs);
      b.cmd(0x18 | kVpp);
      b.cmd(0x20 | 0x18 | kVpp);
    }
    b.t += 3 * kMs;  // the port's accesses go on; tWC is over
    sim_pins::power_off(b);
    EXPECT_EQ(b.state.flash[0], 0x5A);
    EXPECT_EQ(b.log.count(), 0u) << b.log.summary(3);
  }
}

TEST(SimAt89c2051, RdyBsyLowWhileTheByteProgramsAndTheCounterHolds) {
  Bench b("at89c2051");
  power_up_20(b);
  b.cmd(kProg | kWriteCode);
  b.data(0x12);
  b.cmd(kProg | kWriteCode | kVpp);
  b.wait(20 * kUs);
  b.cmd(kWriteCode | kVpp);
  b.cmd(kProg | kWriteCode | kVpp);
  EXPECT_FALSE(b.ready());
  xtal_pulse(b);  // during the write: the counter does not move
  b.wait(2 * kMs);  // tWC
  EXPECT_TRUE(b.ready());
  EXPECT_EQ(read_20(b), 0x12);
}

TEST(SimAt89c2051Faults, NeverReadySlowAndWeak) {
  sim::Faults f;
  f.never_ready = true;
  Bench n("at89c1051", f);
  power_up_20(n);
  EXPECT_FALSE(n.ready());

  sim::Faults g;
  g.slow_ms = 20;
  g.weak = {1};
  Bench s("at89c1051", g);
  power_up_20(s);
  s.cmd(kProg | kWriteCode);
  s.data(0x00);
  s.cmd(kProg | kWriteCode | kVpp);
  s.wait(20 * kUs);
  s.cmd(kWriteCode | kVpp);
  s.cmd(kProg | kWriteCode | kVpp);
  s.wait(15 * kMs);
  EXPECT_FALSE(s.ready());
  s.wait(5 * kMs);
  EXPECT_TRUE(s.ready());
  xtal_pulse(s);
  cycle_20(s, kWriteCode, 0x00);
  EXPECT_EQ(s.state.flash[0], 0x00);
  EXPECT_EQ(s.state.flash[1], 0xFF);
}

// ---- AT89C51/52/55: ALE/PROG, EA/VPP, P2.6, P2.7, P3.6, P3.7, address pins ----

constexpr uint8_t kAle = 0x20, kP36 = 0x08, kP37_40 = 0x10, kA14 = 0x04;
constexpr uint16_t kP26 = 0x4000, kP27 = 0x8000;

struct Mode40 {
  uint16_t p2;  // P2.6 / P2.7 on the address latch
  uint8_t p3;   // P3.6 / P3.7 on the command latch
};
constexpr Mode40 kWrite{kP27, kP36 | kP37_40}, kRead{0, kP36 | kP37_40}, kLb1{kP26 | kP27, kP36 | kP37_40},
    kLb2{kP26 | kP27, 0}, kLb3{kP26, kP36}, kErase40{kP26, 0}, kSig{0, 0};

uint8_t read_40(Bench& b, uint16_t a, Mode40 m = kRead, uint8_t extra = 0) {
  b.release();
  b.cmd(kAle | m.p3 | extra);
  b.addr(static_cast<uint16_t>(m.p2 | (a & 0x3FFF)));
  b.wait(10 * kUs);
  return b.bus();
}

// Address, data and mode, then EA/VPP as `twelve` asks, a PROG pulse, RDY/BSY.
void cycle_40(Bench& b, Mode40 m, uint16_t a, uint8_t v, bool twelve, uint64_t low = 20 * kUs, uint8_t extra = 0) {
  const uint8_t vpp = twelve ? 0x80 : 0x00;
  b.addr(static_cast<uint16_t>(m.p2 | (a & 0x3FFF)));
  b.cmd(kAle | m.p3 | extra);
  b.data(v);
  b.cmd(kAle | m.p3 | extra | vpp);
  b.wait(20 * kUs);
  b.cmd(m.p3 | extra | vpp);
  b.wait(low);
  b.cmd(kAle | m.p3 | extra | vpp);
  for (int i = 0; i < 100 && !b.ready(); ++i) b.wait(100 * kUs);
  b.wait(20 * kUs);
  b.cmd(kAle | m.p3 | extra);
}

void power_up_40(Bench& b) {
  b.addr(0);
  b.cmd(kAle);
  b.wait(10 * kMs);
}

class SimAt89c51Identity : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SimAt89c51Identity, SignatureAt030HTo032H) {
  Bench b(GetParam().type);
  power_up_40(b);
  const std::array<uint8_t, 3> s{read_40(b, 0x30, kSig), read_40(b, 0x31, kSig), read_40(b, 0x32, kSig)};
  EXPECT_EQ(s, GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(Chips, SimAt89c51Identity,
                         ::testing::Values(SignatureCase{"at89c51", {0x1E, 0x51, 0xFF}},
                                           SignatureCase{"at89c52", {0x1E, 0x52, 0xFF}},
                                           SignatureCase{"at89c55", {0x1E, 0x55, 0xFF}}),
                         [](const ::testing::TestParamInfo<SignatureCase>& i) { return std::string(i.param.type); });

TEST(SimAt89c51, ATwelveVoltPartProgramsOnlyAtTwelveVoltsAFiveVoltPartOnlyAtFive) {
  Bench hv("at89c51");
  power_up_40(hv);
  cycle_40(hv, kWrite, 0x100, 0x00, false);
  EXPECT_EQ(hv.state.flash[0x100], 0xFF);
  cycle_40(hv, kWrite, 0x100, 0x00, true);
  EXPECT_EQ(hv.state.flash[0x100], 0x00);

  Bench lv("at89c52");
  lv.state.signature[2] = 0x05;  // a 5 V part
  lv.restart();
  power_up_40(lv);
  cycle_40(lv, kWrite, 0x1FFF, 0x00, true);
  EXPECT_EQ(lv.state.flash[0x1FFF], 0xFF);
  cycle_40(lv, kWrite, 0x1FFF, 0x00, false);
  EXPECT_EQ(lv.state.flash[0x1FFF], 0x00);
  EXPECT_EQ(read_40(lv, 0x32, kSig), 0x05);
}

TEST(SimAt89c51, DataPollingAndRdyBsyDuringTheWriteCycle) {
  Bench b("at89c51");
  power_up_40(b);
  b.addr(static_cast<uint16_t>(kWrite.p2 | 0x123));
  b.cmd(kAle | kWrite.p3);
  b.data(0x12);
  b.cmd(kAle | kWrite.p3 | 0x80);
  b.wait(20 * kUs);
  b.cmd(kWrite.p3 | 0x80);
  b.wait(20 * kUs);
  b.cmd(kAle | kWrite.p3 | 0x80);
  EXPECT_FALSE(b.ready());
  EXPECT_EQ(read_40(b, 0x123), 0x92);  // P0.7 complemented until the write is done
  b.wait(2 * kMs);  // tWC
  EXPECT_TRUE(b.ready());
  EXPECT_EQ(read_40(b, 0x123), 0x12);
  cycle_40(b, kWrite, 0x123, 0xE1, true);  // only a chip erase brings bits back to 1
  EXPECT_EQ(read_40(b, 0x123), 0x00);
}

TEST(SimAt89c51, LockBitsTakeEffectOneByOneUntilChipErase) {
  Bench b("at89c52");
  power_up_40(b);
  cycle_40(b, kWrite, 5, 0x5A, true);
  cycle_40(b, kLb1, 0, 0xFF, true);
  cycle_40(b, kWrite, 6, 0x00, true);
  EXPECT_EQ(b.state.flash[6], 0xFF);  // further programming disabled
  EXPECT_EQ(read_40(b, 5), 0x5A);
  cycle_40(b, kLb2, 0, 0xFF, true);
  EXPECT_EQ(read_40(b, 5), 0xFF);  // verify disabled
  EXPECT_EQ(read_40(b, 0x30, kSig), 0x1E);
  cycle_40(b, kLb3, 0, 0xFF, true);
  EXPECT_EQ(sim::lock_level(sim::Family::at89c51, b.state.lockbits), 4);
  cycle_40(b, kErase40, 0, 0xFF, true, 5 * kMs);
  EXPECT_EQ(b.state.flash[5], 0x5A);  // PROG held 5 ms: 10 ms is the minimum
  cycle_40(b, kErase40, 0, 0xFF, true, 10 * kMs);
  EXPECT_EQ(b.state.flash[5], 0xFF);
  EXPECT_EQ(b.state.lockbits, 0xFF);
}

TEST(SimAt89c51, At89c55AddressBit14OnP34) {
  Bench b("at89c55");
  power_up_40(b);
  cycle_40(b, kWrite, 0x0123, 0x77, true, 20 * kUs, kA14);
  EXPECT_EQ(b.state.flash[0x4123], 0x77);
  EXPECT_EQ(b.state.flash[0x0123], 0xFF);
  EXPECT_EQ(read_40(b, 0x0123, kRead, kA14), 0x77);
}

TEST(SimAt89c51Faults, NeverReadyAndWeak) {
  sim::Faults f;
  f.never_ready = true;
  f.weak = {0x10};
  Bench b("at89c51", f);
  power_up_40(b);
  EXPECT_FALSE(b.ready());
  cycle_40(b, kWrite, 0x10, 0x00, true);
  cycle_40(b, kWrite, 0x11, 0x00, true);
  EXPECT_EQ(b.state.flash[0x10], 0xFF);
  EXPECT_EQ(b.state.flash[0x11], 0x00);
}

}  // namespace

namespace {

// ---- Rules named in any chip state ----

// Each breach on a blank and on a programmed chip: the rule is named whatever the chip
// holds, and the sequence without the breach (the control) names none.
struct RuleCase {
  const char* what;
  const char* chip;
  void (*run)(Bench& b, bool breach);
  const char* rule;
};

// AT89C2051 lock bit 1 with a PROG pulse of 500 ns (tGLGH 1 us) or 2 us.
void short_prog_pulse(Bench& b, bool breach) {
  power_up_20(b);
  b.cmd(kProg | kLock1);
  b.wait(5 * kUs);
  b.cmd(kProg | kLock1 | kVpp);
  b.wait(20 * kUs);
  b.step = breach ? 500 : 2 * kUs;
  b.cmd(kLock1 | kVpp);
  b.step = kUs;
  b.cmd(kProg | kLock1 | kVpp);
  b.wait(3 * kMs);
}

// AT89C2051: an XTAL1 pulse of 100 ns (tIHIL 200 ns) or 1 us.
void short_xtal1_pulse(Bench& b, bool breach) {
  power_up_20(b);
  b.cmd(kProg | kReadCode);
  b.step = breach ? 100 : kUs;
  b.set(kXtal1, true);
  b.step = kUs;
  b.set(kXtal1, false);
}

// AT89C2051: 12 V on RST/VPP with RST low at 5 V since power-up, or after its rising edge.
void twelve_volts_before_rst(Bench& b, bool breach) {
  b.addr(0);
  b.cmd(0x00);
  b.cmd(kProg);
  if (!breach) b.addr(kRstHigh);
  b.cmd(kProg | kErase);
  b.wait(5 * kUs);
  b.cmd(kProg | kErase | kVpp);
  b.wait(20 * kUs);
  b.cmd(kProg | kErase);
}

// AT89S8252 chip erase: 12 V goes after 5 ms with PROG still low, or PROG rises after
// 10 ms and 12 V goes after it.
void s8252_vpp_off_during_erase(Bench& b, bool breach) {
  const uint8_t before = b.state.flash[0];
  b.addr(0x4000);  // P2.6 high: chip erase
  b.cmd(0x20);
  b.wait(10 * kMs);
  b.cmd(0x20 | kVpp);
  b.wait(20 * kUs);
  b.cmd(kVpp);
  b.wait(breach ? 5 * kMs : 10 * kMs);
  if (!breach) b.cmd(0x20 | kVpp);
  b.wait(20 * kUs);
  b.cmd(breach ? 0x00 : 0x20);  // 12 V off
  b.wait(20 * kUs);
  b.cmd(0x20);
  EXPECT_EQ(b.state.flash[0], breach ? before : 0xFF);  // erased only by the full pulse
}

// AT89S8252 parallel: a code byte written, then 12 V goes 1 ms after PROG rose (the
// write takes 2 ms) or 3 ms after.
void s8252_vpp_off_during_write(Bench& b, bool breach) {
  b.addr(0x8000);  // P2.7 high: Write Code Data at 0
  b.cmd(0x20 | 0x18);
  b.wait(10 * kMs);
  b.cmd(0x20 | 0x18 | kVpp);
  b.data(0x5A);
  b.wait(20 * kUs);
  b.cmd(0x18 | kVpp);
  b.wait(2 * kUs);
  b.cmd(0x20 | 0x18 | kVpp);
  b.wait(breach ? 1 * kMs : 3 * kMs);
  b.cmd(0x20 | 0x18);  // 12 V off: out of parallel mode
}

const RuleCase kRuleCases[] = {
    {"PROG pulse below tGLGH", "at89c2051", short_prog_pulse, "tGLGH: PROG pulse too short"},
    {"XTAL1 pulse below tIHIL", "at89c4051", short_xtal1_pulse, "tIHIL: XTAL1 pulse too short"},
    {"12 V before RST rose", "at89c1051", twelve_volts_before_rst, "power-up: 12 V on RST/VPP before RST rose at 5 V"},
    {"12 V off before the erase time", "at89s8252", s8252_vpp_off_during_erase,
     "chip erase: VPP fell before PROG had been low 10 ms"},
    {"12 V off during a write", "at89s8252", s8252_vpp_off_during_write,
     "VPP left programming mode during a write cycle"},
};

TEST(ChipRulesInAnyState, EachBreachIsNamedOnABlankAndOnAProgrammedChip) {
  for (const RuleCase& c : kRuleCases) {
    for (const bool programmed : {false, true}) {
      for (const bool breach : {true, false}) {
        SCOPED_TRACE(std::string(c.what) + (programmed ? ", programmed" : ", blank") + (breach ? "" : ", control"));
        Bench b(c.chip);
        if (programmed) {
          b.state.flash.assign(b.state.flash.size(), 0x00);
          b.restart();
        }
        c.run(b, breach);
        if (!breach) {
          EXPECT_EQ(b.log.count(), 0u) << b.log.summary(3);
          continue;
        }
        ASSERT_GE(b.log.count(), 1u);
        EXPECT_STREQ(b.log.first()[0].rule, c.rule) << b.log.summary(3);
      }
    }
  }
}

}  // namespace
