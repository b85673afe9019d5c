// SPDX-License-Identifier: GPL-2.0-or-later
// Lock bits: against the chip models of the virtual socket, each level set in each
// family and mode, read back where the family can, the raw bits the chip holds, and
// the lock's effect on later writes, reads, erases and serial entries; the pinned
// parallel sequences and serial instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::avr_command;
using chip_run::avr_load;
using chip_run::blank_check;
using chip_run::execution;
using chip_run::expect_instruction;
using chip_run::ChipSequence;
using chip_run::image;
using chip_run::InstructionCase;
using chip_run::kErase;
using chip_run::kErased;
using chip_run::kHandler;
using chip_run::kNoErrors;
using chip_run::kReady;
using chip_run::num;
using chip_run::operator+;
using chip_run::SequenceCase;
using chip_run::Tokens;
using chip_run::total;
using chip_run::write_cmd;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {
std::string set_cmd(int d) { return "---> l" + num(d) + " - программирование битов защиты. Lock=" + num(d) + "\r\n"; }
const std::string kReadCmd = "---> l? - чтение битов защиты. Lock=";
std::string lockbits_of(const Sandbox& sb) {
  const std::string ini = sb.read("socket/chip.ini");
  const size_t at = ini.find("lockbits=");
  return at == std::string::npos ? "" : ini.substr(at + 9, 2);
}
std::string lock_of(const Sandbox& sb) {
  const std::string ini = sb.read("socket/chip.ini");
  const size_t at = ini.find("\nlock=");
  return at == std::string::npos ? "" : ini.substr(at + 6, 1);
}

// The verify lines of bytes [from, to) of `img` that a chip gives back as 0xFF.
std::string unread(const std::string& img, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to; ++i) {
    const std::string b = num(uint8_t(img[i]));
    s += "Адрес:     " + num(long(i)) + " буфер: " + std::string(3 - b.size(), ' ') + b + "  считано: 255\r\n";
  }
  return s;
}

const std::string k2313p = "MFG_Id= 30   Sig2=145   Sig3=  1\r\n";
const std::string k603p = "MFG_Id= 30   Sig2=150   Sig3=  1\r\n";
const std::string k103p = "MFG_Id= 30   Sig2=151   Sig3=  1\r\n";
const std::string k1200s = "Serial_Init:   MFG_Id= 30    Sig1=144    Sig2=  1\r\n";
const std::string k2313s = "Serial_Init:   MFG_Id= 30    Sig1=145    Sig2=  1\r\n";
const std::string k603s = "Serial_Init:   MFG_Id= 30    Sig1=150    Sig2=  1\r\n";
const std::string k8252p = "MFG_Id= 30 /Atmel/  Chip_Id=114  Vpp=12V\r\n";
const std::string k8252s = "попыток входа в режим программирования 1\r\n";
const std::string k2051 = "MFG_Id=30d /Atmel/,  Chip_Id=33d,  Ext_Info=255d\r\n";
const std::string k51 = "MFG_Id= 30 /Atmel/  Chip_Id= 81  Sig3=255  Vpp=12V\r\n";

struct LockCase {
  const char* name;
  const char* chip;
  const char* mode;
  int level;
  std::string ident;
  std::string set;   // what ch_l prints when it sets the level
  std::string read;  // what follows "Lock=" for l? ("" for no l?)
  const char* lockbits;
  bool impossible = false;  // the mode cannot read the lock bits: the run ends there, exit code 1
};

void PrintTo(const LockCase& c, std::ostream* os) { *os << c.name; }

