// SPDX-License-Identifier: GPL-2.0-or-later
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
#include "platform/lang.h"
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
  bool keep_as_is = false;  // the file exactly as given, without a SPIDELAY line added
};

void PrintTo(const LintCase& c, std::ostream* os) { *os << c.name; }

class ConfigLint : public ::testing::TestWithParam<LintCase> {};

// cfgread on its own: what it writes on standard error, and the settings it leaves.
TEST_P(ConfigLint, OneLinePerFindingWithFileAndLine) {
  const LintCase& c = GetParam();
  ::unsetenv("PELK_INI");
  ::unsetenv("PELK_CHARSET");
  ::unsetenv("PELK_LANG");
  lang_set_english(false);
  Sandbox sb;
  // A file without its SPIDELAY line gets one at its end: that line's own finding is
  // the missing-key cases' business.
  std::string ini = c.ini;
  if (ini.find("SPIDELAY") == std::string::npos && !c.keep_as_is)
    ini += ini.empty() || ini.back() == '\n' ? "SPIDELAY=0\n" : "\nSPIDELAY=0\n";
  sb.ini(ini);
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
  lang_set_english(false);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigLint,
    ::testing::Values(
        LintCase{"Template",
                 "# *** Конфигурационный файл для программатроа PELK ***\n# LPT_PORT=1\nLPT_PORT=2\n# LPT_PORT=3\n"
                 "SPIDELAY=0\n",
                 ""},
        // A key the file lacks altogether, and what the run takes instead.
        LintCase{"MissingDelayLine", "LPT_PORT=2\n", "pelk: F: нет строки SPIDELAY=: задержка 0\n", -1, false, 0, true},
        LintCase{"MissingPortLine", "# LPT_PORT=2\nSPIDELAY=3\n",
                 "pelk: F: нет строки LPT_PORT=: порт не задан (LPT_PORT=1, 2 или 3)\n", -1, false, 3, true},
        LintCase{"BlanksAroundTheOptionalKeysAreTaken", "LPT_PORT=2\nSIGCHECK = 1\nfast=\t1   # quicker\n",
                 "pelk: действующие настройки: SIGCHECK=1, FAST=1\n", 1, true},
        LintCase{"ValueNotTakenLeavesTheSetting", "LPT_PORT=2\nSIGCHECK=1\nSIGCHECK=yes\n",
                 "pelk: действующие настройки: SIGCHECK=1\n"
                 "pelk: F:3: SIGCHECK=yes: допустимо 0 или 1, игнорируется\n",
                 1},
        LintCase{"UnknownKeyWithTheNearestOne", "LPT_PORT=2\nSIGCHEK=1\nCOLOUR=red\n",
                 "pelk: F:2: неизвестный ключ SIGCHEK, игнорируется; может быть, имелся в виду SIGCHECK?\n"
                 "pelk: F:3: неизвестный ключ COLOUR, игнорируется\n"},
        LintCase{"DuplicateKeySaysWhichLineWins", "LPT_PORT=1\nLPT_PORT=2\nSPIDELAY=3\nFAST=1\nFAST=0\n",
                 "pelk: действующие настройки: FAST=0\n"
                 "pelk: F:2: LPT_PORT задан также в строке 1: действует эта строка (2)\n"
                 "pelk: F:5: FAST задан также в строке 4: действует эта строка (5)\n",
                 -1, false, 3},
        LintCase{"TwiceInOneLineTheFirstCounts", "LPT_PORT=1 LPT_PORT=3\n",
                 "pelk: F:1: LPT_PORT задан в этой строке дважды: действует первый\n"},
        LintCase{"SpiDelayOutOfRange", "LPT_PORT=2\nSPIDELAY=70000\n",
                 "pelk: F:2: SPIDELAY=70000 больше 65535: задержка 4464, младшие 16 бит значения\n", -1, false, 4464},
        LintCase{"SpiDelayNotANumber", "LPT_PORT=2\nSPIDELAY=x\nSPIDELAY=5ms\n",
                 "pelk: F:2: SPIDELAY=x: не число, задержка 0\n"
                 "pelk: F:3: SPIDELAY=5ms: прочитано только 5\n"
                 "pelk: F:3: SPIDELAY задан также в строке 2: действует эта строка (3)\n",
                 -1, false, 5},
        LintCase{"BlanksAroundThePortAndDelayAreNotRead", "LPT_PORT=2\nSPIDELAY = 5\n",
                 "pelk: F: нет строки SPIDELAY=: задержка 0\n"
                 "pelk: F:2: пробелы вокруг \"=\": SPIDELAY из этой строки не читается; пишите SPIDELAY=5\n"},
        LintCase{"IndentedHashIsNoComment", "LPT_PORT=2\n  # LPT_PORT=3\n",
                 "pelk: F:2: LPT_PORT= читается, хотя перед ним стоит \"#\": комментарий начинается только с \"#\" в "
                 "первой колонке\n"
                 "pelk: F:2: LPT_PORT задан также в строке 1: действует эта строка (2)\n"},
        LintCase{"PortKeyAtTheEndOfAnotherWord", "XLPT_PORT=3\n", "pelk: F:1: неизвестный ключ XLPT_PORT: всё же прочитан как LPT_PORT=\n"},
        LintCase{"OptionalKeyInARemarkIsNotRead", "LPT_PORT=2   # FAST=1 is quicker\n", ""},
        LintCase{"PortOnlyItsFirstCharacter", "LPT_PORT=12\n",
                 "pelk: F:1: LPT_PORT=12: учитывается только первый символ, порт 1\n"},
        // The run ends at the wrong port; the finding still names the line.
        LintCase{"WrongPort", "SPIDELAY=0\nLPT_PORT=4\n", "pelk: F:2: LPT_PORT=4: номер порта - 1, 2 или 3\n"},
        LintCase{"NotASettingAtAll", "LPT_PORT=2\nSIGCHECK 1\n\n   \n",
                 "pelk: F:2: строка не вида KEY=VALUE, игнорируется: SIGCHECK 1\n"},
        LintCase{"KeysOfTheOtherFeatures", "LPT_PORT=2\nPARTS=/opt/avrdude.conf\nPREFLIGHT=1\nUNSAFE_FUSES=0\nRAWTEXT=1\n",
                 "pelk: действующие настройки: PARTS=/opt/avrdude.conf, PREFLIGHT=1, UNSAFE_FUSES=0, RAWTEXT=1\n"},
        LintCase{"FlagsTakeZeroOrOne", "LPT_PORT=2\nPREFLIGHT=2\nRAWTEXT=\nPARTS=\n",
                 "pelk: F:2: PREFLIGHT=2: допустимо 0 или 1, игнорируется\n"
                 "pelk: F:3: RAWTEXT=: допустимо 0 или 1, игнорируется\n"
                 "pelk: F:4: PARTS= не называет файл, игнорируется\n"},
        LintCase{"ParportAndCharset", "LPT_PORT=2\nPARPORT = /dev/parport1\nCHARSET=NOSUCH-CODE\n",
                 "pelk: действующие настройки: PARPORT=/dev/parport1\n"
                 "pelk: F:3: CHARSET=NOSUCH-CODE: такой кодировки iconv не знает, игнорируется (например, UTF-8, CP866, "
                 "KOI8-R; список выдаёт iconv -l)\n"},
        // The file's LANG= decides the language before any line about the file is
        // written, the lines before it included; the one the reader takes (the last
        // one with a value it takes) decides.
        LintCase{"LangEnMakesEveryLineEnglish", "LPT_PORT=2\nSIGCHEK=1\nLANG=en\nFAST=2\n",
                 "pelk: settings in force: LANG=en\n"
                 "pelk: F:2: unknown key SIGCHEK, ignored; did you mean SIGCHECK?\n"
                 "pelk: F:4: FAST=2: takes 0 or 1, ignored\n"},
        LintCase{"LangValueNotTakenLeavesItEnglish", "LANG=en\nLPT_PORT=2\nLANG=de\n",
                 "pelk: settings in force: LANG=en\n"
                 "pelk: F:3: LANG=de: takes en or ru, ignored\n"},
        LintCase{"LastLangWinsRussian", "COLOUR=red\nLANG=en\nLPT_PORT=2\nLANG=ru\n",
                 "pelk: действующие настройки: LANG=ru\n"
                 "pelk: F:1: неизвестный ключ COLOUR, игнорируется\n"
                 "pelk: F:4: LANG задан также в строке 2: действует эта строка (4)\n"}),
    [](const ::testing::TestParamInfo<LintCase>& i) { return std::string(i.param.name); });

