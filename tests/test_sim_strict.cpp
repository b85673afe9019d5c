// SPDX-License-Identifier: GPL-2.0-or-later
// Every command of every family and mode on the strict board: the program's own
// sequences break none of the chips' timing and bus rules. Each row is a run that
// changes the chip, then a second run that reads it back.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "support/chip_run.h"

using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct StrictRun {
  const char* chip;
  const char* mode;
  const char* ops;   // the run that programs
  const char* read;  // the run after it ("" : none)
  const char* fault = "";
  const char* ini = "";  // chip.ini of the socket before the first run
  int read_code = 0;     // exit code of the second run
  const char* pelk_ini = "LPT_PORT=2\nSPIDELAY=0\n";
  int code = 0;  // exit code of the first run
};

void PrintTo(const StrictRun& r, std::ostream* os) { *os << r.chip << " " << r.mode << " " << r.ops; }

std::vector<StrictRun> strict_runs() {
  std::vector<StrictRun> v;
  for (const char* c : {"at90s1200", "at90s2313", "at90s4414", "at90s8515", "mega103", "mega603"}) {
    for (const char* m : {"p", "s"}) {
      v.push_back({c, m, "etwp300cp300", "rp300"});
      v.push_back({c, m, "wd40cd40", "rd40"});
      // The AT90S cannot read its lock bits in serial mode: that read ends with exit code 1.
      v.push_back({c, m, "etwp16l2", "l?", "", "", *m == 's' && c[2] == '9' ? 1 : 0});
      // Lock level 3 hides the signature from serial mode: the second run stops there.
      v.push_back({c, m, "l3", "l?", "", "", *m == 's' && c[2] == '9' ? 2 : 0});
      // Fuse commands are impossible on the AT90S in serial mode: exit code 1.
      const int fuse_code = *m == 's' && c[2] == '9' ? 1 : 0;
      v.push_back({c, m, "f1", "f?", "", "", fuse_code, "LPT_PORT=2\nSPIDELAY=0\n", fuse_code});
    }
    v.push_back({c, "b", "etwp64", "rp64"});
    v.push_back({c, "d", "wp4", ""});
  }
  for (const char* c : {"at89c1051", "at89c2051", "at89c4051", "at89c51", "at89c52", "at89c55"}) {
    v.push_back({c, "p", "etwp300cp300", "rp300"});
    v.push_back({c, "p", "etwp16l2", "rp16"});
    v.push_back({c, "p", "l3", "cp16"});
    v.push_back({c, "b", "etwp64", "rp64"});
  }
  for (const char* c : {"at89c51", "at89c52"}) {
    v.push_back({c, "l", "etwp100cp100", "rp100", "",
                 c[6] == '1' ? "type=at89c51\nsignature=1E 51 05\n" : "type=at89c52\nsignature=1E 52 05\n"});
    v.push_back({c, "h", "etwp100cp100", "rp100"});
    v.push_back({c, "p", "l4", "cp16"});
  }
  for (const char* c : {"at89s8252", "at89s52", "at89s53"}) {
    for (const char* m : {"p", "s"}) {
      v.push_back({c, m, "etwp300cp300", "rp300"});
      // Parallel mode reads the lock bits before the read: level 3 stops it, exit code 2.
      v.push_back({c, m, "etwp16l3", "rp16", "", "", *m == 'p' ? 2 : 0});
      // Fuse commands are impossible in serial mode: exit code 1.
      const int fuse_code = *m == 's' ? 1 : 0;
      v.push_back({c, m, "f1", "f?", "", "", fuse_code, "LPT_PORT=2\nSPIDELAY=0\n", fuse_code});
    }
    v.push_back({c, "b", "etwp64", "rp64"});
    v.push_back({c, "d", "etwp32", ""});
  }
  // The four-byte serial protocol: the AT89S51, and the at89s52 name on the AT89S52 of
  // datasheet 1919, which knows its chip's lock level only after the first instruction.
  for (const char* c : {"at89s51", "at89s52"}) {
    const bool s51 = c[6] == '1';
    const char* ini = s51 ? "" : "type=at89s52-1919\n";
    v.push_back({c, "s", "etwp300cp300", "rp300", "", ini});
    v.push_back({c, "s", "etwp16l3", "rp16", "", ini, s51 ? 2 : 0});
    // l? as a run's first command: the at89s52 name has not asked its chip yet and
    // refuses the read as the AT89S8252's protocol does, exit code 1.
    v.push_back({c, "s", "ewp16l4", "l?", "", ini, s51 ? 0 : 1});
    v.push_back({c, "d", "etwp32", "", "", ini});
    v.push_back({c, "s", "etwp32", "rp32", "slow=30", ini});
    v.push_back({c, "s", "ewp16cp16", "rp16", "", ini, 0, "LPT_PORT=2\nSPIDELAY=20\n"});
    v.push_back({c, "s", "ewp16cp16", "rp16", "", ini, 0, "LPT_PORT=2\nSPIDELAY=0\nFAST=1\n"});
  }
  v.push_back({"at89s8252", "p", "wd40cd40", "rd40"});
  v.push_back({"at89s8252", "s", "wd40cd40", "rd40"});
  // Slow writes: the program waits for the chip however long it takes.
  v.push_back({"at90s2313", "p", "etwp32", "rp32", "slow=30"});
  v.push_back({"at89c2051", "p", "etwp32", "rp32", "slow=30"});
  // A slower SPI clock.
  for (const char* c : {"at90s1200", "at90s2313", "mega103", "at89s8252"})
    v.push_back({c, "s", "ewp16cp16", "rp16", "", "", 0, "LPT_PORT=2\nSPIDELAY=20\n"});
  return v;
}

class StrictBoard : public ::testing::TestWithParam<StrictRun> {};

TEST_P(StrictBoard, TheProgramBreaksNoChipRule) {
  const StrictRun& p = GetParam();
  SKIP_WITHOUT_MODEL(p.chip);
  Sandbox sb;
  sb.ini(p.pelk_ini);
  sb.trace = false;
  sb.sim.faults = p.fault;
  sb.write("fw.bin", chip_run::image(300));
  if (*p.ini != '\0') chip_run::socket_file(sb, "chip.ini", p.ini);
  RunResult r = sb.run({p.chip, "fw.bin", p.mode, p.ops}, "k");
  EXPECT_EQ(r.code, p.code) << r.out;
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;
  EXPECT_EQ(r.err.find("violations"), std::string::npos) << r.err;
  if (*p.read == '\0') return;
  // A verify compares with an erased image; a read saves into a new file.
  const bool verify = std::string(p.read).find('c') != std::string::npos;
  if (verify) sb.write("erased.bin", std::string(300, '\xFF'));
  r = sb.run({p.chip, verify ? "erased.bin" : "back.bin", p.mode, p.read}, "k");
  EXPECT_EQ(r.code, p.read_code) << r.out;
  EXPECT_EQ(r.violations, 0u) << "read-back run: " << r.violation_summary;
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, StrictBoard, ::testing::ValuesIn(strict_runs()),
                         [](const ::testing::TestParamInfo<StrictRun>& i) {
                           std::string n = std::string(i.param.chip) + "_" + i.param.mode + "_" + i.param.ops +
                                           (*i.param.fault ? "_slow" : "") +
                                           (std::string(i.param.pelk_ini).find("SPIDELAY=0") == std::string::npos ? "_spidelay" : "");
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n + "_" + std::to_string(i.index);
                         });

}  // namespace