const LockCase kLocks[] = {
    {"At90sParallel2", "at90s2313", "p", 2, k2313p, "", "2\r\n", "FD"},
    {"At90sParallel3", "at90s2313", "p", 3, k2313p, "", "3\r\n", "F9"},
    {"At90sParallel1", "at90s2313", "p", 1, k2313p, "", "1\r\n", "FF"},
    {"MegaParallel2", "mega603", "p", 2, k603p, "", "2\r\n", "FD"},
    {"MegaParallel3", "mega603", "p", 3, k603p, "", "3\r\n", "F9"},
    // The AT90S1200 and the ATmega decode Write Lock Bits as 1111 1 LB2 LB1 1.
    {"At90s1200Serial2", "at90s1200", "s", 2, k1200s, "serial write LOCK\r\n",
     "read LOCK not supported in serial mode\r\n", "FD", true},
    {"At90s1200Serial3", "at90s1200", "s", 3, k1200s, "serial write LOCK\r\n", "", "F9"},
    {"At90s2313Serial2", "at90s2313", "s", 2, k2313s, "serial write LOCK\r\n",
     "read LOCK not supported in serial mode\r\n", "FD", true},
    {"MegaSerial2", "mega603", "s", 2, k603s, "serial write LOCK\r\n", "2\r\n", "FD"},
    {"MegaSerial3", "mega603", "s", 3, k603s, "serial write LOCK\r\n", "3\r\n", "F9"},
    {"At89s8252Parallel1", "at89s8252", "p", 1, k8252p, "No LOCK\r\n", "1\r\n", "FF"},
    {"At89s8252Parallel2", "at89s8252", "p", 2, k8252p, "", "2\r\n", "7F"},
    {"At89s8252Parallel3", "at89s8252", "p", 3, k8252p, "", "3\r\n", "3F"},
    {"At89s8252Parallel4", "at89s8252", "p", 4, k8252p, "", "4\r\n", "1F"},
    {"At89s8252Serial1", "at89s8252", "s", 1, k8252s, "No LOCK\r\n",
     "\n\rПоследовательное чтение битов защиты невозможно  ", "FF", true},
    {"At89s8252Serial3", "at89s8252", "s", 3, k8252s, "",
     "\n\rПоследовательное чтение битов защиты невозможно  ", "3F", true},
    {"At89s8252Serial4", "at89s8252", "s", 4, k8252s, "",
     "\n\rПоследовательное чтение битов защиты невозможно  ", "1F", true},
    {"At89c2051Level2", "at89c2051", "p", 2, k2051, "", "", "7F"},
    {"At89c2051Level3", "at89c2051", "p", 3, k2051, "", "", "3F"},
    {"At89c51Level1", "at89c51", "p", 1, k51, "No LOCK\r\n", "", "FF"},
    {"At89c51Level2", "at89c51", "p", 2, k51, "lb1\r\n", "", "7F"},
    {"At89c51Level3", "at89c51", "p", 3, k51, "lb2\r\nlb1\r\n", "", "3F"},
    {"At89c51Level4", "at89c51", "p", 4, k51, "lb2\r\nlb1\r\nlb3\r\n", "", "1F"},
};

class ChipLockLevel : public ::testing::TestWithParam<LockCase> {};

TEST_P(ChipLockLevel, SetAndReadBack) {
  const LockCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  Sandbox sb;
  sb.ini();
  const bool readable = !c.read.empty();
  // Built by appending: g++ 12 at -O3 misreads "l" + num(...) as an overlapping copy.
  std::string ops = "l";
  ops += num(c.level);
  if (readable) ops += "l?";
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, ops}, "k");
  EXPECT_EQ(r.code, c.impossible ? 1 : 0) << r.out;
  EXPECT_EQ(execution(r), c.ident + set_cmd(c.level) + c.set + (readable ? kReadCmd + c.read : "") +
                              (c.impossible ? kHandler : kNoErrors));
  EXPECT_EQ(chip_trace::stray(chip_run::tokens(r)), Tokens{});
  EXPECT_EQ(lockbits_of(sb), c.lockbits);
  EXPECT_EQ(lock_of(sb), num(c.level));
}

INSTANTIATE_TEST_SUITE_P(Families, ChipLockLevel, ::testing::ValuesIn(kLocks),
                         [](const ::testing::TestParamInfo<LockCase>& i) { return std::string(i.param.name); });

