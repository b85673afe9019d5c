// The progress line on a terminal's standard error.
#include <gtest/gtest.h>

#include <string>

#include "platform/progress.h"
#include "support/run.h"

using testing_support::TestHost;

namespace {

size_t count(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(Progress, AppearsAfterASecondAtMostTenTimesASecondAndMakesWayForOutput) {
  TestHost host;
  host.err_terminal = true;
  host.clock_step = 25000;  // each look at the clock: 25 ms later
  ProgressPlatform bar(host);
  progress_begin("reading program memory", 4096);
  // 3 s of an operation: one look at the clock every 4096 accesses.
  for (int look = 0; look < 120; ++look) {
    progress_step(look * 32);
    for (int i = 0; i < 4096; ++i) bar.port_write(0x378, 0);
    if (look == 30) {
      EXPECT_EQ(host.err_raw, "") << "nothing in the first second";
    }
  }
  const size_t draws = count(host.err_raw, "reading program memory [");
  EXPECT_GE(draws, 15u);
  EXPECT_LE(draws, 21u);  // two seconds of drawing, at most ten a second
  EXPECT_NE(host.err_raw.find("3808/4096 bytes 3.0 s\x1b[K"), std::string::npos) << host.err_raw;

  // Output erases the line first; standard output itself is untouched.
  const size_t before = host.err_raw.size();
  bar.out("Загружено\r\n");
  EXPECT_EQ(host.err_raw.substr(before), "\r\x1b[K");
  EXPECT_EQ(host.out_raw, "Загружено\r\n");
  progress_end();
  EXPECT_EQ(host.err_raw.size(), before + 4);  // already erased

  // A short operation never shows.
  host.err_raw.clear();
  progress_begin("writing program memory", 100);
  for (int i = 0; i < 4096 * 10; ++i) bar.port_write(0x378, 0);
  progress_end();
  EXPECT_EQ(host.err_raw, "");
}

}  // namespace
