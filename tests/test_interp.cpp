// SPDX-License-Identifier: GPL-2.0-or-later
// The command language, as whole runs through the harness. The checking pass
// of every command and every message it prints; the early returns; long sequences
// (longer than 255 characters); the execution pass's own progress line of every command, which
// for now is followed by the chip operation's internal error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/chip_run.h"
#include "support/run.h"

using chip_run::accepted_head;
using chip_run::kExecution;
using chip_run::kHandler;
using chip_run::kPrompt;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// ---- Expected texts, written out in full ----

const std::string Z(1, '\0');  // the terminating NUL, printed as a byte 0

std::string lines(const std::vector<std::string>& ls) {
  std::string s;
  for (const std::string& l : ls) s += l + "\r\n";
  return s;
}

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string repeat(const std::string& s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}


// The trace of a run that stops at the usage text: the start reset and the handler's
// reset, nothing else. A checking pass that fails must leave the same trace.
std::vector<std::string> usage_trace(const std::string& chip, const std::string& mode) {
  Sandbox ref;
  ref.ini();
  return ref.run({chip, "fw.bin", mode}, "\n").trace;
}

// ---- Checking pass: errors and early returns ----

struct CheckError {
  const char* test;
  const char* chip;
  std::string ops;                 // as typed
  std::vector<std::string> check;  // the checking pass's console lines, the last is the error
};

void PrintTo(const CheckError& c, std::ostream* os) { *os << c.test; }

class CheckingPassError : public ::testing::TestWithParam<CheckError> {};

// Exit code 1; the transcript ends with the error line(s) and the handler (no prompt, no
// "исполнение:"); the port saw nothing but the two resets.
TEST_P(CheckingPassError, EndsTheRunBeforeTheChipIsPowered) {
  const CheckError& c = GetParam();
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({c.chip, "fw.bin", "p", c.ops}, "k");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, accepted_head(sb, c.chip, false, lower(c.ops)) + lines(c.check) + kHandler);
  EXPECT_EQ(r.trace, usage_trace(c.chip, "p"));
}

