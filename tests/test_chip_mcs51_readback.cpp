// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89S8252 family's parallel lock and fuse writes, read back: against a chip whose
// lock or fuse bit is stuck (it keeps its level, ignoring the write), the run ends with exit code 2 and one
// line naming the bits written and read; the same writes on a sound chip end normally,
// standard output the same up to the end.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "support/chip_run.h"

using chip_run::execution;
using chip_run::kHandler;
using chip_run::kNoErrors;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

const std::string k8252p = "MFG_Id= 30 /Atmel/  Chip_Id=114  Vpp=12V\r\n";
const std::string k52p = "MFG_Id= 30 /Atmel/  Chip_Id= 82  Vpp=12V\r\n";
const std::string k53p = "MFG_Id= 30 /Atmel/  Chip_Id= 83  Vpp=12V\r\n";

struct ReadBackCase {
  const char* name;
  const char* chip;
  const char* op;
  std::string ident;
  std::string command;  // the command's own line
  const char* fault;    // the stuck bit (raw, sim/chipdb.h), which keeps its level
  const char* line;     // what standard error then says
  const char* before = "";  // a run on the sound chip first (its level for the stuck bit)
};

void PrintTo(const ReadBackCase& c, std::ostream* os) { *os << c.name; }

std::string lock_cmd(int d) {
  return "---> l" + std::to_string(d) + " - программирование битов защиты. Lock=" + std::to_string(d) + "\r\n";
}
std::string fuse_cmd(int n) { return "---> f" + std::to_string(n) + " - Программирование FUSE. Код=" + std::to_string(n) + "\r\n"; }

const ReadBackCase kCases[] = {
    // Raw lock bits: bit 7 LB1, bit 6 LB2, bit 5 LB3; read back on P0.2-P0.0, 0 = programmed.
    {"Lock2Lb1Stuck", "at89s8252", "l2", k8252p, lock_cmd(2), "stuck-lock=7",
     "pelk: биты защиты не записались (P0 при чтении: 0xFF): запрограммированными ожидались LB1, считаны ни одного\n"},
    {"Lock3Lb2Stuck", "at89s53", "l3", k53p, lock_cmd(3), "stuck-lock=6",
     "pelk: биты защиты не записались (P0 при чтении: 0xFB): запрограммированными ожидались LB1, LB2, считаны LB1\n"},
    {"Lock4Lb3Stuck", "at89s52", "l4", k52p, lock_cmd(4), "stuck-lock=5",
     "pelk: биты защиты не записались (P0 при чтении: 0xF9): запрограммированными ожидались LB1, LB2, LB3, считаны "
     "LB1, LB2\n"},
    // The serial programming fuse, raw bit 0 (P0.0), written as it stands in the command.
    {"Fuse1Stuck0", "at89s8252", "f1", k8252p, fuse_cmd(1), "stuck-fuse=0",
     "pelk: бит FUSE последовательного программирования не записался: ожидалось P0.0=1, считано P0.0=0\n"},
    {"Fuse2Stuck1", "at89s52", "f2", k52p, fuse_cmd(2), "stuck-fuse=0",
     "pelk: бит FUSE последовательного программирования не записался: ожидалось P0.0=0, считано P0.0=1\n", "f1"},
};

class ChipMcs51ReadBack : public ::testing::TestWithParam<ReadBackCase> {};

TEST_P(ChipMcs51ReadBack, AStuckBitEndsTheRunASoundChipDoesNot) {
  const ReadBackCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  {
    SCOPED_TRACE("stuck");
    Sandbox sb;
    sb.ini();
    if (*c.before != '\0') {
      ASSERT_EQ(sb.run({c.chip, "fw.bin", "b", c.before}).code, 0);
    }
    sb.sim.faults = c.fault;
    const RunResult r = sb.run({c.chip, "fw.bin", "b", c.op});
    EXPECT_EQ(r.code, 2) << r.out << r.err;
    EXPECT_EQ(execution(r), c.ident + c.command + kHandler);
    EXPECT_EQ(r.err.rfind(c.line, 0), 0u) << r.err;  // the first line of standard error
  }
  {
    SCOPED_TRACE("sound");
    Sandbox sb;
    sb.ini();
    if (*c.before != '\0') {
      ASSERT_EQ(sb.run({c.chip, "fw.bin", "b", c.before}).code, 0);
    }
    const RunResult r = sb.run({c.chip, "fw.bin", "b", c.op});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(execution(r), c.ident + c.command + kNoErrors);
    EXPECT_EQ(r.err.find("не записал"), std::string::npos) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Writes, ChipMcs51ReadBack, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReadBackCase>& i) { return std::string(i.param.name); });

// The line in English, from the catalogue.
TEST(ChipMcs51ReadBackLanguage, TheLineInEnglish) {
  SKIP_WITHOUT_MODEL("at89s8252");
  for (const auto& [op, fault, line] :
       {std::tuple{"l2", "stuck-lock=7", "pelk: the lock bits were not written (P0 read: 0xFF): expected programmed LB1, read none\n"},
        std::tuple{"f1", "stuck-fuse=0", "pelk: the serial programming FUSE bit was not written: expected P0.0=1, read P0.0=0\n"}}) {
    SCOPED_TRACE(op);
    Sandbox sb;
    sb.ini("LPT_PORT=2\nSPIDELAY=0\nLANG=en\n");
    sb.sim.faults = fault;
    const RunResult r = sb.run({"at89s8252", "fw.bin", "b", op});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
}

}  // namespace