// Lock states that no level names: LB2 alone on an ATmega reads as level 3; the
// AT89S8252's LB2 alone is an undocumented state, reported with the byte of P0.
TEST(ChipLockRead, StatesNoLevelNames) {
  struct Case {
    const char* chip;
    const char* mode;
    std::string ident;
    const char* lockbits;
    std::string read;
  };
  const Case cases[] = {
      {"mega603", "p", k603p, "FB", "3\r\n"},
      {"mega603", "s", "Serial_Init:   MFG_Id=  0    Sig1=  1    Sig2=  2\r\n", "FB", "3\r\n"},  // LB2: no signature
      {"at90s2313", "p", k2313p, "FB", "3\r\n"},
      {"at89s8252", "p", k8252p, "BF",
       "\r\nНедокументированное состояние битов защиты\r\nИз порта P0 считано : 253\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    chip_run::socket_file(sb, "chip.ini", std::string("type=") + c.chip + "\nlockbits=" + c.lockbits + "\n");
    RunResult r = sb.run({c.chip, "fw.bin", c.mode, "l?"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(execution(r), c.ident + kReadCmd + c.read + kNoErrors);
  }
}

// Level 0 on an AVR chip programs nothing, in either mode, whatever the lock bits
// already are: no serial entry, no instruction, no line; the run is the same run without
// it but for the command's own line, and the lock bits stay as they were.
TEST(ChipLockLevel0, AvrDoesNothing) {
  for (const char* chip : {"at90s1200", "at90s2313", "at90s4414", "at90s8515", "mega603", "mega103"}) {
    for (const char* mode : {"p", "s"}) {
      for (const char* lockbits : {"FF", "FD"}) {  // unlocked; LB1 (level 2)
        SCOPED_TRACE(std::string(chip) + " " + mode + " lockbits " + lockbits);
        SKIP_WITHOUT_MODEL(chip);
        Sandbox sb;
        sb.ini();
        sb.write("fw.bin", std::string(2, '\xFF'));
        chip_run::socket_file(sb, "chip.ini", std::string("type=") + chip + "\nlockbits=" + lockbits + "\n");
        RunResult quiet = sb.run({chip, "fw.bin", mode, "cp2"}, "k");  // the same run without l0
        RunResult r = sb.run({chip, "fw.bin", mode, "l0cp2l0"}, "k");
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_EQ(r.violations, 0u) << r.violation_summary;
        std::string want = execution(quiet);
        const size_t cmd = want.find("---> ");
        ASSERT_NE(cmd, std::string::npos) << want;
        want.insert(want.find(kNoErrors, cmd), set_cmd(0));
        want.insert(cmd, set_cmd(0));
        EXPECT_EQ(execution(r), want);
        EXPECT_EQ(chip_run::tokens(r), chip_run::tokens(quiet));
        EXPECT_EQ(lockbits_of(sb), lockbits);
      }
    }
  }
}

// After l3 the lock read before the first write stops a run without an erase, exit
// code 2, before anything reaches the memories: in parallel mode from the lock bits,
// in serial mode from the locked signature 00 01 02. An erase clears the lock and the
// write then succeeds.
TEST(ChipLockEffect, AvrLevel3UntilErased) {
  struct Case {
    const char* chip;
    std::string ident_p;
  };
  const Case cases[] = {{"at90s8515", "MFG_Id= 30   Sig2=147   Sig3=  1\r\n"}, {"mega103", k103p}};
  const std::string locked_ident = "Serial_Init:   MFG_Id=  0    Sig1=  1    Sig2=  2\r\n";
  const std::string locked = "pelk: уровень защиты 3: для чтения и записи сначала нужно стирание\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    const std::string img = image(4, 8);
    sb.write("fw.bin", img);
    RunResult r = sb.run({c.chip, "fw.bin", "p", "l3l?"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(execution(r), c.ident_p + set_cmd(3) + kReadCmd + "3\r\n" + kNoErrors);

    r = sb.run({c.chip, "fw.bin", "p", "wp4wd4cp4cd4"}, "k");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(execution(r), c.ident_p + kHandler);
    EXPECT_NE(r.err.find(locked), std::string::npos) << r.err;
    EXPECT_EQ(sb.read("socket/flash.bin").find_first_not_of('\xFF'), std::string::npos);
    EXPECT_EQ(sb.read("socket/eeprom.bin").find_first_not_of('\xFF'), std::string::npos);

    r = sb.run({c.chip, "fw.bin", "s", "wp4"}, "k");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(execution(r), locked_ident + kHandler);
    EXPECT_NE(r.err.find(locked), std::string::npos) << r.err;

    r = sb.run({c.chip, "fw.bin", "s", "ewp4wd4cp4cd4"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(lock_of(sb), "1");
    EXPECT_TRUE(sb.read("socket/flash.bin").substr(0, 4) == img);
    EXPECT_TRUE(sb.read("socket/eeprom.bin").substr(0, 4) == img);
  }
}

// An AVR at lock level 3 answers 00 01 02 in serial mode: the power-up and the
// erase's first entry take it; the erase clears the lock, so the second entry reads
// the real signature. Without the erase, the run stops before the write.
TEST(ChipLockEffect, AvrLevel3ErasedInSerialMode) {
  SKIP_WITHOUT_MODEL("at90s2313");
  Sandbox sb;
  sb.ini();
  chip_run::socket_file(sb, "chip.ini", "type=at90s2313\nlock=3\n");
  chip_run::socket_file(sb, "flash.bin", image(2048, 5));
  sb.write("fw.bin", image(2, 3));
  RunResult r = sb.run({"at90s2313", "fw.bin", "s", "wp2"}, "k");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r), "Serial_Init:   MFG_Id=  0    Sig1=  1    Sig2=  2\r\n" + kHandler);
  EXPECT_EQ(sb.read("socket/flash.bin"), image(2048, 5));

  r = sb.run({"at90s2313", "fw.bin", "s", "et"}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(execution(r), "Serial_Init:   MFG_Id=  0    Sig1=  1    Sig2=  2\r\n" + kErase +
                              "serial erase FLASH and EEPROM\r\n" + kErased + blank_check(2048) +
                              "serial read 2048\r\n" + total(0) + kNoErrors);
  EXPECT_NE(sb.read("socket/chip.ini").find("lock=1\n"), std::string::npos) << sb.read("socket/chip.ini");
  EXPECT_EQ(sb.read("socket/flash.bin"), std::string(2048, '\xFF'));
}

// The lock check follows the run's own lock writes: the read after l3 is stopped
// before it, in the serial mode that cannot read the lock bits as in parallel mode,
// and the image file keeps what it held; an erase after the lock clears it again.
TEST(ChipLockEffect, TheRunsOwnLockStopsTheCommandsItForbids) {
  SKIP_WITHOUT_MODEL("at90s2313");
  struct Case {
    const char* mode;
    const char* ops;
    int code;
    const char* said;  // the line on standard error; "" for a run that ends normally
  };
  for (const Case& c : {Case{"s", "ewp16l3rp16", 2, "pelk: уровень защиты 3: для чтения и записи сначала нужно стирание\n"},
                        Case{"p", "ewp16l3rp16", 2, "pelk: уровень защиты 3: для чтения и записи сначала нужно стирание\n"},
                        Case{"s", "ewp16l2wp16", 2, "pelk: уровень защиты 2: для записи сначала нужно стирание\n"},
                        Case{"s", "ewp16l2cp16", 0, ""},
                        Case{"s", "ewp16l3ewp16cp16", 0, ""}}) {
    SCOPED_TRACE(std::string(c.mode) + " " + c.ops);
    Sandbox sb;
    sb.ini();
    const std::string img = image(16, 7);
    sb.write("fw.bin", img);
    const RunResult r = sb.run({"at90s2313", "fw.bin", c.mode, c.ops}, "k");
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    EXPECT_EQ(sb.read("fw.bin"), img);
    if (*c.said != '\0') {
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("pelk: остановлено перед командой"), std::string::npos) << r.err;
    }
  }
}

// MCS-51: LB1 disables programming, LB2 also the verify, which then reads 0xFF. The
// run's own lock write stops a command its level forbids; a later run of an AT89C part,
// which cannot read its level, shows what the chip does with it.
TEST(ChipLockEffect, Mcs51Levels2And3) {
  struct Case {
    const char* chip;
    std::string ident;
    std::string lb1;  // what l2 prints
    std::string lb2;  // what l3 prints
    bool lock_read;   // the family reads its lock bits before the write and the verify
  };
  const Case cases[] = {{"at89c2051", k2051, "", "", false},
                        {"at89c51", k51, "lb1\r\n", "lb2\r\nlb1\r\n", false},
                        {"at89s8252", k8252p, "", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    const std::string img = image(4, 10);
    sb.write("fw.bin", img);
    RunResult r = sb.run({c.chip, "fw.bin", "p", "wp2l2wp4cp4"}, "k");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(execution(r), c.ident + "---> wp - записывается память программ : 2\r\n" + set_cmd(2) + c.lb1 + kHandler);
    EXPECT_NE(r.err.find("pelk: уровень защиты 2: для записи сначала нужно стирание\n"), std::string::npos) << r.err;

    r = sb.run({c.chip, "fw.bin", "p", "wp4cp4"}, "k");
    if (c.lock_read) {
      EXPECT_EQ(r.code, 2) << r.out;
      EXPECT_EQ(execution(r), c.ident + kHandler);
    } else {
      // The verify still reads the chip: bytes 0 and 1 match, 2 and 3 are blank.
      EXPECT_EQ(r.code, 10) << r.out;
      EXPECT_EQ(execution(r), c.ident + "---> wp - записывается память программ : 4\r\n"
                                        "---> cp - cравнивается память программ с буфером : 4\r\n" +
                                  unread(img, 2, 4) + "Всего ошибок=2\r\n\a\aВсего 2 ошибок\r\n");
    }
    std::string flash = sb.read("socket/flash.bin");
    EXPECT_TRUE(flash.substr(0, 2) == img.substr(0, 2));
    EXPECT_EQ(flash.find_first_not_of('\xFF', 2), std::string::npos) << "programmed after LB1";

    r = sb.run({c.chip, "fw.bin", "p", "l3cp2"}, "k");
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_EQ(execution(r), c.ident + set_cmd(3) + c.lb2 + kHandler);
    EXPECT_NE(r.err.find("pelk: уровень защиты 3: для чтения и записи сначала нужно стирание\n"), std::string::npos)
        << r.err;
    if (!c.lock_read) {
      // LB2: the verify reads nothing of the chip, and every byte is a mismatch.
      r = sb.run({c.chip, "fw.bin", "p", "cp2"}, "k");
      EXPECT_EQ(r.code, 10) << r.out;
      EXPECT_EQ(execution(r), c.ident + "---> cp - cравнивается память программ с буфером : 2\r\n" +
                                  unread(img, 0, 2) + "Всего ошибок=2\r\n\a\aВсего 2 ошибок\r\n");
    }
    EXPECT_EQ(lock_of(sb), "3");

    r = sb.run({c.chip, "fw.bin", "p", "ewp4cp4"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(lock_of(sb), "1");
  }
}

// ---- Pinned sequences: the parallel ones on an empty socket (inputs float high, the
// ready line is high at once), the serial instruction bytes against the chip models ----

// The MCS-51 lock cycles: a byte write's low pulse on ALE/PROG (3 reads), which rises on
// its own; the mode pins and the programming voltage hold until the ready line is high
// (on an empty socket at the first poll); 50 ms rest.
Tokens lock51(const std::string& sea, const std::string& high, const std::string& low) {
  return Tokens{"sea " + sea, "cm " + high, "cm " + low, "R 3", "cm " + high} + kReady + Tokens{"cm 20", "T 50"};
}

const SequenceCase kLockSequences[] = {
    // AVR: command 0x20, the lock byte, a 2 ms WR pulse, the ready wait.
    // A lock byte that programs a bit is read back; the empty socket shows it unprogrammed.
    {"LockAt90s2", "at90s1200", "b", "l2",
     avr_command("20") + avr_load("8b", "fd", "ab", "8b") + Tokens{"cm 91", "T 2", "cm 93"} + kReady +
         avr_command("04", true) + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"},
     2},
    {"LockMega3", "mega603", "b", "l3",
     avr_command("20") + avr_load("8b", "f9", "ab", "8b") + Tokens{"cm 91", "T 2", "cm 93"} + kReady +
         avr_command("04", true) + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"},
     2},
    {"LockMega1", "mega603", "b", "l1",
     avr_command("20") + avr_load("8b", "ff", "ab", "8b") + Tokens{"cm 91", "T 2", "cm 93"} + kReady},
    {"LockLevel0Avr", "at90s4414", "b", "l0", {}},
    {"LockReadAvr", "at90s1200", "b", "l?", avr_command("04") + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"}},
    {"LockReadMega", "mega103", "b", "l?", avr_command("04", true) + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"}},
    // AT89C1051/2051/4051: LB2, then LB1, a short pulse on P3.2, the ready wait and 11 ms
    // each; the mode pins (P3.4, ENABLE, high) are set at 5 V before 12 V (tEHSH).
    {"Lock2051Level3", "at89c2051", "b", "l3",
     Tokens{"stb+", "sea 8000", "cm 07", "cm 87", "cm 86", "cm 87"} + kReady +
         Tokens{"T 11", "cm 1f", "cm 9f", "cm 9e", "cm 9f"} + kReady + Tokens{"T 11", "cm 01"}},
    {"Lock2051Level2", "at89c4051", "b", "l2",
     Tokens{"stb+", "sea 8000", "cm 1f", "cm 9f", "cm 9e", "cm 9f"} + kReady + Tokens{"T 11", "cm 01"}},
    {"Lock2051Level1", "at89c1051", "b", "l1", {"stb+", "sea 8000", "cm 01"}},
    // AT89C51/52/55: LB2, LB1, LB3, with the programming voltage by the third byte.
    {"Lock51Level4At12V", "at89c52", "b", "l4",
     Tokens{"cm 20", "stb+"} + lock51("c000", "a0", "80") + lock51("c000", "b8", "98") + lock51("4000", "a8", "88")},
    {"Lock51Level4At5V", "at89c55", "l", "l4",
     Tokens{"cm 20", "stb+"} + lock51("c000", "20", "00") + lock51("c000", "38", "18") + lock51("4000", "28", "08")},
    {"Lock51Level1", "at89c51", "b", "l1", {"cm 20", "stb+"}},
    // AT89S8252: see ChipLock8252Write (its read-back needs a chip).
    {"Lock8252Level1", "at89s53", "b", "l1", {}},
    {"LockRead8252", "at89s8252", "b", "l?", {"stb+", "cm a0", "sea c000", "T 1", "in ff"}},
};

INSTANTIATE_TEST_SUITE_P(Lock, ChipSequence, ::testing::ValuesIn(kLockSequences), chip_run::sequence_name);

// The AT89S8252's parallel lock write against its model: the lock byte on P0.7-P0.5,
// always with 12 V, a byte write's PROG pulse, the ready wait (the model's cycle is tWC,
// 2 ms), 50 ms rest, then the lock bits read back on P0.2-P0.0.
TEST(ChipLock8252Write, PinnedSequenceWithItsReadBack) {
  SKIP_WITHOUT_MODEL("at89s8252");
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at89s8252", "fw.bin", "b", "l3"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(chip_run::operations(r, "at89s8252"),
            (Tokens{"cm a0", "sea 4000", "cm a8", "stb-", "out 3f", "stb+", "stb-", "cm 88", "R 3", "cm a8", "T 1",
                    "R 1", "T 1", "R 1", "T 50", "cm a0", "stb+", "sea 0000", "stb+", "cm a0", "sea c000", "T 1",
                    "in f9", "sea 0000"}));
}

TEST(ChipLockSerial, InstructionBytes) {
  const InstructionCase cases[] = {
      // Write Lock Bits in the bytes every AVR decodes: 0xFF, 0xFD, 0xF9.
      {"at90s2313", "l1", {0xAC, 0xFF, 0x00, 0x00}, 11, 2},
      {"at90s1200", "l2", {0xAC, 0xFD, 0x00, 0x00}, 11, 2},
      {"mega603", "l3", {0xAC, 0xF9, 0x00, 0x00}, 11, 2},
      {"mega603", "l?", {0x58, 0x55, 0x55, 0x55}, 0, 2},
      {"at89s8252", "l4", {0xAC, 0x1F, 0x00}, 50, 1},
  };
  for (const InstructionCase& c : cases) expect_instruction(c);
}

}  // namespace
