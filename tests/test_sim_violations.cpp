// SPDX-License-Identifier: GPL-2.0-or-later
// The record of rule breaches: bounded, counted past its bound, summarised in order.
#include <gtest/gtest.h>

#include <string>

#include "sim/board.h"
#include "sim/violation.h"

namespace {

TEST(ViolationLog, KeepsTheFirstInDetailAndCountsTheRest) {
  sim::ViolationLog log;
  EXPECT_EQ(log.summary(3), "");
  for (uint64_t i = 1; i <= 1000; ++i) log.record(i == 1 ? "first rule" : "later rule", i, sim::cmd_line(5));
  EXPECT_EQ(log.count(), 1000u);
  ASSERT_EQ(log.first().size(), sim::ViolationLog::kKept);
  EXPECT_STREQ(log.first()[0].rule, "first rule");
  EXPECT_EQ(log.first()[0].access, 1u);
  EXPECT_EQ(log.first()[0].lines, 0x20u);
  EXPECT_EQ(log.summary(2), "1000 violations: first rule at access 1; later rule at access 2; ...");
  log.clear();
  EXPECT_EQ(log.count(), 0u);
  EXPECT_TRUE(log.first().empty());
}

TEST(ViolationLog, SummaryEndsWithoutEllipsisWhenAllAreShown) {
  sim::ViolationLog log;
  log.record("tX: a", 7);
  EXPECT_EQ(log.summary(4), "1 violations: tX: a at access 7");
}

// A chip model's violations land in the board's record with the access they occur at.
class Breaker : public sim::Chip {
 public:
  void drive(const sim::Outputs& out, uint64_t) override {
    if (out.cmd == 0x55) violation("test rule", sim::cmd_line(0));
  }
  sim::Inputs sense(uint64_t) override { return {}; }
};

TEST(ViolationLog, TheBoardCountsAccessesAndHandsItsRecordToTheChip) {
  sim::Board board;
  board.reset();
  Breaker chip;
  board.attach(&chip);
  board.write_data(0x55);     // access 1
  board.read_status();        // access 2
  board.write_control(0x04);  // access 3: INIT rises, the command latch takes 0x55
  EXPECT_EQ(board.accesses(), 3u);
  ASSERT_EQ(board.violations().count(), 1u);
  EXPECT_EQ(board.violations().first()[0].access, 3u);
  board.reset();
  EXPECT_EQ(board.violations().count(), 0u);
  EXPECT_EQ(board.accesses(), 0u);
}

}  // namespace

// ---- The chip models' rules on a bench ----

#include "support/sim_pins.h"