// CHARSET= sets the console's encoding as PELK_CHARSET does; PELK_CHARSET, where set, wins.
TEST(ConfigCharset, TakesTheConsoleEncodingUnlessTheVariableNamesOne) {
  ::unsetenv("PELK_CHARSET");
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nCHARSET=UTF-8\n");
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_NE(r.raw.find("Кристалл: at90s2313"), std::string::npos) << r.raw;  // UTF-8 bytes as they are
  EXPECT_EQ(r.err.rfind("pelk: действующие настройки: CHARSET=UTF-8\n", 0), 0u) << r.err;

  ::setenv("PELK_CHARSET", "CP866", 1);
  con_set_charset("CP866");
  r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  ::unsetenv("PELK_CHARSET");
  EXPECT_EQ(r.raw.find("Кристалл"), std::string::npos);
  EXPECT_NE(from_cp866(r.raw).find("Кристалл: at90s2313"), std::string::npos);
  EXPECT_EQ(r.err, "pelk: " + sb.path("PELK.INI") + ":3: CHARSET=UTF-8: задана переменная PELK_CHARSET=CP866, действует она\n");
  con_set_charset("");
}

// A PELK_LANG that names no language is noted once, in the run's language: the one the
// file's LANG= sets, else Russian; also where no file is read (--help) or one is written.
TEST(ConfigLang, NoteOnAPelkLangThatNamesNoneInTheRunsLanguage) {
  ::setenv("PELK_LANG", "english", 1);
  const std::string ru_note = "pelk: PELK_LANG=english не называет язык (en или ru): тексты остаются русскими\n";
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHEK=1\nLANG=en\n");
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err,
            "pelk: PELK_LANG=english names no language (en or ru): LANG=en of the configuration file is in force\n"
            "pelk: settings in force: LANG=en\n"
            "pelk: " + sb.path("PELK.INI") + ":3: unknown key SIGCHEK, ignored; did you mean SIGCHECK?\n");
  EXPECT_NE(r.out.find("Chip: at90s2313"), std::string::npos) << r.out;

  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHEK=1\n");
  r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, ru_note + "pelk: " + sb.path("PELK.INI") +
                       ":3: неизвестный ключ SIGCHEK, игнорируется; может быть, имелся в виду SIGCHECK?\n");

  Sandbox none;  // no PELK.INI: the template is written
  r = none.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, ru_note);
  EXPECT_TRUE(none.exists("PELK.INI"));
  r = none.run({"--help"});
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.err, ru_note);
  ::unsetenv("PELK_LANG");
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
    "at89c52, at89c55, at89s8252, at89s52, at89s53, at89s51";
