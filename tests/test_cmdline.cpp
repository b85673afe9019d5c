// SPDX-License-Identifier: GPL-2.0-or-later
// The command line as whole runs through the harness: the usage text, the
// chip lookup, the mode letters and their refusals, the echo lines and the prompt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/chip_trace.h"
#include "support/chip_run.h"
#include "support/process.h"
#include "support/run.h"

using chip_run::accepted_head;
using chip_run::kExecution;
using chip_run::kHandler;
using chip_run::kPrompt;
using testing_support::from_cp866;
using testing_support::install_program;
using testing_support::Proc;
using testing_support::run_process;
using testing_support::RunResult;
using testing_support::Spawn;
using testing_support::Sandbox;

namespace {

// ---- Expected texts, written out in full (not taken from the program's sources) ----

std::string config_line(const Sandbox& sb) {
  return sb.path("PELK.INI") + " --->  lpt2  spi_delay=0    version 1.6e\r\n";
}

std::string usage_text() {
  const char* items[] = {
      "",
      "Формат командной строки:",
      "pelk.exe  тип_кристалла  имя_файла  режим  выполняемые_операции",
      "Типы кристаллов:",
      " MEGA103,MEGA603,AT90S1200,AT90S2313,AT90S4414,AT90S8515",
      " AT89C1051,AT89C2051,AT89C4051,AT89C51,AT89C52,AT89C55",
      " AT89S8252,AT89S52,AT89S53",
      "Имя файла - только двоичные файлы. При считывании",
      "существующий файл будет переписан",
      ("Режим: P-параллельный, B-паралл. без запроса, S-последовательный, \n\r"
       "       D-последов. при выходе не выключает питание"),  // one text across two lines
      "       L-Vpp=5v, H-Vpp=12v. Режимы L и H только для AT89C51-55",
      "Выполняемые операции:",
      "    E-стирание микросхемы",
      "    T-проверка на чистоту памяти программ",
      "    W[P|D]nnn-запись первых nnn байт в память программ|данных",
      "    C[P|D]nnn-сравнение с буфером первых nnn байт памяти программ|данных",
      "    L[1..4|?]-установка защиты, ?-считать состояние защиты",
      "    F[nnn|?]-установка FUSE, ?-считать FUSE",
      "    R[P|D]nnn-чтение первых nnn байт памяти программ|данных",
      "Примеры:",
      " Программирование: pelk.exe at90s1200 test.bin p etwp256cp256l3",
      " Чтение памяти программ: pelk.exe at90s1200 test.bin p rp1024",
      " Чтение памяти данных: pelk.exe at90s1200 dats.bin p rd64",
  };
  std::string s;
  for (const char* item : items) s += std::string(item) + "\r\n";
  return s;
}

// The chip table (only what the command line decides on).
struct Row {
  const char* name;
  int flash;
  bool serial_ok;  // chsmode
  bool is_8xx51;   // at89c51, at89c52, at89c55: modes L and H
};

const Row kRows[] = {
    {"mega103", 131072, true, false},  {"mega603", 65536, true, false},
    {"at90s1200", 1024, true, false},  {"at90s2313", 2048, true, false},
    {"at90s4414", 4096, true, false},  {"at90s8515", 8192, true, false},
    {"at89c1051", 1024, false, false}, {"at89c2051", 2048, false, false},
    {"at89c4051", 4096, false, false}, {"at89c51", 4096, false, true},
    {"at89c52", 8192, false, true},    {"at89c55", 20480, false, true},
    {"at89s8252", 8192, true, false},  {"at89s52", 8192, true, false},
    {"at89s53", 12288, true, false},
};

std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Every other letter in upper case: "At90s1200" -> "At90S1200".
std::string mixed(std::string s) {
  for (size_t i = 0; i < s.size(); i += 2)
    if (s[i] >= 'a' && s[i] <= 'z') s[i] = static_cast<char>(s[i] - 'a' + 'A');
  return s;
}

using chip_trace::kExitReset;

// The start reset (the program-start form): its data writes go through
// lptout, five staged writes each (from 0x00 to 0x00, 0x00 to 0x40, 0x40 to 0x00).
const std::vector<std::string> kStartReset = {
    "W 278 00", "W 278 00", "W 278 00", "W 278 00", "W 278 00", "W 27a 03", "W 27a 04", "W 27a 04",
    "W 27a 03", "W 278 00", "W 278 00", "W 278 00", "W 278 40", "W 278 40", "W 27a 07", "W 27a 07",
    "W 27a 0b", "W 278 40", "W 278 40", "W 278 40", "W 278 00", "W 278 00"};

// The whole trace of a run that ends before the chip is powered, outside mode D.
std::vector<std::string> resets_only() {
  std::vector<std::string> v = kStartReset;
  v.insert(v.end(), kExitReset.begin(), kExitReset.end());
  return v;
}

bool starts_with_start_reset(const std::vector<std::string>& trace) {
  return trace.size() >= kStartReset.size() && std::equal(kStartReset.begin(), kStartReset.end(), trace.begin());
}

bool ends_with_exit_reset(const std::vector<std::string>& trace) {
  if (trace.size() < kExitReset.size()) return false;
  return std::equal(kExitReset.begin(), kExitReset.end(), trace.end() - static_cast<long>(kExitReset.size()));
}

// ---- Usage text ----

struct ArgCountCase {
  const char* name;
  std::vector<std::string> args;
};

void PrintTo(const ArgCountCase& c, std::ostream* os) { *os << c.name; }

class CmdLineUsage : public ::testing::TestWithParam<ArgCountCase> {};

TEST_P(CmdLineUsage, PrintedByteForByteThenHandlerAndBell) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run(GetParam().args, "ignored line\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) + usage_text() + kHandler);
  EXPECT_EQ(r.trace, resets_only());  // mode argument absent or not "d": both resets
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineUsage,
    ::testing::Values(ArgCountCase{"None", {}}, ArgCountCase{"One", {"at90s1200"}},
                      ArgCountCase{"Two", {"at90s1200", "fw.bin"}},
                      ArgCountCase{"Three", {"at90s1200", "fw.bin", "p"}},
                      ArgCountCase{"Five", {"at90s1200", "fw.bin", "p", "e", "e"}},
                      ArgCountCase{"FiveAllValid", {"at90s1200", "fw.bin", "b", "etwp256", "cp256"}},
                      ArgCountCase{"SixEmpty", {"", "", "", "", "", ""}},
                      // Only --help or --version alone are options; anything else is a count.
                      ArgCountCase{"ShortHelp", {"-h"}}, ArgCountCase{"HelpInCapitals", {"--HELP"}},
                      ArgCountCase{"HelpAndMore", {"--help", "--version"}},
                      ArgCountCase{"VersionAsThird", {"at90s1200", "fw.bin", "--version"}}),
    [](const ::testing::TestParamInfo<ArgCountCase>& i) { return std::string(i.param.name); });

// The usage text does not depend on a line being there to read.
TEST(CmdLineUsageInput, EndOfInputStillEndsWithCode1) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s1200"}, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) + usage_text() + kHandler);
}

