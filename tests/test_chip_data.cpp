// SPDX-License-Identifier: GPL-2.0-or-later
// Data memory (EEPROM): against the chip models of the virtual socket, write, verify
// and read back for every chip with data memory in both modes, what the chip holds
// afterwards, the address high byte after a program-memory command, the chips
// without data memory, and the writes that fail; the pinned parallel sequences and
// serial instructions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::avr_command;
using chip_run::avr_load;
using chip_run::execution;
using chip_run::expect_instruction;
using chip_run::ChipSequence;
using chip_run::image;
using chip_run::InstructionCase;
using chip_run::kHandler;
using chip_run::kNoErrors;
using chip_run::kAt89s8252LockRead;
using chip_run::kAt90sLockRead;
using chip_run::kMegaLockRead;
using chip_run::kReady;
using chip_run::num;
using chip_run::operator+;
using chip_run::SequenceCase;
using chip_run::Tokens;
using chip_run::tokens;
using chip_run::total;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// The data-memory command lines.
std::string write_cmd(long n) { return "---> wd - производится запись памяти данных : " + num(n) + "\r\n"; }
std::string verify_cmd(long n) { return "---> cd - сравнивается память данных с буфером : " + num(n) + "\r\n"; }
std::string read_cmd(long n) { return "---> rd - читается память данных : " + num(n) + "\r\n"; }
std::string saved(const std::string& file, long n) {
  return "Запись файла " + file + "\r\nЗаписано " + num(n) + " байт\r\n";
}
std::string w3(int v) {
  const std::string s = num(v);
  return std::string(3 - s.size(), ' ') + s;
}
std::string mismatch(long adr, uint8_t buf, uint8_t read) {
  const std::string a = num(adr);
  return "Адрес:" + std::string(6 - a.size(), ' ') + a + " буфер: " + w3(buf) + "  считано: " + w3(read) + "\r\n";
}

struct DataCase {
  const char* chip;
  const char* mode;
  long eeprom;  // data memory size
  long n;       // bytes written, verified and read back: the whole data memory
  std::string ident;
};

void PrintTo(const DataCase& c, std::ostream* os) { *os << c.chip << " " << c.mode; }

bool avr_serial(const DataCase& c) { return c.mode[0] == 's' && std::string(c.chip).rfind("at89", 0) != 0; }

const DataCase kData[] = {
    {"at90s1200", "p", 64, 64, "MFG_Id= 30   Sig2=144   Sig3=  1\r\n"},
    {"at90s1200", "s", 64, 64, "Serial_Init:   MFG_Id= 30    Sig1=144    Sig2=  1\r\n"},
    {"at90s2313", "p", 128, 128, "MFG_Id= 30   Sig2=145   Sig3=  1\r\n"},
    {"at90s2313", "s", 128, 128, "Serial_Init:   MFG_Id= 30    Sig1=145    Sig2=  1\r\n"},
    {"at90s4414", "p", 256, 256, "MFG_Id= 30   Sig2=146   Sig3=  1\r\n"},
    {"at90s4414", "s", 256, 256, "Serial_Init:   MFG_Id= 30    Sig1=146    Sig2=  1\r\n"},
    {"at90s8515", "p", 512, 512, "MFG_Id= 30   Sig2=147   Sig3=  1\r\n"},
    {"at90s8515", "s", 512, 512, "Serial_Init:   MFG_Id= 30    Sig1=147    Sig2=  1\r\n"},
    {"mega603", "p", 2048, 2048, "MFG_Id= 30   Sig2=150   Sig3=  1\r\n"},
    {"mega603", "s", 2048, 2048, "Serial_Init:   MFG_Id= 30    Sig1=150    Sig2=  1\r\n"},
    {"mega103", "p", 4096, 4096, "MFG_Id= 30   Sig2=151   Sig3=  1\r\n"},
    {"mega103", "s", 4096, 4096, "Serial_Init:   MFG_Id= 30    Sig1=151    Sig2=  1\r\n"},
    {"at89s8252", "p", 2048, 2048, "MFG_Id= 30 /Atmel/  Chip_Id=114  Vpp=12V\r\n"},
    {"at89s8252", "s", 2048, 2048, "попыток входа в режим программирования 1\r\n"},
};

class ChipDataMemory : public ::testing::TestWithParam<DataCase> {};

