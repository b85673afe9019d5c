// SPDX-License-Identifier: GPL-2.0-or-later
// The line on standard error that names the programmed fuse bits after f? and after a
// fuse write, per family and mode; none where the operation is not possible.
#include <gtest/gtest.h>

#include <string>

#include "support/run.h"

using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct Fuses {
  const char* chip;
  const char* mode;
  const char* ops;
  const char* lines;  // the programmed fuse bits' lines after their label, one per fuse command
  int code = 0;
};

void PrintTo(const Fuses& c, std::ostream* os) { *os << c.chip << " " << c.mode << " " << c.ops; }

std::string fuse_lines(const std::string& err) {
  const std::string label = "pelk: запрограммированы биты FUSE: ";
  std::string lines;
  size_t pos = 0;
  while (pos < err.size()) {
    size_t end = err.find('\n', pos);
    end = end == std::string::npos ? err.size() : end + 1;
    if (err.compare(pos, label.size(), label) == 0) lines += err.substr(pos + label.size(), end - pos - label.size());
    pos = end;
  }
  return lines;
}

class FuseNames : public ::testing::TestWithParam<Fuses> {};

TEST_P(FuseNames, NamedAfterEachFuseCommand) {
  const Fuses& c = GetParam();
  Sandbox sb;
  sb.ini();
  const RunResult r = sb.run({c.chip, "none.bin", c.mode, c.ops}, "k");
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(fuse_lines(r.err), c.lines) << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FuseNames,
    ::testing::Values(
        // A new chip has SPIEN programmed; the write and the read back name the same bits.
        Fuses{"at90s2313", "b", "f?f33f?f0f?", "SPIEN\nSPIEN, FSTRT\nSPIEN, FSTRT\nнет\nнет\n"},
        Fuses{"at90s1200", "b", "f1f?", "RCEN\nRCEN\n"},
        // The datasheet's value 223 (0xDF, SPIEN programmed as a raw 0) is the f value
        // with SPIEN's bit 5 clear: SPIEN unprogrammed.
        Fuses{"at90s8515", "b", "f223", "FSTRT\n"},
        Fuses{"at90s2313", "s", "f33f?", "", 1},  // not possible in serial mode: the run ends there
        Fuses{"mega103", "b", "f43f?", "SPIEN, EESAVE, SUT1, SUT0\nSPIEN, EESAVE, SUT1, SUT0\n"},
        Fuses{"mega603", "s", "f43f?", "EESAVE, SUT1, SUT0 (SPIEN в последовательном режиме не программируется)\n"
                                       "SPIEN, EESAVE, SUT1, SUT0\n"},
        Fuses{"at89s8252", "b", "f?f1f?f0",
              "бит FUSE последовательного программирования (последовательное программирование разрешено)\n"
              "нет (последовательное программирование запрещено)\n"
              "нет (последовательное программирование запрещено)\n"
              "бит FUSE последовательного программирования (последовательное программирование разрешено)\n"},
        Fuses{"at89s8252", "s", "f?f1", "", 1}),
    [](const ::testing::TestParamInfo<Fuses>& i) { return "Case" + std::to_string(i.index); });

}  // namespace