namespace {

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kUs;

// AVR parallel: 12 V entry, then Load Command "Read Signature Bytes" and Load Address
// Low 1; `raced` raises XTAL1 in the same load as XA1 for the command.
uint8_t avr_signature_byte(Bench& b, bool raced) {
  b.cmd(0x00);
  b.cmd(0x9B);  // 12 V, XA1 XA0 = 1 1, WR and OE high
  if (raced) {
    b.cmd(0x83);      // XA1 XA0 = 0 0: the address lines
    b.data(0x08);
    b.cmd(0xB3);      // XA1 rises with XTAL1
  } else {
    b.cmd(0x93);
    b.data(0x08);
    b.cmd(0xB3);
  }
  b.cmd(0x93);
  b.cmd(0x83);
  b.data(0x01);
  b.cmd(0xA3);
  b.cmd(0x83);
  b.release();
  b.cmd(0x82);  // OE low
  return b.bus();
}

TEST(ChipRules, AvrLineChangedWithXtal1RisingHasNoSetupTime) {
  Bench good("at90s2313");
  EXPECT_EQ(avr_signature_byte(good, false), 0x91);
  EXPECT_EQ(good.log.count(), 0u);

  // The chip takes XA1 as it was (0): the byte loads as an address, no command is read.
  Bench raced("at90s2313");
  EXPECT_EQ(avr_signature_byte(raced, true), 0xFF);
  ASSERT_EQ(raced.log.count(), 1u);
  EXPECT_STREQ(raced.log.first()[0].rule, "tDVXH: XA1 changed with XTAL1 rising");
  EXPECT_EQ(raced.log.first()[0].lines & 0x30, 0x30u);  // XA1 and XTAL1
}

TEST(ChipRules, AvrHoldAfterXtal1FallingAndBs1AtWrFalling) {
  Bench b("at90s2313");
  b.cmd(0x00);
  b.cmd(0x9B);
  b.cmd(0x93);  // Load Command "Write Flash"
  b.data(0x10);
  b.cmd(0xB3);
  b.cmd(0x93);
  b.cmd(0x87);  // address high byte lines
  b.data(0x00);
  b.cmd(0xA7);
  b.cmd(0x83);  // BS1 falls with XTAL1
  b.cmd(0x8B);
  b.cmd(0x85);  // BS1 rises with WR falling
  ASSERT_EQ(b.log.count(), 2u);
  EXPECT_STREQ(b.log.first()[0].rule, "tXLDX: BS1 changed with XTAL1 falling");
  EXPECT_STREQ(b.log.first()[1].rule, "tBVWL: BS1 changed with WR falling");
}

TEST(ChipRules, SerialMosiChangedWithSckRising) {
  struct Case {
    const char* chip;
    uint8_t base;  // the lines of serial mode: AVR RESET low, AT89S8252 RST high
  };
  for (const Case& c : {Case{"at90s2313", 0x00}, Case{"at89s8252", 0x02}}) {
    SCOPED_TRACE(c.chip);
    Bench b(c.chip);
    b.cmd(c.base);
    b.wait(21 * kMs);      // past the AVR's reset delay and the AT89S8252's oscillator start
    b.step = 100;          // 100 ns between changes
    b.cmd(c.base | 0x21);  // MOSI and SCK rise together
    ASSERT_EQ(b.log.count(), 1u);
    EXPECT_STREQ(b.log.first()[0].rule, "tOVSH: MOSI changed with SCK rising");
    b.cmd(c.base | 0x20);  // MOSI falls 100 ns after SCK rose (tSHOX)
    EXPECT_EQ(b.log.count(), 2u);
    b.step = kUs;
    b.wait(2 * kUs);  // SCK high its 24 tCLCL (AT89S8252 tSHSL)
    b.cmd(c.base);
    b.cmd(c.base | 0x01);  // a correct bit: MOSI first, then SCK, MOSI held through the high phase
    b.cmd(c.base | 0x21);
    b.wait(2 * kUs);
    b.cmd(c.base | 0x01);
    EXPECT_EQ(b.log.count(), 2u);
  }
}

// AT89C51 at 12 V: a code write whose P2.7 (write mode) rises with PROG falling is taken
// in the read mode set up before, and programs nothing.
TEST(ChipRules, Mcs51ModePinsChangedWithProgFalling) {
  for (bool raced : {false, true}) {
    SCOPED_TRACE(raced);
    Bench b("at89c51");
    b.cmd(0x20);  // supply on, PROG high
    b.wait(10 * kMs);  // the oscillator's start
    b.addr(raced ? 0x0005 : 0x8005);
    b.wait(4 * kUs);  // ENABLE (P2.7) high for tEHSH before 12 V
    b.cmd(0xB8);  // 12 V, P3.6 P3.7 high: with P2.7 low the read mode
    b.data(0x5A);
    b.wait(20 * kUs);
    if (raced) b.out.addr = 0x8005;  // P2.7 rises in the load that drops PROG
    b.cmd(0x98);
    b.wait(2 * kUs);
    b.cmd(0xB8);
    b.wait(20 * kUs);
    b.cmd(0x38);
    b.wait(5 * kMs);
    EXPECT_EQ(b.state.flash[5], raced ? 0xFF : 0x5A);
    EXPECT_EQ(b.log.count(), raced ? 1u : 0u);
    if (raced) {
      EXPECT_STREQ(b.log.first()[0].rule, "tAVGL: mode pins changed with PROG falling");
    }
  }
}

// A chip that drives its data port whenever it is powered.
class Driver : public sim::Chip {
 public:
  void drive(const sim::Outputs&, uint64_t) override {}
  sim::Inputs sense(uint64_t) override {
    sim::Inputs in;
    in.bus = 0x0F;
    in.bus_en = 0xFF;
    in.data_port = true;
    return in;
  }
};

TEST(ChipRules, BusContentionIsRecordedAndReadsTheAndOfBothDrivers) {
  sim::Board board;
  board.reset();
  Driver chip;
  board.attach(&chip);
  board.write_control(0x08);  // SELECT IN low: lines 3-0
  EXPECT_EQ(board.read_status() & 0xF0, (0x0F << 4) ^ 0x80);  // the chip's value alone
  EXPECT_EQ(board.violations().count(), 0u);
  board.write_data(0x3C);
  board.write_control(0x09);  // STROBE low: the data latch drives 0x3C against 0x0F
  EXPECT_EQ(board.violations().count(), 1u);
  EXPECT_EQ(board.read_status() & 0xF0, (0x0C << 4) ^ 0x80);  // 0x3C & 0x0F, lines 3-0
  EXPECT_EQ(board.violations().count(), 1u) << "one record for one episode";
  board.write_control(0x08);
  board.write_control(0x09);
  EXPECT_EQ(board.violations().count(), 2u);
}

}  // namespace

