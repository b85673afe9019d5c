// SPDX-License-Identifier: GPL-2.0-or-later
// The datasheet timing table (tests/support/datasheet_timing.h): every figure names its
// document and page, its minimum, typical and maximum are in order, and the test that
// holds the model to it is a test of this suite, so that the table's claim of a check
// cannot outlive the check. The four-byte serial models are then held to the table's
// own SCK and MOSI figures.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/chipdb.h"
#include "sim/chips/wiring.h"
#include "support/datasheet_timing.h"
#include "support/sim_pins.h"

namespace {

bool registered(std::string_view part) {
  const ::testing::UnitTest& u = *::testing::UnitTest::GetInstance();
  for (int i = 0; i < u.total_test_suite_count(); ++i) {
    const ::testing::TestSuite& s = *u.GetTestSuite(i);
    for (int j = 0; j < s.total_test_count(); ++j) {
      const std::string full = std::string(s.name()) + "." + s.GetTestInfo(j)->name();
      if (full.find(part) != std::string::npos) return true;
    }
  }
  return false;
}

TEST(DatasheetTiming, EveryFigureNamesItsSourceAndTheTestThatHoldsTheModelToIt) {
  // A document number and edition (0368E, 2586Q, 42735B) or avrdude.conf, then a page or table
  // (avrdude.conf: the field, readback or a delay).
  const std::regex source(R"(([0-9]{4,5}[A-Z]|avrdude\.conf).*(p\. [0-9]+|Table [0-9-]+|readback|_delay|[0-9]+\.[0-9.]+ p\.))");
  for (const datasheet::TimingRow& r : datasheet::kTimingRows) {
    SCOPED_TRACE(std::string(r.part) + " " + std::string(r.symbol));
    EXPECT_TRUE(std::regex_search(std::string(r.source), source)) << r.source;
    EXPECT_FALSE(r.as_written.empty());
    const auto in_order = [](uint64_t a, uint64_t b) { return a == 0 || b == 0 || a <= b; };
    EXPECT_TRUE(in_order(r.min, r.typ) && in_order(r.typ, r.max) && in_order(r.min, r.max));
    if (r.checked_by.empty()) {
      EXPECT_FALSE(r.pending.empty()) << "a figure no test checks says why";
    } else {
      EXPECT_TRUE(registered(r.checked_by)) << "no test " << r.checked_by;
    }
  }
}

const datasheet::TimingRow& row(std::string_view part, std::string_view symbol) {
  for (const datasheet::TimingRow& r : datasheet::kTimingRows)
    if (r.part == part && r.symbol == symbol) return r;
  ADD_FAILURE() << "no row " << part << " " << symbol;
  static const datasheet::TimingRow none{};
  return none;
}

// One SCK pulse once the clock has run and RST has been high long enough: SCK low for
// `low`, MOSI rising `setup` before SCK rises and falling `hold` after it, SCK high for
// `high`. The rules the chip names, in order.
std::vector<std::string> sck_pulse(const char* chip, uint64_t setup, uint64_t hold, uint64_t low, uint64_t high) {
  using namespace sim_pins;
  Bench b(chip);
  b.cmd(kReset);
  b.wait(10 * kMs);
  b.step = 2 * kUs;
  b.cmd(kReset | kSck);  // a first pulse, from whose fall the low phase counts
  b.step = low - setup;
  b.cmd(kReset);
  b.step = setup;
  b.cmd(kReset | kMosi);
  b.step = hold;
  b.cmd(kReset | kMosi | kSck);
  b.step = high - hold;
  b.cmd(kReset | kSck);
  b.step = 2 * kUs;
  b.cmd(kReset);
  std::vector<std::string> rules;
  for (const sim::Violation& v : b.log.first()) rules.emplace_back(v.rule);
  return rules;
}

// At the table's tOVSH, tSHOX, tSLSH and tSHSL the AT89S51/52 models see a clean pulse;
// 1 ns less of any one is named by its symbol.
TEST(DatasheetTiming, FourByteModelsHoldTheSerialFiguresOfTheTable) {
  const uint64_t setup = row("at89s51/52", "tOVSH").min, hold = row("at89s51/52", "tSHOX").min,
                 phase = row("at89s51/52", "tSHSL, tSLSH").min;
  struct Case {
    const char* symbol;
    uint64_t setup, hold, low, high;
  } const cases[] = {
      {"", setup, hold, phase, phase},
      {"tOVSH", setup - 1, hold, phase, phase},
      {"tSHOX", setup, hold - 1, phase, phase},
      {"tSLSH", setup, hold, phase - 1, phase},
      {"tSHSL", setup, hold, phase, phase - 1},
  };
  for (const char* chip : {"at89s51", "at89s52-1919"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(chip) + " " + c.symbol);
      const std::vector<std::string> rules = sck_pulse(chip, c.setup, c.hold, c.low, c.high);
      if (*c.symbol == '\0') {
        EXPECT_TRUE(rules.empty()) << rules.front();
      } else {
        ASSERT_EQ(rules.size(), 1u);
        EXPECT_EQ(rules[0].rfind(c.symbol, 0), 0u) << rules[0];
      }
    }
  }
}

