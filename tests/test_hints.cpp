// What the program says on standard error about what it does not take: the lines of
// the configuration file it cannot use, the settings in force, the chip names and the
// nearest one, the modes of a chip, what the virtual socket holds; and the one-argument
// --help and --version.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "adapter/sigcheck.h"
#include "driver/cfgread.h"
#include "driver/hints.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/io.h"
#include "support/chip_run.h"
#include "support/run.h"

using chip_run::kHandler;
using testing_support::from_cp866;
using testing_support::RunResult;
using testing_support::Sandbox;
using testing_support::TestHost;

namespace {

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

struct LintCase {
  const char* name;
  const char* ini;   // the file's lines (LF; stored as CP866 with CR LF)
  const char* err;   // standard error, "F" standing for the file's path
  int sigcheck = -1;  // the SIGCHECK= setting: -1 for none
  bool fast = false;
  uint16_t spidelay = 0;
};

void PrintTo(const LintCase& c, std::ostream* os) { *os << c.name; }

class ConfigLint : public ::testing::TestWithParam<LintCase> {};

// cfgread on its own: what it writes on standard error, and the settings it leaves.
TEST_P(ConfigLint, OneLinePerFindingWithFileAndLine) {
  const LintCase& c = GetParam();
  ::unsetenv("PELK_INI");
  ::unsetenv("PELK_CHARSET");
  Sandbox sb;
  sb.ini(c.ini);
  TestHost host;
  host.exe = sb.path("pelk-sim");
  reset_run_state();
  plat = &host;
  int code = -1;
  try {
    cfgread();
  } catch (const ProgramEnd& e) {
    code = e.code;
  }
  EXPECT_EQ(host.err, replace_all(c.err, "F:", sb.path("PELK.INI") + ":"));
  if (code == -1) {
    EXPECT_EQ(sigcheck_setting, c.sigcheck);
    EXPECT_EQ(b.fast, c.fast);
    EXPECT_EQ(b.spidelay, c.spidelay);
  }
  con_set_charset("");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLint,
    ::testing::Values(
        LintCase{"Template",
                 "# *** Конфигурационный файл для программатроа PELK ***\n# LPT_PORT=1\nLPT_PORT=2\n# LPT_PORT=3\n"
                 "SPIDELAY=0\n",
                 ""},
        LintCase{"BlanksAroundTheOptionalKeysAreTaken", "LPT_PORT=2\nSIGCHECK = 1\nfast=\t1   # quicker\n",
                 "pelk: settings in force: SIGCHECK=1, FAST=1\n", 1, true},
        LintCase{"ValueNotTakenLeavesTheSetting", "LPT_PORT=2\nSIGCHECK=1\nSIGCHECK=yes\n",
                 "pelk: settings in force: SIGCHECK=1\n"
                 "pelk: F:3: SIGCHECK=yes: takes 0 or 1, ignored\n",
                 1},
        LintCase{"UnknownKeyWithTheNearestOne", "LPT_PORT=2\nSIGCHEK=1\nCOLOUR=red\n",
                 "pelk: F:2: unknown key SIGCHEK, ignored; did you mean SIGCHECK?\n"
                 "pelk: F:3: unknown key COLOUR, ignored\n"},
        LintCase{"DuplicateKeySaysWhichLineWins", "LPT_PORT=1\nLPT_PORT=2\nSPIDELAY=3\nFAST=1\nFAST=0\n",
                 "pelk: settings in force: FAST=0\n"
                 "pelk: F:2: LPT_PORT is also given on line 1: this line (2) wins\n"
                 "pelk: F:5: FAST is also given on line 4: this line (5) wins\n",
                 -1, false, 3},
        LintCase{"TwiceInOneLineTheFirstCounts", "LPT_PORT=1 LPT_PORT=3\n",
                 "pelk: F:1: LPT_PORT is given twice in this line: the first counts\n"},
        LintCase{"SpiDelayOutOfRange", "LPT_PORT=2\nSPIDELAY=70000\n",
                 "pelk: F:2: SPIDELAY=70000 is above 65535: the delay is 4464, its low 16 bits\n", -1, false, 4464},
        LintCase{"SpiDelayNotANumber", "LPT_PORT=2\nSPIDELAY=x\nSPIDELAY=5ms\n",
                 "pelk: F:2: SPIDELAY=x: not a number, the delay is 0\n"
                 "pelk: F:3: SPIDELAY=5ms: only 5 is read\n"
                 "pelk: F:3: SPIDELAY is also given on line 2: this line (3) wins\n",
                 -1, false, 5},
        LintCase{"BlanksAroundThePortAndDelayAreNotRead", "LPT_PORT=2\nSPIDELAY = 5\n",
                 "pelk: F:2: blanks around \"=\": SPIDELAY is not read from this line; write SPIDELAY=5\n"},
        LintCase{"IndentedHashIsNoComment", "LPT_PORT=2\n  # LPT_PORT=3\n",
                 "pelk: F:2: LPT_PORT= is read although a \"#\" comes before it: only a \"#\" in the first column makes "
                 "a comment\n"
                 "pelk: F:2: LPT_PORT is also given on line 1: this line (2) wins\n"},
        LintCase{"PortKeyAtTheEndOfAnotherWord", "XLPT_PORT=3\n", "pelk: F:1: unknown key XLPT_PORT: read as LPT_PORT= all the same\n"},
        LintCase{"OptionalKeyInARemarkIsNotRead", "LPT_PORT=2   # FAST=1 is quicker\n", ""},
        LintCase{"PortOnlyItsFirstCharacter", "LPT_PORT=12\n",
                 "pelk: F:1: LPT_PORT=12: only its first character counts, port 1\n"},
        // The run ends at the wrong port; the finding still names the line.
        LintCase{"WrongPort", "SPIDELAY=0\nLPT_PORT=4\n", "pelk: F:2: LPT_PORT=4: the port is 1, 2 or 3\n"},
        LintCase{"NotASettingAtAll", "LPT_PORT=2\nSIGCHECK 1\n\n   \n",
                 "pelk: F:2: not a KEY=VALUE line, ignored: SIGCHECK 1\n"},
        LintCase{"KeysOfTheOtherFeatures", "LPT_PORT=2\nPARTS=/opt/avrdude.conf\nPREFLIGHT=1\nUNSAFE_FUSES=0\nRAWTEXT=1\n",
                 "pelk: settings in force: PARTS=/opt/avrdude.conf, PREFLIGHT=1, UNSAFE_FUSES=0, RAWTEXT=1\n"},
        LintCase{"FlagsTakeZeroOrOne", "LPT_PORT=2\nPREFLIGHT=2\nRAWTEXT=\nPARTS=\n",
                 "pelk: F:2: PREFLIGHT=2: takes 0 or 1, ignored\n"
                 "pelk: F:3: RAWTEXT=: takes 0 or 1, ignored\n"
                 "pelk: F:4: PARTS= names no file, ignored\n"},
        LintCase{"ParportAndCharset", "LPT_PORT=2\nPARPORT = /dev/parport1\nCHARSET=NOSUCH-CODE\n",
                 "pelk: settings in force: PARPORT=/dev/parport1\n"
                 "pelk: F:3: CHARSET=NOSUCH-CODE names no encoding iconv knows, ignored (for example UTF-8, CP866, "
                 "KOI8-R; iconv -l lists them)\n"}),
    [](const ::testing::TestParamInfo<LintCase>& i) { return std::string(i.param.name); });

// CHARSET= sets the console's encoding as PELK_CHARSET does; PELK_CHARSET, where set, wins.
TEST(ConfigCharset, TakesTheConsoleEncodingUnlessTheVariableNamesOne) {
  ::unsetenv("PELK_CHARSET");
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nCHARSET=UTF-8\n");
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_NE(r.raw.find("Кристалл: at90s2313"), std::string::npos) << r.raw;  // UTF-8 bytes as they are
  EXPECT_EQ(r.err.rfind("pelk: settings in force: CHARSET=UTF-8\n", 0), 0u) << r.err;

  ::setenv("PELK_CHARSET", "CP866", 1);
  con_set_charset("CP866");
  r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  ::unsetenv("PELK_CHARSET");
  EXPECT_EQ(r.raw.find("Кристалл"), std::string::npos);
  EXPECT_NE(from_cp866(r.raw).find("Кристалл: at90s2313"), std::string::npos);
  EXPECT_EQ(r.err, "pelk: " + sb.path("PELK.INI") + ":3: CHARSET=UTF-8: PELK_CHARSET=CP866 is set and wins\n");
  con_set_charset("");
}

// ---- The command line ----

struct HintCase {
  const char* name;
  std::vector<std::string> args;
  const char* err;
};

void PrintTo(const HintCase& c, std::ostream* os) { *os << c.name; }

const std::string kChips =
    "mega103, mega603, at90s1200, at90s2313, at90s4414, at90s8515, at89c1051, at89c2051, at89c4051, at89c51, "
    "at89c52, at89c55, at89s8252, at89s52, at89s53";
const std::string kAvrModes = "P (parallel), B (parallel, no prompt), S (serial), D (serial, the power left on)";

class CmdLineHints : public ::testing::TestWithParam<HintCase> {};

// Standard error without the part database's line on a name it holds (where the
// machine has /etc/avrdude.conf).
std::string without_part_database(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    const size_t end = err.find('\n', pos);
    const std::string line = err.substr(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
    if (line.find(" is a part of ") == std::string::npos) out += line;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

TEST_P(CmdLineHints, OneLineOnStandardErrorStandardOutputAsBefore) {
  const HintCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run(c.args, "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(without_part_database(r.err), replace_all(c.err, "CHIPS", kChips));
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;
  EXPECT_EQ(r.out.substr(r.out.size() - kHandler.size()), kHandler);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineHints,
    ::testing::Values(
        HintCase{"MakersName", {"atmega103", "x", "p", "e"}, "pelk: no chip is called atmega103; did you mean mega103? The chips: CHIPS\n"},
        HintCase{"ShortPartName", {"m103", "x", "p", "e"}, "pelk: no chip is called m103; did you mean mega103? The chips: CHIPS\n"},
        HintCase{"Typo", {"AT90S2323", "x", "p", "e"}, "pelk: no chip is called at90s2323; did you mean at90s2313? The chips: CHIPS\n"},
        HintCase{"WithoutAt", {"89c51", "x", "p", "e"}, "pelk: no chip is called 89c51; did you mean at89c51? The chips: CHIPS\n"},
        HintCase{"NothingNear", {"z80", "x", "p", "e"}, "pelk: no chip is called z80; the chips: CHIPS\n"},
        HintCase{"ShortTypoLandsNowhere", {"m10", "x", "p", "e"}, "pelk: no chip is called m10; the chips: CHIPS\n"},
        HintCase{"NoSuchMode", {"at90s1200", "x", "pp", "e"},
                 "pelk: at90s1200 takes the modes P (parallel), B (parallel, no prompt), S (serial), D (serial, the "
                 "power left on); \"pp\" is not one of them\n"},
        HintCase{"SerialOnAParallelOnlyChip", {"AT89C2051", "x", "s", "e"},
                 "pelk: at89c2051 takes the modes P (parallel), B (parallel, no prompt); \"s\" is not one of them\n"},
        HintCase{"VppModeOnAnAvr", {"mega603", "x", "H", "e"},
                 "pelk: mega603 takes the modes P (parallel), B (parallel, no prompt), S (serial), D (serial, the "
                 "power left on); \"H\" is not one of them\n"},
        HintCase{"SerialOnAt89c51", {"at89c51", "x", "d", "e"},
                 "pelk: at89c51 takes the modes P (parallel), B (parallel, no prompt), L (parallel, Vpp 5 V), H "
                 "(parallel, Vpp 12 V); \"d\" is not one of them\n"},
        // One argument that looks like an option: the usage text as ever, and a pointer.
        HintCase{"ShortOption", {"-h"},
                 "pelk: a run takes four arguments: CHIP FILE MODE OPERATIONS; the only options are --help and --version\n"}),
    [](const ::testing::TestParamInfo<HintCase>& i) { return std::string(i.param.name); });

TEST(CmdLineHintsNearest, DistanceAndNearest) {
  EXPECT_EQ(edit_distance("", "abc"), 3u);
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  EXPECT_EQ(edit_distance("mega103", "mega103"), 0u);
  EXPECT_EQ(nearest_chip("at89s8253"), "at89s8252");
  EXPECT_EQ(nearest_chip("2313"), "at90s2313");
  EXPECT_EQ(nearest_chip("s8252"), "at89s8252");
  EXPECT_EQ(nearest_chip("atmega603"), "mega603");
  EXPECT_EQ(nearest_chip("attiny13"), "");
  EXPECT_EQ(nearest_chip(""), "");
}

// ---- --help and --version ----

TEST(CmdLineOptions, HelpAndVersionOnStandardOutputExitZeroTouchingNothing) {
  Sandbox sb;  // no PELK.INI: none is needed, none is written
  RunResult r = sb.run({"--version"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out, "pelk-sim 1.6e\r\n");
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(r.trace.empty());
  EXPECT_FALSE(sb.exists("PELK.INI"));

  r = sb.run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.out,
            "Формат: pelk-sim  кристалл  имя_файла  режим  выполняемые_операции\r\n"
            "  КРИСТАЛЛ  mega103, mega603, at90s1200, at90s2313, at90s4414, at90s8515,\r\n"
            "            at89c1051, at89c2051, at89c4051, at89c51, at89c52, at89c55,\r\n"
            "            at89s8252, at89s52, at89s53\r\n"
            "  ФАЙЛ      образ: двоичный, Intel HEX, S-записи или ELF\r\n"
            "  РЕЖИМ     P-параллельный, B-паралл. без запроса, S-последовательный,\r\n"
            "            D-последов. без выключения питания, L и H (AT89C51-55) - Vpp 5 и 12 В\r\n"
            "  ОПЕРАЦИИ  E-стирание, T-проверка на чистоту,\r\n"
            "            WPnnn, WDnnn-запись, CPnnn, CDnnn-сравнение, RPnnn, RDnnn-чтение\r\n"
            "            nnn байт памяти программ|данных,\r\n"
            "            L1..4-защита, L?-считать защиту, Fnnn-запись FUSE, F?-считать FUSE\r\n"
            "\r\n"
            "  --help     эта справка\r\n"
            "  --version  версия программы\r\n"
            "\r\n"
            "Конфигурация: PELK.INI (см. man pelk, раздел FILES)\r\n"
            "Подробно: man pelk\r\n"
            "\r\n"
            "Пример: pelk-sim at90s2313 test.bin p etwp256cp256l3\r\n");
  EXPECT_TRUE(r.trace.empty());
  EXPECT_FALSE(sb.exists("PELK.INI"));
  EXPECT_FALSE(sb.exists("socket"));
}

// ---- pelk-sim: the chip in the socket ----

TEST(SocketHint, WhatTheSocketHoldsAndHowToChangeIt) {
  Sandbox sb;
  sb.ini();
  std::filesystem::create_directories(sb.path("socket"));
  sb.write("socket/chip.ini", "type=at90s8515\n");
  const std::string dir = sb.path("socket");
  const std::string how = "; to put a new at90s2313 in it, empty it (rm -r " + dir +
                          ") or give the run another socket with PELK_SIM_SOCKET=DIR\n";
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "pelk-sim: the socket " + dir + " holds at90s8515, not at90s2313" + how);
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;

  // PELK_SIM_CHIP names only the chip of an empty socket.
  sb.sim.chip = "at90s2313";
  r = sb.run({"at90s8515", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "pelk-sim: the socket " + dir + " holds at90s8515, not at90s2313 (PELK_SIM_CHIP names the chip of an "
                   "empty socket only)" + how);

  // The chip named: nothing to say; an unknown name is the program's to refuse.
  sb.sim.chip.clear();
  EXPECT_EQ(sb.run({"AT90S8515", "fw.bin", "b", "x"}).err, "");
  EXPECT_EQ(sb.run({"z80", "fw.bin", "b", "x"}, "\n").err, "pelk: no chip is called z80; the chips: " + kChips + "\n");

  // Emptied, it takes the chip named.
  std::filesystem::remove_all(dir);
  r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.read("socket/chip.ini").find("type=at90s2313"), 0u) << sb.read("socket/chip.ini");
}

}  // namespace