namespace {

// Self-timed cycles commit at their end: one cut short by the supply, by RESET leaving
// programming mode, or by a new instruction leaves its location as it was (an
// auto-erasing EEPROM write leaves it erased) and is a violation.
TEST(ChipRules, AvrSerialCycleCutShortLeavesItsLocation) {
  // at90s2313 serial: RESET low, 20 ms, Programming Enable; then one instruction.
  auto spi4 = [](Bench& b, uint8_t a, uint8_t c, uint8_t d, uint8_t e) {
    for (uint8_t v : {a, c, d, e}) sim_pins::spi(b, 0x00, v);
  };
  struct Case {
    const char* what;
    uint8_t op;               // Write Program Memory (low byte) or Write EEPROM Memory
    int cut;                  // 0 power off, 1 RESET high
    uint8_t flash0, eeprom0;  // afterwards
  };
  const Case cases[] = {
      {"flash, supply off", 0x40, 0, 0xFF, 0xFF},
      {"flash, RESET high", 0x40, 1, 0xFF, 0xFF},
      {"EEPROM, supply off", 0xC0, 0, 0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bench b("at90s2313");
    b.state.eeprom[0] = 0x00;  // an auto-erasing write that is cut short leaves it erased
    b.restart();
    b.cmd(0x00);
    b.wait(21 * kMs);
    spi4(b, 0xAC, 0x53, 0x00, 0x00);
    spi4(b, c.op, 0x00, 0x00, 0x5A);
    b.wait(1 * kMs);  // of its 4 ms
    b.cmd(c.cut == 0 ? sim_pins::kSupplyOff : sim_pins::kReset);
    b.wait(10 * kMs);
    EXPECT_EQ(b.state.flash[0], c.flash0);
    EXPECT_EQ(b.state.eeprom[0], c.op == 0x40 ? 0x00 : c.eeprom0);
    EXPECT_EQ(b.log.count(), 1u);
  }
  // Left alone, the same write takes effect at its end and not before.
  Bench b("at90s2313");
  b.cmd(0x00);
  b.wait(21 * kMs);
  spi4(b, 0xAC, 0x53, 0x00, 0x00);
  spi4(b, 0x40, 0x00, 0x00, 0x5A);
  EXPECT_EQ(b.state.flash[0], 0xFF);
  b.wait(4 * kMs);
  EXPECT_EQ(b.state.flash[0], 0x5A);
  sim_pins::power_off(b);
  EXPECT_EQ(b.log.count(), 0u);
}

}  // namespace

// ---- A read of the MCS-51 data port before its data is valid (tAVQV, tELQV) ----

#include <memory>

namespace {

// An AT89C51 in the board's socket, driven through the port's registers the way the
// adapter's latches take them; 0x12 at 0x10, 0x34 at 0x11, 0x5A at 0x30.
class At89c51OnBoard {
 public:
  At89c51OnBoard() {
    const sim::ChipType* type = sim::find_chip_type("at89c51");
    state_.type = "at89c51";
    state_.flash.assign(type->flash, 0xFF);
    state_.flash[0x10] = 0x12;
    state_.flash[0x11] = 0x34;
    state_.flash[0x30] = 0x5A;
    state_.lockbits = sim::lockbits_for_level(type->family, 1);
    state_.signature = type->signature;
    chip_ = sim::make_chip(state_, faults_);
    board.reset();
    board.attach(chip_.get());
    command(0x20);  // supply on, ALE/PROG high: the signature mode
    board.advance_ms(10);
  }
  ~At89c51OnBoard() { board.attach(nullptr); }

