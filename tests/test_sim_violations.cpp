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
