// SPDX-License-Identifier: GPL-2.0-or-later
// The in-process harness in the mode the fuzzer uses: whole-memory runs keep nothing
// that grows with them, and a run past its access budget ends through the signal path.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "support/run.h"

using testing_support::Sandbox;

namespace {

long max_rss_kb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(CountsOnlyHarness, WholeMemoryRunKeepsNoTrace) {
  Sandbox sb;
  sb.ini();
  sb.counts_only = true;
  const long before = max_rss_kb();
  // A blank check of 64 KB: millions of port accesses (a stored trace of them took
  // gigabytes).
  auto r = sb.run({"mega603", "img.bin", "d", "t"});
  EXPECT_EQ(r.code, 0);
  EXPECT_GT(r.port_accesses, 1000000u);
  EXPECT_GT(r.out_bytes, 0u);
  EXPECT_TRUE(r.trace.empty());
  EXPECT_TRUE(r.out.empty());
  EXPECT_LT(max_rss_kb() - before, 64 * 1024);
}

TEST(CountsOnlyHarness, RunPastItsBudgetEndsAsOnSigtermWithTheAdapterSafe) {
  Sandbox sb;
  sb.ini();
  sb.counts_only = true;
  sb.term_at_access = 5000;
  auto r = sb.run({"mega603", "img.bin", "b", "t"});
  EXPECT_EQ(r.code, 128 + SIGTERM);
  EXPECT_GE(r.port_accesses, 5000u);
  EXPECT_LT(r.port_accesses, 5100u);  // the access after it, then the exit reset
  EXPECT_EQ(r.final_cmd, 0x40);
}

}  // namespace