const char* const kMismatch = " - Ошибка в комадной последовательности. Символ #";

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckingPassError,
    ::testing::Values(
        // Unknown command letters: the letter twice, then its index.
        CheckError{"x", "at90s1200", "x", {"---> xx" + std::string(kMismatch) + "0"}},
        CheckError{"UpperX", "at90s1200", "X", {"---> xx" + std::string(kMismatch) + "0"}},
        CheckError{"EmptySequence", "at90s1200", "", {"---> " + Z + Z + kMismatch + "0"}},
        CheckError{"AfterErase", "at90s1200", "ex", {"---> e  - стирание", "---> xx" + std::string(kMismatch) + "1"}},
        CheckError{"DigitAsCommand", "at90s1200", "e7", {"---> e  - стирание", "---> 77" + std::string(kMismatch) + "1"}},
        CheckError{"QuestionAsCommand", "at90s1200", "t?",
                   {"---> t  - проверка памяти программ на чистоту : 1024", "---> ??" + std::string(kMismatch) + "1"}},
        CheckError{"SpaceAsCommand", "at90s1200", "e e",
                   {"---> e  - стирание", "---> " + std::string("  ") + kMismatch + "1"}},
        CheckError{"SelectorAsCommand", "at90s1200", "p", {"---> pp" + std::string(kMismatch) + "0"}},
        CheckError{"AfterWholeUsageExample", "at90s1200", "etwp256cp256l3x",
                   {"---> e  - стирание", "---> t  - проверка памяти программ на чистоту : 1024",
                    "---> wp - запись памяти программ: 256", "---> cp - сравнение прамяти программ",
                    "---> l3 - запись или чтение защиты", "---> xx" + std::string(kMismatch) + "14"}},
        // The eighth digit is the next command letter.
        CheckError{"FuseEighthDigit", "at90s1200", "f12345678",
                   {"---> f1234567 - запись FUSE=135", "---> 88" + std::string(kMismatch) + "8"}},
        CheckError{"WriteEighthDigit", "at90s1200", "wp00010248",
                   {"---> wp - запись памяти программ: 1024", "---> 88" + std::string(kMismatch) + "9"}},
        CheckError{"CompareEighthDigit", "at90s8515", "cd00005120",
                   {"---> cd - сравнение памяти данных : 512", "---> 00" + std::string(kMismatch) + "9"}},
        // w
        CheckError{"WAtEnd", "at90s1200", "w", {"---> w" + Z + " - Ошибка в команде записи. Позиция # 1"}},
        CheckError{"WAtEndAfterErase", "at90s1200", "ew",
                   {"---> e  - стирание", "---> w" + Z + " - Ошибка в команде записи. Позиция # 2"}},
        CheckError{"WBadSelector", "at90s1200", "wx", {"---> wx - Ошибка в команде записи. Позиция # 1"}},
        CheckError{"WDigitSelector", "at90s1200", "w256", {"---> w2 - Ошибка в команде записи. Позиция # 1"}},
        CheckError{"WpNoNumberAtEnd", "at90s1200", "wp", {"---> wОшибочно задана длина записываемого блока"}},
        CheckError{"WpNoNumberLetter", "at90s1200", "wpe", {"---> wОшибочно задана длина записываемого блока"}},
        CheckError{"WpNoNumberSign", "at90s1200", "wp-1", {"---> wОшибочно задана длина записываемого блока"}},
        CheckError{"WdNoNumber", "at90s1200", "wd", {"---> wОшибочно задана длина записываемого блока данных"}},
        CheckError{"WdNoNumberLetter", "at90s1200", "wdp1", {"---> wОшибочно задана длина записываемого блока данных"}},
        CheckError{"WpTooLong", "at90s1200", "wp1025",
                   {"---> wp - запись памяти программ: 1025", "Этот кристалл имеет память программ меньшего размера"}},
        CheckError{"WpTooLongUpper", "at90s1200", "WP1025",
                   {"---> wp - запись памяти программ: 1025", "Этот кристалл имеет память программ меньшего размера"}},
        CheckError{"WpSevenNines", "mega103", "wp9999999",
                   {"---> wp - запись памяти программ: 9999999", "Этот кристалл имеет память программ меньшего размера"}},
        CheckError{"WdTooLong", "at90s1200", "wd65",
                   {"---> wd - запись памяти данных : 65", "Этот кристалл имеет память данных меньшего размера"}},
        CheckError{"WdNoDataMemory", "at89c2051", "wd1",
                   {"---> wd - запись памяти данных : 1", "Микросхема данного типа не имеет памяти данных"}},
        // c
        CheckError{"CAtEnd", "at90s1200", "c", {"---> c" + Z + " - Ошибка в команде сравнения с буфером. Позиция # 1"}},
        CheckError{"CBadSelector", "at90s1200", "ewp1cx",
                   {"---> e  - стирание", "---> wp - запись памяти программ: 1",
                    "---> cx - Ошибка в команде сравнения с буфером. Позиция # 5"}},
        CheckError{"CpNoNumber", "at90s1200", "cp", {"---> c Ошибочно задана длина блока"}},
        CheckError{"CpNoNumberLetter", "at90s1200", "cpd", {"---> c Ошибочно задана длина блока"}},
        CheckError{"CdNoNumber", "at90s1200", "cd", {"---> c Ошибочно задана длина блока данных"}},
        CheckError{"CpTooLong", "at90s1200", "cp1025",
                   {"---> cp - сравнение прамяти программ", "Ошибочно задан размер памяти программ"}},
        CheckError{"CdTooLong", "at90s1200", "cd65",
                   {"---> cd - сравнение памяти данных : 65", "Ошибочно задана длина блока данных"}},
        CheckError{"CdNoDataMemory", "at89c52", "cd1",
                   {"---> cd - сравнение памяти данных : 1", "Микросхема данного типа не имеет памяти данных"}},
        // r
        CheckError{"RAtEnd", "at90s1200", "r", {"---> r" + Z + "Ошибка в команде считывания. Символ #1"}},
        CheckError{"RBadSelector", "at90s1200", "trx",
                   {"---> t  - проверка памяти программ на чистоту : 1024",
                    "---> rxОшибка в команде считывания. Символ #2"}},
        CheckError{"RpNoNumber", "at90s1200", "rp", {"---> rОшибочно задана длинна записываемого блока"}},
        CheckError{"RdNoNumber", "at90s1200", "rd", {"---> rd - Ошибочно задан размер счтываемого блока"}},
        CheckError{"RdNoNumberLetter", "at90s1200", "rdx", {"---> rd - Ошибочно задан размер счтываемого блока"}},
        CheckError{"RpTooLong", "at90s1200", "rp1025",
                   {"---> rp - считывание памяти программ : 1025", "Ошибочно задан размер памяти программ"}},
        CheckError{"RdTooLong", "at90s1200", "rd65",
                   {"---> rd - считывание памяти данных : 65", "Ошибочно задан размер области данных"}},
        CheckError{"RdNoDataMemoryAt89s52", "at89s52", "rd1",
                   {"---> rd - считывание памяти данных : 1", "Микросхема данного типа не имеет памяти данных"}},
        // l
        CheckError{"LAtEnd", "at90s1200", "l", {"---> l" + Z + " - ошибка в параметре после L"}},
        CheckError{"LLetter", "at90s1200", "lx", {"---> lx - ошибка в параметре после L"}},
        CheckError{"LSign", "at89s8252", "l-", {"---> l- - ошибка в параметре после L"}},
        CheckError{"LLevelTooHighAvr", "at90s1200", "l4",
                   {"---> l4 - Этот уровень защиты данным кристаллом не поддерживается"}},
        CheckError{"LLevelTooHigh2051", "at89c2051", "l4",
                   {"---> l4 - Этот уровень защиты данным кристаллом не поддерживается"}},
        CheckError{"LLevelTooHigh51", "at89c51", "l5",
                   {"---> l5 - Этот уровень защиты данным кристаллом не поддерживается"}},
        CheckError{"LLevelNine", "at89s8252", "l9",
                   {"---> l9 - Этот уровень защиты данным кристаллом не поддерживается"}},
        // Early return: lock read on an AT89C part (the main flow then ends the run).
        CheckError{"LockRead1051", "at89c1051", "l?", {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        CheckError{"LockRead2051", "at89c2051", "l?", {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        CheckError{"LockRead4051", "at89c4051", "l?", {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        CheckError{"LockRead51", "at89c51", "l?", {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        CheckError{"LockRead52", "at89c52", "L?", {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        CheckError{"LockRead55", "at89c55", "l?e",
                   {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        CheckError{"LockReadAfterErase", "at89c51", "el?",
                   {"---> e  - стирание", "---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        // Early return: fuse command on a chip without fuse bits (the rest is not read).
        CheckError{"FuseRead2051", "at89c2051", "f?", {"---> f  - В этом кристалле нет крнфигурационных бит"}},
        CheckError{"FuseWrite51", "at89c51", "f300", {"---> f  - В этом кристалле нет крнфигурационных бит"}},
        CheckError{"FuseBare1051", "at89c1051", "f", {"---> f  - В этом кристалле нет крнфигурационных бит"}},
        CheckError{"FuseGarbage55", "at89c55", "fx", {"---> f  - В этом кристалле нет крнфигурационных бит"}},
        CheckError{"FuseAfterErase4051", "at89c4051", "ef?",
                   {"---> e  - стирание", "---> f  - В этом кристалле нет крнфигурационных бит"}},
        CheckError{"FuseUpper52", "at89c52", "F12", {"---> f  - В этом кристалле нет крнфигурационных бит"}},
        // f on a chip with fuse bits
        CheckError{"FAtEnd", "at90s1200", "f", {"---> f" + Z + " - Ошибочно задан параметр f"}},
        CheckError{"FLetter", "at90s1200", "fx", {"---> fx - Ошибочно задан параметр f"}},
        CheckError{"FSign", "at89s8252", "f-1", {"---> f- - Ошибочно задан параметр f"}}),
    [](const ::testing::TestParamInfo<CheckError>& i) { return std::string(i.param.test); });

// ---- Checking pass: sequences that pass ----

struct CheckPass {
  const char* test;
  const char* chip;
  const char* mode;
  std::string ops;
  std::vector<std::string> check;
};

void PrintTo(const CheckPass& c, std::ostream* os) { *os << c.test; }

class CheckingPassOk : public ::testing::TestWithParam<CheckPass> {};

// The checking pass prints its lines and the run goes on to the prompt and "исполнение:".
TEST_P(CheckingPassOk, GoesOnToTheExecutionPass) {
  const CheckPass& c = GetParam();
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "absent";  // only the checking pass matters: no chip keeps the rest short
  const bool image = chip_run::takes_image(c.ops);
  if (image) sb.write("fw.bin", "");
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, c.ops}, "k");
  const bool serial = std::string("sSdD").find(c.mode[0]) != std::string::npos;
  const bool prompt = std::string("bBdD").find(c.mode[0]) == std::string::npos;
  const std::string expected =
      accepted_head(sb, c.chip, serial, lower(c.ops), image) + lines(c.check) + (prompt ? kPrompt : "") + kExecution;
  EXPECT_EQ(r.out.substr(0, expected.size()), expected) << r.out;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckingPassOk,
    ::testing::Values(
        CheckPass{"UsageExample", "at90s1200", "p", "etwp256cp256l3",
                  {"---> e  - стирание", "---> t  - проверка памяти программ на чистоту : 1024",
                   "---> wp - запись памяти программ: 256", "---> cp - сравнение прамяти программ",
                   "---> l3 - запись или чтение защиты"}},
        CheckPass{"UsageExampleUpper", "at90s1200", "P", "ETWP256CP256L3",
                  {"---> e  - стирание", "---> t  - проверка памяти программ на чистоту : 1024",
                   "---> wp - запись памяти программ: 256", "---> cp - сравнение прамяти программ",
                   "---> l3 - запись или чтение защиты"}},
        CheckPass{"ReadExamples", "at90s1200", "b", "rp1024rd64",
                  {"---> rp - считывание памяти программ : 1024", "---> rd - считывание памяти данных : 64"}},
        CheckPass{"BoundsAt90s1200", "at90s1200", "p", "wp1024wd64cp1024cd64",
                  {"---> wp - запись памяти программ: 1024", "---> wd - запись памяти данных : 64",
                   "---> cp - сравнение прамяти программ", "---> cd - сравнение памяти данных : 64"}},
        CheckPass{"BoundsMega103", "mega103", "s", "wp131072rp131072cp131072wd4096cd4096rd4096",
                  {"---> wp - запись памяти программ: 131072", "---> rp - считывание памяти программ : 131072",
                   "---> cp - сравнение прамяти программ", "---> wd - запись памяти данных : 4096",
                   "---> cd - сравнение памяти данных : 4096", "---> rd - считывание памяти данных : 4096"}},
        CheckPass{"ZeroLengths", "at89c2051", "p", "wp0wd0cp0cd0rp0rd0",
                  {"---> wp - запись памяти программ: 0", "---> wd - запись памяти данных : 0",
                   "---> cp - сравнение прамяти программ", "---> cd - сравнение памяти данных : 0",
                   "---> rp - считывание памяти программ : 0", "---> rd - считывание памяти данных : 0"}},
        CheckPass{"LeadingZeros", "at90s1200", "p", "wp0001024rd0000064",
                  {"---> wp - запись памяти программ: 1024", "---> rd - считывание памяти данных : 64"}},
        CheckPass{"Fuse300", "at90s1200", "p", "f300", {"---> f300 - запись FUSE=44"}},
        CheckPass{"Fuse255", "at90s2313", "p", "f255", {"---> f255 - запись FUSE=255"}},
        CheckPass{"Fuse256", "at89s8252", "p", "f256", {"---> f256 - запись FUSE=0"}},
        CheckPass{"FuseLeadingZeros", "at90s1200", "p", "f0000300", {"---> f300 - запись FUSE=44"}},
        CheckPass{"FuseSevenNines", "mega603", "p", "f9999999", {"---> f9999999 - запись FUSE=127"}},
        CheckPass{"FuseRead", "at90s4414", "p", "f?", {"---> f? - чтение FUSE"}},
        CheckPass{"FuseThenMore", "at89s53", "b", "f12e", {"---> f12 - запись FUSE=12", "---> e  - стирание"}},
        CheckPass{"LockLevelsAvr", "at90s8515", "p", "l0l1l2l3l?",
                  {"---> l0 - запись или чтение защиты", "---> l1 - запись или чтение защиты",
                   "---> l2 - запись или чтение защиты", "---> l3 - запись или чтение защиты",
                   "---> l? - запись или чтение защиты"}},
        CheckPass{"LockLevels51", "at89c51", "p", "l0l4", {"---> l0 - запись или чтение защиты", "---> l4 - запись или чтение защиты"}},
        CheckPass{"LockLevel3On1051", "at89c1051", "p", "l3", {"---> l3 - запись или чтение защиты"}},
        CheckPass{"LockReadAt89s8252", "at89s8252", "p", "l?l4", {"---> l? - запись или чтение защиты", "---> l4 - запись или чтение защиты"}},
        // The checking pass does not consider the mode.
        CheckPass{"SerialModeFuseAndLockRead", "at90s1200", "s", "f?l?", {"---> f? - чтение FUSE", "---> l? - запись или чтение защиты"}},
        CheckPass{"ModeDFuseWrite", "at89s8252", "d", "f1", {"---> f1 - запись FUSE=1"}},
        CheckPass{"ModeHLock", "at89c55", "h", "l4t", {"---> l4 - запись или чтение защиты", "---> t  - проверка памяти программ на чистоту : 20480"}}),
    [](const ::testing::TestParamInfo<CheckPass>& i) { return std::string(i.param.test); });

// l0 passes the checking pass on every chip.
TEST(CheckingPassRows, LockLevelZeroOnEveryChip) {
  for (const char* chip : {"mega103", "mega603", "at90s1200", "at90s2313", "at90s4414", "at90s8515", "at89c1051",
                           "at89c2051", "at89c4051", "at89c51", "at89c52", "at89c55", "at89s8252", "at89s52",
                           "at89s53"}) {
    SCOPED_TRACE(chip);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({chip, "fw.bin", "b", "l0"});
    const std::string before = accepted_head(sb, chip, false, "l0") + "---> l0 - запись или чтение защиты\r\n" + kExecution;
    EXPECT_EQ(r.out.substr(0, before.size()), before);
    EXPECT_NE(r.out.find("---> l0 - программирование битов защиты. Lock=0\r\n", before.size()), std::string::npos)
        << r.out;
  }
}

// ---- The chip row's limits, chip by chip ----

struct Limits {
  const char* chip;
  int flash;
  int data;
  int maxlock;
  bool fuse;
  bool lock_readable;
};

void PrintTo(const Limits& c, std::ostream* os) { *os << c.chip; }

const Limits kLimits[] = {
    {"mega103", 131072, 4096, 3, true, true},  {"mega603", 65536, 2048, 3, true, true},
    {"at90s1200", 1024, 64, 3, true, true},    {"at90s2313", 2048, 128, 3, true, true},
    {"at90s4414", 4096, 256, 3, true, true},   {"at90s8515", 8192, 512, 3, true, true},
    {"at89c1051", 1024, 0, 3, false, false},   {"at89c2051", 2048, 0, 3, false, false},
    {"at89c4051", 4096, 0, 3, false, false},   {"at89c51", 4096, 0, 4, false, false},
    {"at89c52", 8192, 0, 4, false, false},     {"at89c55", 20480, 0, 4, false, false},
    {"at89s8252", 8192, 2048, 4, true, true},  {"at89s52", 8192, 0, 4, true, true},
    {"at89s53", 12288, 0, 4, true, true},
};

class InterpRowLimits : public ::testing::TestWithParam<Limits> {};

// Every length up to the row's size passes, one more is refused with the message that
// fits the row; lock levels up to chmaxlock pass, the next is refused; fuse and lock
// read as the row allows.
TEST_P(InterpRowLimits, SizesLockLevelsAndFuseAsTheChipTableSays) {
  const Limits& c = GetParam();
  const std::string f = std::to_string(c.flash), f1 = std::to_string(c.flash + 1);
  const std::string d = std::to_string(c.data), d1 = std::to_string(c.data + 1);
  const std::string lk = std::to_string(c.maxlock), lk1 = std::to_string(c.maxlock + 1);
  struct Run {
    std::string ops;
    std::vector<std::string> check;
    bool passes;
  };
  const std::string no_data = "Микросхема данного типа не имеет памяти данных";
  std::vector<Run> runs = {
      {"wp" + f + "cp" + f + "rp" + f + "wd" + d + "cd" + d + "rd" + d + "l" + lk + "t",
       {"---> wp - запись памяти программ: " + f, "---> cp - сравнение прамяти программ",
        "---> rp - считывание памяти программ : " + f, "---> wd - запись памяти данных : " + d,
        "---> cd - сравнение памяти данных : " + d, "---> rd - считывание памяти данных : " + d,
        "---> l" + lk + " - запись или чтение защиты", "---> t  - проверка памяти программ на чистоту : " + f},
       true},
      {"wp" + f1, {"---> wp - запись памяти программ: " + f1, "Этот кристалл имеет память программ меньшего размера"}, false},
      {"cp" + f1, {"---> cp - сравнение прамяти программ", "Ошибочно задан размер памяти программ"}, false},
      {"rp" + f1, {"---> rp - считывание памяти программ : " + f1, "Ошибочно задан размер памяти программ"}, false},
      {"wd" + d1,
       {"---> wd - запись памяти данных : " + d1, c.data == 0 ? no_data : "Этот кристалл имеет память данных меньшего размера"},
       false},
      {"cd" + d1, {"---> cd - сравнение памяти данных : " + d1, c.data == 0 ? no_data : "Ошибочно задана длина блока данных"},
       false},
      {"rd" + d1, {"---> rd - считывание памяти данных : " + d1, c.data == 0 ? no_data : "Ошибочно задан размер области данных"},
       false},
      {"l" + lk1, {"---> l" + lk1 + " - Этот уровень защиты данным кристаллом не поддерживается"}, false},
      {"l?", {c.lock_readable ? "---> l? - запись или чтение защиты" : "---> l? - Этот кристалл не позволяет считать сосояние защиты"},
       c.lock_readable},
      {"f?", {c.fuse ? "---> f? - чтение FUSE" : "---> f  - В этом кристалле нет крнфигурационных бит"}, c.fuse},
  };
  for (const Run& run : runs) {
    // A sequence that passes gets an "x" at its end, which the checking pass rejects at
    // its true position: the run ends there, before the chip is powered.
    const std::string ops = run.passes ? run.ops + "x" : run.ops;
    SCOPED_TRACE(ops);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({c.chip, "fw.bin", "p", ops});
    EXPECT_EQ(r.code, 1);
    std::vector<std::string> check = run.check;
    if (run.passes) check.push_back("---> xx" + std::string(kMismatch) + std::to_string(run.ops.size()));
    EXPECT_EQ(r.out, accepted_head(sb, c.chip, false, ops) + lines(check) + kHandler);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, InterpRowLimits, ::testing::ValuesIn(kLimits),
                         [](const ::testing::TestParamInfo<Limits>& i) { return std::string(i.param.chip); });

// ---- Sequences longer than 255 characters: interpreted whole ----

// A position that wraps at 256 never reaches the length of a longer sequence, so the
// run would loop, printing, until memory runs out. These runs go in a child process
// with an alarm: such a loop fails the test within seconds instead.
RunResult bounded_run(Sandbox& sb, const std::vector<std::string>& args, const std::string& input) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    RunResult r = sb.run(args, input);
    sb.write("bounded.out", r.out);
    std::fflush(nullptr);
    ::_exit(r.code & 0xFF);
  }
  RunResult r;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    ADD_FAILURE() << "fork/waitpid failed";
    return r;
  }
  if (!WIFEXITED(status)) {
    ADD_FAILURE() << "the run did not end (signal " << WTERMSIG(status) << "): a position that wraps?";
    return r;
  }
  r.code = WEXITSTATUS(status);
  r.out = sb.read("bounded.out");
  std::istringstream t(sb.read("trace.txt"));
  for (std::string line; std::getline(t, line);) r.trace.push_back(line);
  return r;
}

std::vector<std::string> erases(int n) { return std::vector<std::string>(static_cast<size_t>(n), "---> e  - стирание"); }

std::vector<std::string> plus(std::vector<std::string> v, const std::vector<std::string>& more) {
  v.insert(v.end(), more.begin(), more.end());
  return v;
}

struct LongError {
  const char* test;
  const char* chip;
  int erases;
  std::string tail;
  std::vector<std::string> tail_lines;
};

void PrintTo(const LongError& c, std::ostream* os) { *os << c.test; }

class InterpLongSequenceError : public ::testing::TestWithParam<LongError> {};

TEST_P(InterpLongSequenceError, ReportedWithItsTruePosition) {
  const LongError& c = GetParam();
  Sandbox sb;
  sb.ini();
  const std::string ops = repeat("e", c.erases) + c.tail;
  RunResult r = bounded_run(sb, {c.chip, "fw.bin", "p", ops}, "k");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out, accepted_head(sb, c.chip, false, lower(ops)) + lines(plus(erases(c.erases), c.tail_lines)) + kHandler);
  EXPECT_EQ(r.trace, usage_trace(c.chip, "p"));
}

INSTANTIATE_TEST_SUITE_P(
    LongSequences, InterpLongSequenceError,
    ::testing::Values(
        LongError{"At255", "at90s1200", 255, "x", {"---> xx" + std::string(kMismatch) + "255"}},
        LongError{"At256", "at90s1200", 256, "x", {"---> xx" + std::string(kMismatch) + "256"}},
        LongError{"At300", "at90s1200", 300, "x", {"---> xx" + std::string(kMismatch) + "300"}},
        LongError{"At300Upper", "at90s1200", 300, "X", {"---> xx" + std::string(kMismatch) + "300"}},
        LongError{"WAtEndPast300", "at90s1200", 300, "w", {"---> w" + Z + " - Ошибка в команде записи. Позиция # 301"}},
        LongError{"CBadSelectorAt511", "at90s1200", 510, "cq",
                  {"---> cq - Ошибка в команде сравнения с буфером. Позиция # 511"}},
        LongError{"RBadSelectorAt1001", "at90s1200", 1000, "r?", {"---> r?Ошибка в команде считывания. Символ #1001"}},
        LongError{"SizeErrorAfter300", "at90s1200", 300, "wp1025",
                  {"---> wp - запись памяти программ: 1025", "Этот кристалл имеет память программ меньшего размера"}},
        LongError{"EarlyReturnAfter300", "at89c51", 300, "l?",
                  {"---> l? - Этот кристалл не позволяет считать сосояние защиты"}},
        LongError{"FuseEarlyReturnAfter300", "at89c2051", 300, "f?",
                  {"---> f  - В этом кристалле нет крнфигурационных бит"}}),
    [](const ::testing::TestParamInfo<LongError>& i) { return std::string(i.param.test); });

// A long valid sequence passes the checking pass whole and the execution pass starts
// again at position 0.
size_t occurrences(const std::string& s, const std::string& what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

// Both passes take every command: the checking pass reports each, the execution pass
// runs each, and the run ends normally.
TEST(InterpLongSequence, ThreeHundredErasesRunWhole) {
  Sandbox sb;
  sb.ini();
  const std::string ops = repeat("e", 300);
  RunResult r = bounded_run(sb, {"at90s1200", "fw.bin", "p", ops}, "k");
  EXPECT_EQ(r.code, 0);
  const std::string before = accepted_head(sb, "at90s1200", false, ops) + lines(erases(300)) + kPrompt + kExecution;
  EXPECT_EQ(r.out.substr(0, before.size()), before);
  EXPECT_EQ(occurrences(r.out, "---> e  - выполняется стирание\r\n"), 300u);
  EXPECT_NE(r.out.find("Ошибок не зарегистрировано.\r\n"), std::string::npos);
}

TEST(InterpLongSequence, MixedCommandsOf420CharactersRunWhole) {
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", "\x12\x34");
  const std::string unit = "wP2cP2";  // 6 characters
  const std::string ops = repeat(unit, 70);
  std::vector<std::string> check;
  for (int i = 0; i < 70; ++i) {
    check.push_back("---> wp - запись памяти программ: 2");
    check.push_back("---> cp - сравнение прамяти программ");
  }
  RunResult r = bounded_run(sb, {"at90s1200", "fw.bin", "b", ops}, "");
  EXPECT_EQ(r.code, 0);
  const std::string loaded = "Чтение файла fw.bin len=2\r\nЗагружено 2 байт\r\n";
  std::string expect = accepted_head(sb, "at90s1200", false, lower(ops)) + lines(check) + kExecution;
  expect.replace(expect.find("Чтение файла"), expect.find("проверка") - expect.find("Чтение файла"), loaded);
  EXPECT_EQ(r.out.substr(0, expect.size()), expect);
  EXPECT_EQ(occurrences(r.out, "---> wp - записывается память программ : 2\r\n"), 70u);
  EXPECT_EQ(occurrences(r.out, "---> cp - cравнивается память программ с буфером : 2\r\n"), 70u);
}

TEST(InterpLongSequence, ExactlyTwoHundredFiftySixCharactersRunWhole) {
  Sandbox sb;
  sb.ini();
  const std::string ops = repeat("wp2cp2", 42) + "wp16";
  ASSERT_EQ(ops.size(), 256u);
  sb.write("fw.bin", "");
  RunResult r = bounded_run(sb, {"at90s2313", "fw.bin", "b", ops}, "");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(occurrences(r.out, "---> wp - записывается память программ : 16\r\n"), 1u);
  EXPECT_NE(r.out.find("Ошибок не зарегистрировано.\r\n"), std::string::npos);
}

// ---- Execution pass: each command's own progress line ----

struct ExecCase {
  const char* test;
  const char* chip;
  std::string ops;
  std::string check;  // the checking pass's line(s), with line ends
  std::string exec;   // the execution pass's own text before the operation's
  const char* proc;   // the chip operation it calls
};

void PrintTo(const ExecCase& c, std::ostream* os) { *os << c.test; }

class InterpExecutionPass : public ::testing::TestWithParam<ExecCase> {};

// The first command's line comes right after the power-up's identification.
TEST_P(InterpExecutionPass, ProgressLineOfTheFirstCommand) {
  const ExecCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  sb.trace = false;  // whole-memory runs: the transcript is what counts
  const bool image = chip_run::takes_image(c.ops);
  if (image) sb.write("fw.bin", "");
  RunResult r = sb.run({c.chip, "fw.bin", "p", c.ops}, "k");
  const std::string before = accepted_head(sb, c.chip, false, lower(c.ops), image) + c.check + kPrompt + kExecution;
  ASSERT_EQ(r.out.substr(0, before.size()), before);
  const size_t first = r.out.find("---> ", before.size());
  ASSERT_NE(first, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(first, c.exec.size()), c.exec);
  EXPECT_EQ(r.out.substr(before.size(), first - before.size()).find('\a'), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterpExecutionPass,
    ::testing::Values(
        ExecCase{"e", "at90s1200", "e", "---> e  - стирание\r\n", "---> e  - выполняется стирание\r\n", "ch_era"},
        ExecCase{"UsageExample", "at90s1200", "etwp256cp256l3",
                 "---> e  - стирание\r\n---> t  - проверка памяти программ на чистоту : 1024\r\n"
                 "---> wp - запись памяти программ: 256\r\n---> cp - сравнение прамяти программ\r\n"
                 "---> l3 - запись или чтение защиты\r\n",
                 "---> e  - выполняется стирание\r\n", "ch_era"},
        ExecCase{"t", "at90s1200", "t", "---> t  - проверка памяти программ на чистоту : 1024\r\n",
                 "---> t  - проверяется память программ : 1024\r\n", "ch_trp"},
        ExecCase{"tMega103", "mega103", "t", "---> t  - проверка памяти программ на чистоту : 131072\r\n",
                 "---> t  - проверяется память программ : 131072\r\n", "ch_trp"},
        ExecCase{"tAt89s53", "at89s53", "T", "---> t  - проверка памяти программ на чистоту : 12288\r\n",
                 "---> t  - проверяется память программ : 12288\r\n", "ch_trp"},
        ExecCase{"tAt89c55", "at89c55", "t", "---> t  - проверка памяти программ на чистоту : 20480\r\n",
                 "---> t  - проверяется память программ : 20480\r\n", "ch_trp"},
        ExecCase{"wp", "at90s1200", "wp256", "---> wp - запись памяти программ: 256\r\n",
                 "---> wp - записывается память программ : 256\r\n", "ch_wrp"},
        ExecCase{"wpUpper", "at89c2051", "WP2048", "---> wp - запись памяти программ: 2048\r\n",
                 "---> wp - записывается память программ : 2048\r\n", "ch_wrp"},
        ExecCase{"wd", "at90s1200", "wd64", "---> wd - запись памяти данных : 64\r\n",
                 "---> wd - производится запись памяти данных : 64\r\n", "ch_wrd"},
        ExecCase{"cp", "at90s1200", "cp256", "---> cp - сравнение прамяти программ\r\n",
                 "---> cp - cравнивается память программ с буфером : 256\r\n", "ch_trp"},
        ExecCase{"cd", "at90s1200", "cd64", "---> cd - сравнение памяти данных : 64\r\n",
                 "---> cd - сравнивается память данных с буфером : 64\r\n", "ch_trd"},
        ExecCase{"rp", "at90s1200", "rp1024", "---> rp - считывание памяти программ : 1024\r\n",
                 "---> rp - считывание памяти программ : 1024\r\n", "ch_trp"},
        ExecCase{"rd", "at90s1200", "rd64", "---> rd - считывание памяти данных : 64\r\n",
                 "---> rd - читается память данных : 64\r\n", "ch_trd"},
        ExecCase{"l3", "at90s1200", "l3", "---> l3 - запись или чтение защиты\r\n",
                 "---> l3 - программирование битов защиты. Lock=3\r\n", "ch_l"},
        ExecCase{"l4At89c51", "at89c51", "l4", "---> l4 - запись или чтение защиты\r\n",
                 "---> l4 - программирование битов защиты. Lock=4\r\n", "ch_l"},
        // l? and f?: the progress text has no line end; the operation's result follows it.
        ExecCase{"lRead", "at90s1200", "l?", "---> l? - запись или чтение защиты\r\n",
                 "---> l? - чтение битов защиты. Lock=", "ch_l"},
        ExecCase{"f12", "at90s1200", "f12", "---> f12 - запись FUSE=12\r\n",
                 "---> f1 - Программирование FUSE. Код=12\r\n", "ch_f"},
        ExecCase{"f300", "at90s1200", "f300", "---> f300 - запись FUSE=44\r\n",
                 "---> f3 - Программирование FUSE. Код=44\r\n", "ch_f"},
        ExecCase{"f0000300", "at89s8252", "f0000300", "---> f300 - запись FUSE=44\r\n",
                 "---> f0 - Программирование FUSE. Код=44\r\n", "ch_f"},
        ExecCase{"fRead", "at90s1200", "f?", "---> f? - чтение FUSE\r\n",
                 "---> f? - Чтение конфигурационных битов. Fuse=", "ch_f"}),
    [](const ::testing::TestParamInfo<ExecCase>& i) { return std::string(i.param.test); });

// ---- Raw bytes ----

TEST(InterpRaw, NulPrintedAsAByteZero) {
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s1200", "fw.bin", "p", "w"});
  EXPECT_EQ(r.code, 1);
  // "---> w", byte 0, " - " and "Ошибка" in CP866 (О=0x8E ш=0xE8 и=0xA8 б=0xA1 к=0xAA а=0xA0).
  const std::string bytes = std::string("\r\n---> w") + Z + " - \x8E\xE8\xA8\xA1\xAA\xA0 ";
  EXPECT_NE(r.raw.find(bytes), std::string::npos);
  EXPECT_NE(r.raw.find(std::string("# 1\r\n")), std::string::npos);
}

TEST(InterpRaw, LatinCInTheCompareProgressLine) {
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", "");
  RunResult r = sb.run({"at90s1200", "fw.bin", "b", "cp256"});
  // " - c" (Latin 0x63) then "равнивается" in CP866: р=0xE0 а=0xA0 в=0xA2 н=0xAD и=0xA8 ...
  EXPECT_NE(r.raw.find("---> cp - c\xE0\xA0\xA2\xAD\xA8\xA2\xA0\xA5\xE2\xE1\xEF "), std::string::npos) << r.out;
  // The data-memory line has the Cyrillic с (0xE1) in the same place.
  Sandbox sb2;
  sb2.ini();
  sb2.write("fw.bin", "");
  RunResult r2 = sb2.run({"at90s1200", "fw.bin", "b", "cd64"});
  EXPECT_NE(r2.raw.find("---> cd - \xE1\xE0\xA0\xA2\xAD\xA8\xA2\xA0\xA5\xE2\xE1\xEF "), std::string::npos) << r2.out;
}

TEST(InterpRaw, HandlerMessageAndBellAfterTheInternalError) {
  Sandbox sb;
  sb.ini();
  // A data-memory write of 0 bytes to a chip without data memory: the one way to
  // its internal error.
  RunResult r = sb.run({"at89c2051", "fw.bin", "b", "wd0"});
  EXPECT_EQ(r.code, 1);
  const std::string tail =
      "---> wd - производится запись памяти данных : 0\r\nВнутренняя ошибка в процедуре ch_wrd\r\n" + kHandler;
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  // One BEL, the very last byte, right after the handler's line end.
  EXPECT_EQ(std::count(r.raw.begin(), r.raw.end(), '\a'), 1);
  ASSERT_GE(r.raw.size(), 4u);
  EXPECT_EQ(r.raw.substr(r.raw.size() - 4), ".\r\n\a");
}

}  // namespace
