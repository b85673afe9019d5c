// The datasheet timing table (tests/support/datasheet_timing.h): every figure names its
// document and page, its minimum, typical and maximum are in order, and the test that
// holds the model to it is a test of this suite, so that the table's claim of a check
// cannot outlive the check. The four-byte serial models are then held to the table's
// own SCK and MOSI figures.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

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

uint64_t figure(std::string_view part, std::string_view symbol) {
  for (const datasheet::TimingRow& r : datasheet::kTimingRows)
    if (r.part == part && r.symbol == symbol) return r.min;
  ADD_FAILURE() << "no row " << part << " " << symbol;
  return 0;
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
  const uint64_t setup = figure("at89s51/52", "tOVSH"), hold = figure("at89s51/52", "tSHOX"),
                 phase = figure("at89s51/52", "tSHSL, tSLSH");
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

}  // namespace