// The usage text in CP866 through the pipe: a few known byte strings.
TEST(CmdLineUsageInput, RawBytesAreCp866WithCrLf) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({}, "\n");
  // "\r\nФормат" after the empty first item: Ф=0x94 о=0xAE р=0xE0 м=0xAC а=0xA0 т=0xE2.
  EXPECT_NE(r.raw.find("\r\n\r\n\x94\xAE\xE0\xAC\xA0\xE2 "), std::string::npos);
  // The "\n\r" inside item 10, between its two pieces, then seven spaces and "D-".
  EXPECT_NE(r.raw.find(", \n\r       D-"), std::string::npos);
  // The handler's message ends in ".\r\n" and the BEL is the very last byte.
  ASSERT_GE(r.raw.size(), 4u);
  EXPECT_EQ(r.raw.substr(r.raw.size() - 4), ".\r\n\a");
  // No UTF-8 Cyrillic (lead bytes 0xD0, 0xD1; box-drawing in CP866, used by no text).
  EXPECT_EQ(r.raw.find_first_of("\xD0\xD1"), std::string::npos) << "UTF-8 leaked into the pipe";
}

// ---- Chip lookup ----

class CmdLineChip : public ::testing::TestWithParam<Row> {};

// Every chip-table name in lower, upper and mixed case selects its row: the echo is
// lower-cased and the blank check "t" reports the row's program memory size (the "x"
// after it ends the run in the checking pass).
TEST_P(CmdLineChip, SelectsItsRowInAnyCase) {
  const Row& row = GetParam();
  for (const std::string& typed : {std::string(row.name), upper(row.name), mixed(row.name)}) {
    SCOPED_TRACE(typed);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({typed, "fw.bin", "p", "tx"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, accepted_head(sb, row.name, false, "tx") + "---> t  - проверка памяти программ на чистоту : " +
                         std::to_string(row.flash) + "\r\n" +
                         "---> xx - Ошибка в комадной последовательности. Символ #1\r\n" + kHandler);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CmdLineChip, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

struct BadName {
  const char* test;
  std::string typed;
  std::string echoed;  // lower-cased: only Latin A-Z change
};

void PrintTo(const BadName& c, std::ostream* os) { *os << c.test; }

class CmdLineUnknownChip : public ::testing::TestWithParam<BadName> {};

TEST_P(CmdLineUnknownChip, RefusedAfterTheEchoedName) {
  const BadName& c = GetParam();
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({c.typed, "fw.bin", "p", "e"}, "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) + "Кристалл: " + c.echoed +
                       " *** Ошибка! ***  Такой тип не поддерживается\r\n" + kHandler);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineUnknownChip,
    ::testing::Values(
        BadName{"PrefixAt90s120", "at90s120", "at90s120"},
        BadName{"PrefixUpper", "AT90S120", "at90s120"},
        BadName{"ExtensionAt90s12000", "at90s12000", "at90s12000"},
        BadName{"ExtensionUpper", "AT89C51X", "at89c51x"},
        BadName{"PrefixMega", "mega", "mega"},
        BadName{"PrefixMega10", "MEGA10", "mega10"},
        BadName{"ExtensionMega1030", "mega1030", "mega1030"},
        BadName{"PrefixAt89s", "at89s", "at89s"},
        BadName{"PrefixAt89s825", "at89s825", "at89s825"},
        BadName{"ExtensionAt89s82520", "at89s82520", "at89s82520"},
        BadName{"ExtensionAt89s53x", "at89s53x", "at89s53x"},
        BadName{"PrefixAt89c5", "at89c5", "at89c5"},
        BadName{"ExtensionAt89c510", "at89c510", "at89c510"},
        BadName{"ExtensionAt89c2051a", "at89c2051a", "at89c2051a"},
        BadName{"PrefixA", "a", "a"},
        BadName{"Empty", "", ""},
        BadName{"TailOnly", "90s1200", "90s1200"},
        BadName{"LeadingSpace", " at90s1200", " at90s1200"},
        BadName{"TrailingSpace", "at90s1200 ", "at90s1200 "},
        BadName{"TrailingTab", "at89c51\t", "at89c51\t"},
        BadName{"DeclaredButNoRow", "d8751h", "d8751h"},
        BadName{"DeclaredButNoRowUpper", "D8751H", "d8751h"},
        BadName{"CyrillicLettersUnchanged", "АТ90S1200", "АТ90s1200"},  // Cyrillic А, Т
        BadName{"UsageStyle", "AT90S1200,AT90S2313", "at90s1200,at90s2313"},
        BadName{"WholeAlphabetLowered", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "abcdefghijklmnopqrstuvwxyz"},
        BadName{"NeighboursOfTheAlphabetKept", "@[`{", "@[`{"}),
    [](const ::testing::TestParamInfo<BadName>& i) { return std::string(i.param.test); });

TEST(CmdLineUnknownChipInput, EndOfInputStillEndsWithCode1) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s", "fw.bin", "p", "e"}, "");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) + "Кристалл: at90s *** Ошибка! ***  Такой тип не поддерживается\r\n" + kHandler);
}

// ---- Modes ----

// Every chip row with every one-letter mode, both cases: accepted where the row of
// the mode table allows it (serial or parallel line, echo, checking pass of "x"), else
// refused with the exact text of the failure table.
class CmdLineModeLetters : public ::testing::TestWithParam<Row> {};

TEST_P(CmdLineModeLetters, AcceptedOrRefusedAsTheModeTableSays) {
  const Row& row = GetParam();
  for (const char* mode : {"p", "P", "b", "B", "s", "S", "d", "D", "l", "L", "h", "H"}) {
    SCOPED_TRACE(std::string("mode ") + mode);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({row.name, "fw.bin", mode, "x"});
    EXPECT_EQ(r.code, 1);
    const char m = static_cast<char>(std::tolower(static_cast<unsigned char>(mode[0])));
    const std::string chip_line = config_line(sb) + "Кристалл: " + row.name;
    std::string expected;
    if ((m == 's' || m == 'd') && !row.serial_ok) {
      expected = chip_line + "\n\rДанный кристалл не поддерживает режим последовательного программирования\r\n";
    } else if ((m == 'l' || m == 'h') && !row.is_8xx51) {
      expected = chip_line + "\n\r" + mode + " *** Этот режим может использоваться только для 8xx51\r\n";
    } else {
      const bool serial = m == 's' || m == 'd';
      expected = accepted_head(sb, row.name, serial, "x") +
                 "---> xx - Ошибка в комадной последовательности. Символ #0\r\n";
    }
    EXPECT_EQ(r.out, expected + kHandler);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, CmdLineModeLetters, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

struct BadMode {
  const char* test;
  const char* chip;
  std::string mode;
};

void PrintTo(const BadMode& c, std::ostream* os) { *os << c.test; }

class CmdLineOtherMode : public ::testing::TestWithParam<BadMode> {};

TEST_P(CmdLineOtherMode, RefusedWithTheArgumentEchoed) {
  const BadMode& c = GetParam();
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "e"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) + "Кристалл: " + c.chip + "\n\r" + c.mode +
                       " *** Ошибка в параметре посл. программирования\r\n" + kHandler);
  // Not "d" or "D": the start reset and the handler's reset, nothing else.
  EXPECT_EQ(r.trace, resets_only());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineOtherMode,
    ::testing::Values(BadMode{"pp", "at90s1200", "pp"}, BadMode{"PP", "at90s1200", "PP"},
                      BadMode{"par", "at90s1200", "par"}, BadMode{"Pb", "at90s1200", "Pb"},
                      BadMode{"ss", "at90s1200", "ss"}, BadMode{"dd", "at90s8515", "dd"},
                      BadMode{"ll", "at89c51", "ll"}, BadMode{"hH", "at89c52", "hH"},
                      BadMode{"LeadingSpace", "at90s1200", " p"}, BadMode{"TrailingSpace", "at90s1200", "p "},
                      BadMode{"Empty", "at90s1200", ""}, BadMode{"x", "at90s1200", "x"},
                      BadMode{"e", "at90s1200", "e"}, BadMode{"Digit", "at90s1200", "1"},
                      BadMode{"Question", "at89c2051", "?"}, BadMode{"Cyrillic", "at90s1200", "Р"},
                      BadMode{"DOnAt89c2051", "at89c2051", "dp"}),
    [](const ::testing::TestParamInfo<BadMode>& i) { return std::string(i.param.test); });

// The command line's edge cases, spelt out.
TEST(CmdLineModeEdgeCases, HWithAt90s1200) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s1200", "fw.bin", "h", "e"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) + "Кристалл: at90s1200\n\rh *** Этот режим может использоваться только для 8xx51\r\n" +
                       kHandler);
}