// Write and verify, read back in a second run, then a verify against a chip whose
// byte differs. The AVR serial readout prints no total of its own.
TEST_P(ChipDataMemory, WriteVerifyAndReadBack) {
  const DataCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  const bool serial = avr_serial(c);
  const std::string write_line = serial ? "serial write EEPROM \r\n" : "";
  const std::string read_line = serial ? "serial read EEPROM \r\n" : "";
  Sandbox sb;
  sb.ini();
  // Every access an operation's, as on the reference port: a faster one adds settling
  // accesses at the edges (the runs of every family at 250 ns keep the chips' rules).
  sb.sim.access_ns = "1000";
  const std::string img = image(static_cast<size_t>(c.n), 4);
  sb.write("fw.bin", img);
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "wd" + num(c.n) + "cd" + num(c.n)}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(execution(r), c.ident + write_cmd(c.n) + write_line + verify_cmd(c.n) + read_line +
                              (serial ? "" : total(0)) + kNoErrors);
  EXPECT_EQ(chip_trace::stray(chip_run::tokens(r)), std::vector<std::string>{});
  const std::string ee = sb.read("socket/eeprom.bin");
  ASSERT_EQ(ee.size(), static_cast<size_t>(c.eeprom));
  EXPECT_TRUE(ee.substr(0, img.size()) == img) << "the chip does not hold the image";
  EXPECT_EQ(ee.find_first_not_of('\xFF', img.size()), std::string::npos) << "written beyond the image";
  EXPECT_EQ(sb.read("socket/flash.bin").find_first_not_of('\xFF'), std::string::npos) << "program memory touched";

  r = sb.run({c.chip, "back.bin", c.mode, "rd" + num(c.n)}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(execution(r), c.ident + read_cmd(c.n) + read_line + saved("back.bin", c.n) + kNoErrors);
  EXPECT_TRUE(sb.read("back.bin") == img) << "read back differs";

  // The last byte differs on the chip.
  std::string changed = ee;
  const size_t at = static_cast<size_t>(c.n - 1);
  changed[at] = static_cast<char>(~img[at]);
  chip_run::socket_file(sb, "eeprom.bin", changed);
  r = sb.run({c.chip, "fw.bin", c.mode, "cd" + num(c.n)}, "k");
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(execution(r), c.ident + verify_cmd(c.n) + read_line + mismatch(long(at), uint8_t(img[at]), uint8_t(changed[at])) +
                              (serial ? "" : total(1)) + "\a\aВсего 1 ошибок\r\n");
}

INSTANTIATE_TEST_SUITE_P(Chips, ChipDataMemory, ::testing::ValuesIn(kData),
                         [](const ::testing::TestParamInfo<DataCase>& i) {
                           return std::string(i.param.chip) + "_" + i.param.mode;
                         });

// The chip keeps the address high byte it last received. After a program-memory
// command whose last word address is 256, the data-memory commands must still reach
// addresses 0 and 1, whatever their count.
TEST(ChipDataAddressHighByte, AfterAProgramMemoryCommand) {
  for (const char* chip : {"at90s8515", "mega103"}) {
    SCOPED_TRACE(chip);
    SKIP_WITHOUT_MODEL(chip);
    Sandbox sb;
    sb.ini();
    const std::string img = image(514, 6);
    sb.write("fw.bin", img);
    RunResult r = sb.run({chip, "fw.bin", "b", "wp514wd2"});
    EXPECT_EQ(r.code, 0) << r.out;
    std::string ee = sb.read("socket/eeprom.bin");
    EXPECT_TRUE(ee.substr(0, 2) == img.substr(0, 2)) << "bytes 0 and 1 not written";
    EXPECT_EQ(ee.find_first_not_of('\xFF', 2), std::string::npos) << "written elsewhere (at 256?)";

    // Bytes 0-1 and 256-257 differ: the read after cp514 must give bytes 0 and 1.
    ee[256] = '\x33';
    ee[257] = '\x44';
    chip_run::socket_file(sb, "eeprom.bin", ee);
    sb.write("back.bin", "");  // an empty image, replaced by the read (Y)
    r = sb.run({chip, "back.bin", "b", "cp514rd2"}, "y");
    EXPECT_EQ(r.code, 10) << r.out;  // the buffer holds no image: cp514 mismatches
    EXPECT_TRUE(sb.read("back.bin") == img.substr(0, 2)) << "read from the wrong addresses";
  }
}

