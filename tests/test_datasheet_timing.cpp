// The datasheet timing table (tests/support/datasheet_timing.h): every figure names its
// document and page, its minimum, typical and maximum are in order, and the test that
// holds the model to it is a test of this suite, so that the table's claim of a check
// cannot outlive the check.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/datasheet_timing.h"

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

}  // namespace