TEST(CmdLineModeEdgeCases, SWithAt89c2051NeverPowersTheChip) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at89c2051", "fw.bin", "s", "e"}, "k");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, config_line(sb) +
                       "Кристалл: at89c2051\n\rДанный кристалл не поддерживает режим последовательного программирования\r\n" +
                       kHandler);
  // Nothing on the port but the start reset and the handler's.
  EXPECT_EQ(r.trace, resets_only());
}

// The parallel-mode refusal: every row of the chip table permits parallel mode, so
// no chip name reaches "Данный тип микросхем не поддерживает режим параллельного
// программирования" (every row of the chip table permits parallel mode).
TEST(CmdLineModeEdgeCases, ParallelRefusalUnreachable) {
  for (const Row& row : kRows) {
    for (const char* mode : {"p", "B"}) {
      SCOPED_TRACE(std::string(row.name) + " " + mode);
      Sandbox sb;
      sb.ini();
      RunResult r = sb.run({row.name, "fw.bin", mode, "x"});
      EXPECT_EQ(r.out.find("не поддерживает режим"), std::string::npos);
      EXPECT_NE(r.out.find("   Параллельный режим\r\n"), std::string::npos);
    }
  }
}

// A refusal in mode D: no start reset, and the handler powers down through ch_off
// instead of its reset sequence, so neither reset is in the trace.
TEST(CmdLineModeEdgeCases, DRefusalWithoutEitherReset) {
  for (const char* mode : {"d", "D"}) {
    SCOPED_TRACE(mode);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({"at89c51", "fw.bin", mode, "e"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, config_line(sb) +
                         "Кристалл: at89c51\n\rДанный кристалл не поддерживает режим последовательного программирования\r\n" +
                         kHandler);
    EXPECT_FALSE(starts_with_start_reset(r.trace));
    EXPECT_FALSE(ends_with_exit_reset(r.trace)) << "mode D must not run the handler's reset";
  }
}

// ---- Echo of the command sequence ----

struct EchoCase {
  const char* test;
  std::string typed;
  std::string echoed;
};

void PrintTo(const EchoCase& c, std::ostream* os) { *os << c.test; }

class CmdLineEcho : public ::testing::TestWithParam<EchoCase> {};

// The echo is lower-cased (Latin A-Z only); an "x" at the end makes the checking pass
// stop, so the transcript ends there.
TEST_P(CmdLineEcho, EchoedInLowerCase) {
  const EchoCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s1200", "fw.bin", "b", c.typed});
  EXPECT_EQ(r.code, 1);
  const std::string head = accepted_head(sb, "at90s1200", false, c.echoed);
  EXPECT_EQ(r.out.substr(0, head.size()), head);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineEcho,
    ::testing::Values(EchoCase{"UsageExampleUpper", "ETWP256CP256L3X", "etwp256cp256l3x"},
                      EchoCase{"Mixed", "eTwP256Cp256l3X", "etwp256cp256l3x"},
                      EchoCase{"Lower", "rp1024rd64x", "rp1024rd64x"},
                      EchoCase{"DigitsAndSigns", "L?F?X", "l?f?x"},
                      EchoCase{"Empty", "", ""},
                      EchoCase{"WholeAlphabet", "ZABCDEFGHIJKLMNOPQRSTUVWXY", "zabcdefghijklmnopqrstuvwxy"},
                      EchoCase{"NeighboursOfTheAlphabetKept", "X@[`{", "x@[`{"}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.test); });

