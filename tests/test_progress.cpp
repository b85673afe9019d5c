// SPDX-License-Identifier: GPL-2.0-or-later
// The progress line on a terminal's standard error, and the count of bytes that a
// memory command reports to it.
#include <gtest/gtest.h>

#include <string>

#include "platform/lang.h"
#include "platform/progress.h"
#include "support/chip_run.h"
#include "support/run.h"

using testing_support::RunResult;
using testing_support::Sandbox;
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
    for (int i = 0; i < 4096; ++i) bar.port_write(0x378, 0);
    if (look == 30) {
      EXPECT_EQ(host.err_raw, "") << "nothing in the first second";
    }
    for (int byte = 0; byte < 32; ++byte) progress_step();
  }
  const size_t draws = count(host.err_raw, "reading program memory [");
  EXPECT_GE(draws, 15u);
  EXPECT_LE(draws, 21u);  // two seconds of drawing, at most ten a second
  EXPECT_NE(host.err_raw.find("3808/4096 байт 3.0 с\x1b[K"), std::string::npos) << host.err_raw;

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

// The line in the run's language, as it was at the operation's start: the label and the
// units are looked up once, not at each draw.
TEST(Progress, LanguageIsTakenAtTheStartOfTheOperation) {
  for (const bool english : {false, true}) {
    SCOPED_TRACE(english);
    TestHost host;
    host.err_terminal = true;
    host.clock_step = 25000;
    ProgressPlatform bar(host);
    lang_set_english(english);
    progress_begin("reading program memory", 4096);
    lang_set_english(!english);
    for (int look = 0; look < 60; ++look) {
      for (int i = 0; i < 4096; ++i) bar.port_write(0x378, 0);
      for (int byte = 0; byte < 32; ++byte) progress_step();
    }
    progress_end();
    lang_set_english(false);
    const std::string units = english ? "/4096 bytes " : "/4096 байт ";
    const std::string other = english ? "/4096 байт " : "/4096 bytes ";
    EXPECT_GE(count(host.err_raw, units), 5u) << host.err_raw;
    EXPECT_EQ(count(host.err_raw, other), 0u) << host.err_raw;
    EXPECT_NE(host.err_raw.find(english ? " s\x1b[K" : " с\x1b[K"), std::string::npos) << host.err_raw;
  }
}

// Each byte of a memory command counts once, however often the operation touches the
// image buffer for it (a read stores it, a verify fetches it, a write sends it).
struct CountCase {
  const char* name;
  const char* chip;
  const char* mode;
  const char* ops;  // the last command is the one counted
  int32_t bytes;
};

void PrintTo(const CountCase& c, std::ostream* os) { *os << c.name; }

class ProgressCount : public ::testing::TestWithParam<CountCase> {};

TEST_P(ProgressCount, EachByteOfTheCommandOnce) {
  const CountCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  Sandbox sb;
  sb.ini();
  sb.trace = false;
  sb.write("fw.bin", chip_run::image(512));
  const RunResult r = sb.run({c.chip, "fw.bin", c.mode, c.ops}, "kn");  // N keeps fw.bin after a read
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(progress.done, c.bytes);
  EXPECT_EQ(progress.what, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Commands, ProgressCount,
    ::testing::Values(CountCase{"AvrParallelRead", "at90s2313", "b", "wp256rp256", 256},
                      CountCase{"AvrSerialVerify", "at90s8515", "s", "wp64cp64", 64},
                      CountCase{"MegaPageWrite", "mega103", "b", "wp300", 300},
                      CountCase{"At89c2051BlankCheck", "at89c2051", "b", "t", 2048},
                      CountCase{"At89c51Verify", "at89c51", "b", "wp100cp100", 100},
                      CountCase{"At89s8252SerialDataWrite", "at89s8252", "s", "wd32", 32},
                      CountCase{"At89s8252ParallelDataRead", "at89s8252", "b", "wd16rd16", 16}),
    [](const ::testing::TestParamInfo<CountCase>& i) { return std::string(i.param.name); });

// A failing chip ends the run from inside the operation; its progress ends with it.
TEST(Progress, AHaltInsideAnOperationLeavesNoOperationSet) {
  Sandbox sb;
  sb.ini();
  sb.trace = false;
  sb.sim.faults = "never-ready";
  sb.write("fw.bin", chip_run::image(2));
  const RunResult r = sb.run({"at90s4414", "fw.bin", "b", "wp2"});
  ASSERT_EQ(r.code, 2) << r.out;
  EXPECT_EQ(progress.what, nullptr);
}

}  // namespace