// A data-memory command with the count 0 handles byte 0 where there is data memory,
// and ends with the internal error on the AT89C chips, which have none.
TEST(ChipDataCountZero, OneByteOrTheInternalError) {
  SKIP_WITHOUT_MODEL("at90s2313");
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", "\x5A\x6B");
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "wd0"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(sb.read("socket/eeprom.bin").substr(0, 2), "\x5A\xFF");

  struct Case {
    const char* chip;
    std::string ops;
    std::string tail;
  };
  const Case cases[] = {
      {"at89c51", "rd0", read_cmd(0) + "Внутренняя ошибка в программе. Процедура ch_trd\r\n"},
      {"at89c2051", "cd0", verify_cmd(0) + "Внутренняя ошибка в программе. Процедура ch_trd\r\n"},
      {"at89c1051", "wd0", write_cmd(0) + "Внутренняя ошибка в процедуре ch_wrd\r\n"},
      {"at89c55", "wd0", write_cmd(0) + "Внутренняя ошибка в процедуре ch_wrd\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Sandbox s2;
    s2.ini();
    r = s2.run({c.chip, "fw.bin", "b", c.ops});
    EXPECT_EQ(r.code, 1);
    const std::string out = execution(r);
    ASSERT_NE(out.find("---> "), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("---> ")), c.tail + kHandler);
  }
}

// Writes that the chip does not complete end the run with exit code 2; the bytes
// before stay written.
TEST(ChipDataWriteFails, NoReadySignal) {
  for (const char* chip : {"at90s8515", "mega603", "at89s8252"}) {
    SCOPED_TRACE(chip);
    SKIP_WITHOUT_MODEL(chip);
    Sandbox sb;
    sb.ini();
    sb.sim.faults = "never-ready";
    sb.write("fw.bin", "");  // an empty image: the buffer stays all 0xFF
    RunResult r = sb.run({chip, "fw.bin", "b", "wd2"});
    EXPECT_EQ(r.code, 2);
    const std::string out = execution(r);
    ASSERT_NE(out.find("---> wd"), std::string::npos) << out;
    EXPECT_EQ(out.substr(out.find("---> wd")), write_cmd(2) + "Нет сигнала готовности. Чип испорчен\r\n" + kHandler);
  }
}

// The AT89S8252 at lock level 2 ignores serial writes: the data poll reads the old
// byte until it gives up. The byte written before the lock stays.
TEST(ChipDataWriteFails, At89s8252DataPollOfALockedChip) {
  SKIP_WITHOUT_MODEL("at89s8252");
  Sandbox sb;
  sb.ini();
  chip_run::socket_file(sb, "chip.ini", "type=at89s8252\nlock=2\n");
  sb.write("fw.bin", "\x12\x34");
  RunResult r = sb.run({"at89s8252", "fw.bin", "s", "wd1"}, "k");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r), "попыток входа в режим программирования 1\r\n" + write_cmd(1) +
                              "Нет сигнала готовности. Программирование не удалось\r\n" + kHandler);
  EXPECT_EQ(chip_trace::count(chip_run::tokens(r), "T 1"), 254u);
  EXPECT_EQ(sb.read("socket/eeprom.bin"), std::string(2048, '\xFF'));
}

// ---- Pinned sequences: the parallel ones on an empty socket (inputs float high, the
// ready line is high at once), the serial instruction bytes against the chip models ----

// Data-memory read of byte `lo` (high byte `hi`): both address bytes, then OE low.
Tokens avr_eeprom_read(const std::string& lo, const std::string& hi) {
  return Tokens{"sea 0000"} + avr_load("83", lo, "a3", "83") + avr_load("87", hi, "a7", "87") +
         Tokens{"out ff", "stb+", "stb-", "stb+", "cm 82", "in ff"};
}

Tokens avr_eeprom_write(const std::string& lo, const std::string& hi) {
  return Tokens{"sea 0000"} + avr_load("83", lo, "a3", "83") + avr_load("87", hi, "a7", "83") +
         avr_load("8b", "ff", "ab", "8b") + Tokens{"stb+", "cm 81", "cm 83"} + kReady;
}