// ---- Prompt ----

struct PromptCase {
  const char* chip;
  const char* mode;
  bool serial;
  bool prompt;
};

void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.chip << " " << c.mode; }

class CmdLinePrompt : public ::testing::TestWithParam<PromptCase> {};

// Outside modes B and D the prompt comes between the checking pass and "исполнение:".
TEST_P(CmdLinePrompt, OnlyOutsideModesBAndD) {
  const PromptCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "e"}, "k");
  const std::string before =
      accepted_head(sb, c.chip, c.serial, "e") + "---> e  - стирание\r\n" + (c.prompt ? kPrompt : "") + kExecution;
  EXPECT_EQ(r.out.substr(0, before.size()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLinePrompt,
    ::testing::Values(PromptCase{"at90s1200", "p", false, true}, PromptCase{"at90s1200", "P", false, true},
                      PromptCase{"at90s1200", "b", false, false}, PromptCase{"at90s1200", "B", false, false},
                      PromptCase{"at90s1200", "s", true, true}, PromptCase{"at90s1200", "S", true, true},
                      PromptCase{"at90s1200", "d", true, false}, PromptCase{"at90s1200", "D", true, false},
                      PromptCase{"at89c51", "l", false, true}, PromptCase{"at89c52", "L", false, true},
                      PromptCase{"at89c55", "h", false, true}, PromptCase{"at89c51", "H", false, true},
                      PromptCase{"at89s8252", "d", true, false}, PromptCase{"mega103", "S", true, true}),
    [](const ::testing::TestParamInfo<PromptCase>& i) {
      return std::string(i.param.chip) + "_" + (i.param.mode[0] >= 'a' ? "lower_" : "upper_") + i.param.mode;
    });

// At the end of input the prompt goes on as if a key had been pressed.
TEST(CmdLinePromptInput, EndOfInputGoesOn) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s2313", "fw.bin", "p", "e"}, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find(kPrompt + kExecution), std::string::npos) << r.out;
}