// The 20-pin parts' Write Lock Bit-1 (0368E p. 7) with PROG low for the table's tGLGH
// maximum takes no violation; 1 us longer is named, and the lock bit is written all the
// same (the datasheets say nothing of what a longer pulse does).
TEST(DatasheetTiming, TwentyPinModelsHoldTheTglghMaximumOfTheTable) {
  using namespace sim_pins;
  using sim::wiring::Signal;
  constexpr auto& w = sim::wiring::kAt89c2051;
  const auto line = [&](Signal s) { return sim::wiring::bits(w, s); };
  const uint32_t prog = line(Signal::prog), vpp = line(Signal::vpp12), rst = line(Signal::reset),
                 lock1 = line(Signal::mode_a) | line(Signal::mode_b) | line(Signal::mode_c) | line(Signal::mode_d);
  const uint64_t max = row("at89c1051/2051/4051", "tGLGH max").max;
  for (const char* chip : {"at89c1051", "at89c2051", "at89c4051"}) {
    for (const uint64_t width : {max, max + 1 * kUs}) {
      SCOPED_TRACE(std::string(chip) + " PROG low " + std::to_string(width) + " ns");
      Bench b(chip);
      const auto put = [&](uint32_t v) {
        if (static_cast<uint16_t>(v >> 8) != b.out.addr) b.addr(static_cast<uint16_t>(v >> 8));
        if (static_cast<uint8_t>(v) != b.out.cmd) b.cmd(static_cast<uint8_t>(v));
      };
      put(0);  // VCC on with RST and XTAL1 at GND
      put(prog);
      put(prog | rst);
      put(prog | rst | lock1);
      b.wait(5 * kUs);
      put(prog | rst | lock1 | vpp);
      b.wait(20 * kUs);
      b.step = width;
      put(rst | lock1 | vpp);
      b.step = 1 * kUs;
      put(prog | rst | lock1 | vpp);
      b.wait(3 * kMs);
      put(prog | rst | lock1);
      EXPECT_EQ(b.state.lockbits, static_cast<uint8_t>(~sim::kMcsLb1));
      if (width == max) {
        EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
      } else {
        ASSERT_EQ(b.log.count(), 1u) << b.log.summary(4);
        EXPECT_STREQ(b.log.first()[0].rule, "tGLGH: PROG pulse longer than 110 us");
      }
    }
  }
}

// The 20-pin parts' tBHIH (the table's row): after a code byte's write, XTAL1 rising less
// than the minimum after RDY/BSY went high is named and does not advance the address
// counter; at the minimum it does, with no violation.
TEST(DatasheetTiming, TwentyPinModelsHoldTheTbhihMinimumOfTheTable) {
  using namespace sim_pins;
  using sim::wiring::Signal;
  constexpr auto& w = sim::wiring::kAt89c2051;
  const auto line = [&](Signal s) { return sim::wiring::bits(w, s); };
  const uint32_t prog = line(Signal::prog), vpp = line(Signal::vpp12), rst = line(Signal::reset),
                 xtal1 = line(Signal::xtal1),
                 write = line(Signal::mode_b) | line(Signal::mode_c) | line(Signal::mode_d);  // P3.3 L, P3.4/5/7 H
  const uint64_t min = row("at89c1051/2051/4051", "tBHIH").min;
  for (const uint64_t after : {min - 100, min + 100}) {
    SCOPED_TRACE("XTAL1 rises " + std::to_string(after) + " ns after RDY/BSY");
    Bench b("at89c2051");
    const auto put = [&](uint32_t v) {
      if (static_cast<uint16_t>(v >> 8) != b.out.addr) b.addr(static_cast<uint16_t>(v >> 8));
      if (static_cast<uint8_t>(v) != b.out.cmd) b.cmd(static_cast<uint8_t>(v));
    };
    put(0);  // VCC on with RST and XTAL1 at GND
    put(prog);
    put(prog | rst);  // RST rising clears the address counter
    put(prog | rst | write);
    b.wait(5 * kUs);
    put(prog | rst | write | vpp);
    b.data(0x5A);
    b.wait(20 * kUs);
    put(rst | write | vpp);  // PROG low: the byte at address 0
    put(prog | rst | write | vpp);
    b.step = 50;
    while (!b.ready()) b.wait(50);  // RDY/BSY high within 50 ns of the end of the write
    b.wait(after);
    b.step = 1 * kUs;  // XTAL1 high for tIHIL and more
    put(prog | rst | write | vpp | xtal1);
    put(prog | rst | write | vpp);
    b.data(0x3C);
    b.wait(20 * kUs);
    put(rst | write | vpp);  // the next byte, at address 1 if the pulse counted
    put(prog | rst | write | vpp);
    b.wait(3 * kMs);
    if (after >= min) {
      EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
      EXPECT_EQ(b.state.flash[0], 0x5A);
      EXPECT_EQ(b.state.flash[1], 0x3C);
    } else {
      EXPECT_EQ(b.state.flash[1], 0xFF);  // the counter stayed at 0
      ASSERT_GE(b.log.count(), 1u);
      EXPECT_STREQ(b.log.first()[0].rule, "tBHIH: XTAL1 rose before RDY/BSY had been high 1 us");
    }
  }
}

}  // namespace