const SequenceCase kDataSequences[] = {
    // The address high byte goes out for every byte, whatever the count.
    {"ReadEepromAvr", "at90s8515", "b", "cd2",
     kAt90sLockRead + avr_command("03") + avr_eeprom_read("00", "00") + avr_eeprom_read("01", "00")},
    {"ReadEepromAbove255", "mega103", "b", "rd258",
     [] {
       Tokens t = kMegaLockRead + avr_command("03");
       for (int i = 0; i < 258; ++i) {
         char lo[3], hi[3];
         std::snprintf(lo, sizeof lo, "%02x", i & 0xFF);
         std::snprintf(hi, sizeof hi, "%02x", i >> 8);
         t = t + avr_eeprom_read(lo, hi);
       }
       return t;
     }()},
    {"WriteEepromAvr", "at90s1200", "b", "wd0",
     kAt90sLockRead + avr_command("11") + avr_eeprom_write("00", "00")},
    {"WriteEepromMega", "mega603", "b", "wd2",
     kMegaLockRead + avr_command("11") + avr_eeprom_write("00", "00") + avr_eeprom_write("01", "00")},
    // Data memory right above the program memory, at 8192 (at89s52: 8192, at89s53: 12288).
    {"ReadEeprom8252", "at89s8252", "b", "cd2",
     kAt89s8252LockRead +
         Tokens{"stb+", "sea 2000", "cm b8", "R 11", "in ff", "R 6", "sea 2001", "cm b8", "R 11", "in ff", "R 6"}},
    {"ReadCountZeroAt89s52", "at89s52", "b", "cd0",
     kAt89s8252LockRead + Tokens{"stb+", "sea 2000", "cm b8", "R 11", "in ff", "R 6"}},
    {"ReadCountZeroAt89s53", "at89s53", "b", "cd0",
     kAt89s8252LockRead + Tokens{"stb+", "sea 3000", "cm b8", "R 11", "in ff", "R 6"}},
    {"WriteEeprom8252", "at89s8252", "b", "wd2",
     kAt89s8252LockRead + Tokens{"sea 8000", "stb-", "sea a000", "cm b8", "R 9", "out ff", "stb+", "stb-", "cm 98", "R 3", "cm b8", "R 11"} + kReady +
         Tokens{"sea a001", "cm b8", "R 9", "out ff", "stb+", "stb-", "cm 98", "R 3", "cm b8", "R 11"} + kReady},
};

INSTANTIATE_TEST_SUITE_P(Data, ChipSequence, ::testing::ValuesIn(kDataSequences), chip_run::sequence_name);

TEST(ChipDataSerial, InstructionBytes) {
  const InstructionCase cases[] = {
      {"at90s4414", "wd1", {0xC0, 0x00, 0x00, 0xFF}, 5, 2},  // the 4414 as the 8515
      {"at90s2313", "wd1", {0xC0, 0x00, 0x00, 0xFF}, 5, 2},
      {"at90s4414", "rd1", {0xA0, 0x00, 0x00, 0x55}, 0, 2},
      // Byte 299; the lock read before the read enters serial programming once more.
      {"mega103", "rd300", {0xA0, 0x01, 0x2B, 0x55}, 0, 3},
      {"at89s8252", "rd300", {0x0D, 0x2B, 0x00}, 0, 1},  // byte 299: A10-A8 in bits 5-3
  };
  for (const InstructionCase& c : cases) expect_instruction(c);
}

// The AT89S8252's serial data write polls once a millisecond until the byte reads
// back; a read during the chip's write gives bit 7 complemented.
TEST(ChipDataSerial, At89s8252DataPoll) {
  SKIP_WITHOUT_MODEL("at89s8252");
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", std::string("\x5A", 1));
  RunResult r = sb.run({"at89s8252", "fw.bin", "s", "wd0"}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  const Tokens t = tokens(r);
  auto at = std::find_if(t.begin(), t.end(), [](const std::string& tok) { return tok.rfind("spi 06=", 0) == 0; });
  ASSERT_GE(t.end() - at, 3);
  EXPECT_EQ(at[1].substr(0, 7), "spi 00=");
  EXPECT_EQ(at[2].substr(0, 7), "spi 5a=");
  at += 3;
  int polls = 0;
  std::string last;
  while (t.end() - at >= 4 && at[0] == "T 1") {
    EXPECT_EQ(at[1].substr(0, 7), "spi 05=");
    EXPECT_EQ(at[2].substr(0, 7), "spi 00=");
    EXPECT_EQ(at[3].substr(0, 7), "spi 00=");
    last = at[3];
    ++polls;
    at += 4;
  }
  EXPECT_GE(polls, 1);
  EXPECT_EQ(last, "spi 00=5a");  // the poll that ends the wait reads the byte
  ASSERT_NE(at, t.end());
  EXPECT_EQ(*at, "cm 40");  // then the power-down
}

}  // namespace