// The start reset runs unless the mode argument is exactly "d" or "D"; a run whose
// checking pass fails leaves nothing else on the port but the handler's reset (or, in
// mode D, the handler's power-down through ch_off).
TEST(CmdLinePromptInput, StartResetOutsideModeDOnly) {
  struct Case {
    const char* chip;
    const char* mode;
  };
  for (const Case& c : {Case{"at90s1200", "p"}, Case{"at90s1200", "P"}, Case{"at90s1200", "b"},
                        Case{"at90s1200", "B"}, Case{"at90s1200", "s"}, Case{"at90s1200", "S"},
                        Case{"at89c51", "l"}, Case{"at89c52", "L"}, Case{"at89c55", "h"}, Case{"at89c51", "H"},
                        Case{"at90s1200", "d"}, Case{"at90s1200", "D"}}) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({c.chip, "fw.bin", c.mode, "ex"});
    EXPECT_EQ(r.code, 1);
    if (std::string(c.mode) == "d" || std::string(c.mode) == "D") {
      EXPECT_TRUE(r.trace.empty());
    } else {
      EXPECT_EQ(r.trace, resets_only());
    }
  }
}

// ---- The line read after the usage text and after an unknown chip name ----

// The program as a process with its standard input open and empty: after the text it
// waits for a line, so a SIGTERM sent once the text is out ends it with 128 + 15 (a
// program that did not wait would have ended with 1 already).
struct WaitCase {
  const char* test;
  std::vector<std::string> args;
  std::string last_text;  // the end of the output before the line is read
};