  // The command latch takes the data lines on INIT rising.
  void command(uint8_t v) {
    board.write_data(v);
    control(ctl_ | 0x04);
    control(ctl_ & ~0x04);
  }
  // The address latch takes its high byte on AUTOFEED rising and its low byte on the
  // falling edge (control bit 1 set: the pin low).
  void address(uint16_t a) {
    control(ctl_ | 0x02);
    board.write_data(static_cast<uint8_t>(a >> 8));
    control(ctl_ & ~0x02);
    board.write_data(static_cast<uint8_t>(a));
    control(ctl_ | 0x02);
  }
  // Bus lines 7-4 as the port shows them with SELECT IN high; `choose` writes SELECT IN
  // first, as a read of the data port does.
  uint8_t high_nibble(bool choose) {
    if (choose) control(ctl_ & ~0x08);
    return static_cast<uint8_t>(((board.read_status() ^ 0x80) >> 4) & 0x0F);
  }

  sim::Board board;

 private:
  void control(uint8_t v) {
    ctl_ = v;
    board.write_control(v);
  }
  uint8_t ctl_ = 0;
  sim::ChipState state_;
  sim::Faults faults_;
  std::unique_ptr<sim::Chip> chip_;
};

// The port's byte is valid 48 crystal periods (4 us, four port accesses) after its
// address or its mode pins move. A read of the port before then sees the byte of before
// the move and breaks the rule; settling reads (no SELECT IN written since the move) see
// it too, but are no read of the port.
TEST(ChipRules, Mcs51DataReadBeforeTheAddressOrModeIsValid) {
  struct Case {
    const char* what;
    bool mode;         // the mode pins move (signature to Read Code Data at 0x30), else the address (0x10 to 0x11)
    int settle;        // settling reads after the move
    bool choose;       // then SELECT IN is written
    uint8_t nibble;    // what the read sees
    const char* rule;  // the rule it breaks, nullptr: none
  };
  const Case cases[] = {
      {"read at once", false, 0, true, 0x1, "tAVQV: data read too soon after the address changed"},
      {"read after three settling reads", false, 3, true, 0x3, nullptr},
      {"a settling read at once", false, 0, false, 0x1, nullptr},
      {"read at once after the mode pins", true, 0, true, 0x1, "tELQV: data read too soon after the mode pins changed"},
      {"read after the mode pins settled", true, 3, true, 0x5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    At89c51OnBoard s;
    if (c.mode) {
      s.address(0x30);  // the signature mode shows 0x1E there
    } else {
      s.command(0x38);  // Read Code Data: P3.6, P3.7 high
      s.address(0x10);
    }
    s.board.advance_ms(1);
    EXPECT_EQ(s.high_nibble(true), 0x1);
    ASSERT_EQ(s.board.violations().count(), 0u);
    if (c.mode)
      s.command(0x38);
    else
      s.address(0x11);
    for (int i = 0; i < c.settle; ++i) s.board.read_status();
    EXPECT_EQ(s.high_nibble(c.choose), c.nibble);
    if (c.rule == nullptr) {
      EXPECT_EQ(s.board.violations().count(), 0u);
      continue;
    }
    ASSERT_EQ(s.board.violations().count(), 1u);
    const sim::Violation& v = s.board.violations().first()[0];
    EXPECT_STREQ(v.rule, c.rule);
    EXPECT_EQ(v.access, s.board.accesses());  // the read
    EXPECT_NE(v.lines & sim::data_lines(0xFF), 0u);
    EXPECT_NE(v.lines & (c.mode ? sim::cmd_line(3) : sim::addr_lines(0x0001)), 0u);
    EXPECT_EQ(s.high_nibble(true), c.mode ? 0x5 : 0x3);  // four accesses after the move: valid
    EXPECT_EQ(s.board.violations().count(), 1u);
  }
}

}  // namespace