const std::string kAvrModes =
    "P (параллельный), B (параллельный, без запроса), S (последовательный), D (последовательный, питание остаётся "
    "включённым)";

class CmdLineHints : public ::testing::TestWithParam<HintCase> {};

// Standard error without the part database's line on a name it holds (where the
// machine has /etc/avrdude.conf).
std::string without_part_database(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    const size_t end = err.find('\n', pos);
    const std::string line = err.substr(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
    // What /etc/avrdude.conf, where installed, says of the name.
    if (line.find(" описана в ") == std::string::npos && line.find(" встроенной микросхемы ") == std::string::npos)
      out += line;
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
        HintCase{"MakersName", {"atmega103", "x", "p", "e"}, "pelk: нет микросхемы atmega103; может быть, имелась в виду mega103? Известные микросхемы: CHIPS\n"},
        HintCase{"ShortPartName", {"m103", "x", "p", "e"}, "pelk: нет микросхемы m103; может быть, имелась в виду mega103? Известные микросхемы: CHIPS\n"},
        HintCase{"Typo", {"AT90S2323", "x", "p", "e"}, "pelk: нет микросхемы at90s2323; может быть, имелась в виду at90s2313? Известные микросхемы: CHIPS\n"},
        HintCase{"WithoutAt", {"89c51", "x", "p", "e"}, "pelk: нет микросхемы 89c51; может быть, имелась в виду at89c51? Известные микросхемы: CHIPS\n"},
        HintCase{"NothingNear", {"z80", "x", "p", "e"}, "pelk: нет микросхемы z80; известные микросхемы: CHIPS\n"},
        HintCase{"ShortTypoLandsNowhere", {"m10", "x", "p", "e"}, "pelk: нет микросхемы m10; известные микросхемы: CHIPS\n"},
        HintCase{"NoSuchMode", {"at90s1200", "x", "pp", "e"},
                 "pelk: at90s1200 работает в режимах P (параллельный), B (параллельный, без запроса), S "
                 "(последовательный), D (последовательный, питание остаётся включённым); режима \"pp\" среди них нет\n"},
        HintCase{"SerialOnAParallelOnlyChip", {"AT89C2051", "x", "s", "e"},
                 "pelk: at89c2051 работает в режимах P (параллельный), B (параллельный, без запроса); режима \"s\" "
                 "среди них нет\n"},
        HintCase{"VppModeOnAnAvr", {"mega603", "x", "H", "e"},
                 "pelk: mega603 работает в режимах P (параллельный), B (параллельный, без запроса), S "
                 "(последовательный), D (последовательный, питание остаётся включённым); режима \"H\" среди них нет\n"},
        HintCase{"SerialOnAt89c51", {"at89c51", "x", "d", "e"},
                 "pelk: at89c51 работает в режимах P (параллельный), B (параллельный, без запроса), L (параллельный, "
                 "Vpp 5 В), H (параллельный, Vpp 12 В); режима \"d\" среди них нет\n"},
        // One argument that looks like an option: the usage text as ever, and a pointer.
        HintCase{"ShortOption", {"-h"},
                 "pelk: ключа -h нет; ключи: -p -c -P -U -C -e -D -V -F -n -v -q -B -i\n"}),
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
            "            at89s8252, at89s52, at89s53, at89s51; AVR из базы микросхем (PARTS= в PELK.INI,\r\n"
            "            например /etc/avrdude.conf) - по id или desc: m328p, ATmega328P, t85\r\n"
            "  ФАЙЛ      образ: двоичный, Intel HEX, S-записи или ELF\r\n"
            "  РЕЖИМ     P-параллельный, B-паралл. без запроса, S-последовательный,\r\n"
            "            D-последов. без выключения питания, L и H (AT89C51-55) - Vpp 5 и 12 В;\r\n"
            "            микросхемы из базы - только S и D\r\n"
            "  ОПЕРАЦИИ  E-стирание, T-проверка на чистоту,\r\n"
            "            WPnnn, WDnnn-запись, CPnnn, CDnnn-сравнение, RPnnn, RDnnn-чтение\r\n"
            "            nnn байт памяти программ|данных,\r\n"
            "            L0..4-защита (L0 ничего не программирует), L?-считать защиту,\r\n"
            "            Fnnn-запись FUSE, F?-считать FUSE; у микросхем из базы FLnnn, FHnnn,\r\n"
            "            FEnnn, FL?, FH?, FE? - младший, старший и расширенный байты FUSE\r\n"
            "\r\n"
            "Ключи в записи, принятой для AVR (первый аргумент начинается с -):\r\n"
            "  -p КРИСТАЛЛ          кристалл: любое имя из перечисленных, m103, m328p, t85...\r\n"
            "  -c ЛИНИИ             hvpp (параллельный) или isp (последовательный)\r\n"
            "  -P ПОРТ              1..3 (как LPT_PORT=) или /dev/parportN (как PARPORT=)\r\n"
            "  -U ПАМЯТЬ:ОП:ФАЙЛ[:ФОРМАТ]  flash, eeprom, lfuse, hfuse, efuse, fuse, lock,\r\n"
            "                       signature; r, w, v; форматы a, i, s, r, e, m, h, d, b, o\r\n"
            "  -e -D -V -F -n -v -q стирание, без автостирания, без проверки, без проверки\r\n"
            "                       сигнатуры, без записи, подробнее, тише; -B N, -i N - SPIDELAY\r\n"
            "\r\n"
            "  --help     эта справка\r\n"
            "  --version  версия программы\r\n"
            "\r\n"
            "Конфигурация: PELK.INI (см. man pelk, раздел FILES)\r\n"
            "Подробно: man pelk\r\n"
            "\r\n"
            "Пример: pelk-sim at90s2313 test.bin p etwp256cp256l3\r\n"
            "         pelk-sim -p m328p -U flash:w:main.hex:i -U lfuse:w:0xE2:m\r\n");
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
  const std::string how = "; чтобы поставить в неё новую at90s2313, очистите её (rm -r " + dir +
                          ") или дайте запуску другую панельку: PELK_SIM_SOCKET=DIR\n";
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "pelk-sim: в панельке " + dir + " стоит at90s8515, а не at90s2313" + how);
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;

  // PELK_SIM_CHIP names only the chip of an empty socket.
  sb.sim.chip = "at90s2313";
  r = sb.run({"at90s8515", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "pelk-sim: в панельке " + dir + " стоит at90s8515, а не at90s2313 (PELK_SIM_CHIP задаёт микросхему "
                   "только пустой панельки)" + how);

  // The chip named: nothing to say; an unknown name is the program's to refuse.
  sb.sim.chip.clear();
  EXPECT_EQ(sb.run({"AT90S8515", "fw.bin", "b", "x"}).err, "");
  EXPECT_EQ(sb.run({"z80", "fw.bin", "b", "x"}, "\n").err, "pelk: нет микросхемы z80; известные микросхемы: " + kChips + "\n");

  // Emptied, it takes the chip named.
  std::filesystem::remove_all(dir);
  r = sb.run({"at90s2313", "fw.bin", "b", "x"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(sb.read("socket/chip.ini").find("type=at90s2313"), 0u) << sb.read("socket/chip.ini");
}

}  // namespace