void PrintTo(const WaitCase& c, std::ostream* os) { *os << c.test; }

class CmdLineWaitsForALine : public ::testing::TestWithParam<WaitCase> {};

TEST_P(CmdLineWaitsForALine, UntilALineComes) {
  const WaitCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  Spawn s;
  s.argv = {install_program(PELK_SIM_BINARY, sb.path())};
  s.argv.insert(s.argv.end(), c.args.begin(), c.args.end());
  s.cwd = sb.path();
  s.env = {"PELK_SIM_SOCKET=" + sb.path("socket"), "LANG=C.UTF-8", "LC_ALL=C.UTF-8"};
  s.keep_stdin_open = true;
  s.signal = SIGTERM;
  s.signal_after = to_cp866(c.last_text);
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 128 + SIGTERM);
  const std::string out = from_cp866(p.out);
  EXPECT_NE(out.find(c.last_text + kHandler), std::string::npos) << out;

  // Given a line, the same run ends with exit code 1.
  s.keep_stdin_open = false;
  s.signal = 0;
  s.input = "any line\n";
  Proc q = run_process(s);
  EXPECT_EQ(q.code, 1);
  EXPECT_NE(from_cp866(q.out).find(c.last_text + kHandler), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CmdLineWaitsForALine,
    ::testing::Values(WaitCase{"Usage", {"at90s1200", "fw.bin"},
                               " Чтение памяти данных: pelk.exe at90s1200 dats.bin p rd64\r\n"},
                      WaitCase{"UnknownChip", {"at90s120", "fw.bin", "p", "e"},
                               "Кристалл: at90s120 *** Ошибка! ***  Такой тип не поддерживается\r\n"}),
    [](const ::testing::TestParamInfo<WaitCase>& i) { return std::string(i.param.test); });

// ---- Raw bytes ----

TEST(CmdLineCp866, ChipLineBytes) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"AT90S1200", "fw.bin", "p", "x"});
  // "Кристалл: at90s1200" and "   Параллельный режим" with CR LF, in CP866.
  const std::string line =
      "\x8A\xE0\xA8\xE1\xE2\xA0\xAB\xAB: at90s1200   \x8F\xA0\xE0\xA0\xAB\xAB\xA5\xAB\xEC\xAD\xEB\xA9 "
      "\xE0\xA5\xA6\xA8\xAC\r\n";
  EXPECT_NE(r.raw.find(line), std::string::npos);
  // The configuration line begins the output and is plain ASCII.
  EXPECT_EQ(r.raw.rfind(sb.path("PELK.INI") + " --->  lpt2  spi_delay=0    version 1.6e\r\n", 0), 0u);
}

// ---- Totals ----

// The totals after the power-down: no errors, or two BELs and the count with code 10;
// the handler does not run on either.
TEST(CmdLineTotals, NoErrorsOrTheCountWithTwoBells) {
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", std::string(16, '\x00'));
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "ewp16cp16"});
  EXPECT_EQ(r.code, 0);
  const std::string ok = "Ошибок не зарегистрировано.\r\n";
  ASSERT_GE(r.out.size(), ok.size());
  EXPECT_EQ(r.out.substr(r.out.size() - ok.size()), ok);
  EXPECT_EQ(r.out.find(kHandler), std::string::npos);

  // A verify against an image the chip does not hold: 16 mismatches.
  sb.write("fw.bin", std::string(16, '\x11'));
  r = sb.run({"at90s2313", "fw.bin", "b", "cp16"});
  EXPECT_EQ(r.code, 10);
  const std::string total = "\a\aВсего 16 ошибок\r\n";
  ASSERT_GE(r.out.size(), total.size());
  EXPECT_EQ(r.out.substr(r.out.size() - total.size()), total);
  EXPECT_EQ(r.out.find(kHandler), std::string::npos);
  EXPECT_EQ(std::count(r.raw.begin(), r.raw.end(), '\a'), 2);
  // The adapter is powered down before the totals.
  EXPECT_EQ(testing_support::replay_trace(r.trace).outputs().cmd, 0x40);
}

}  // namespace
