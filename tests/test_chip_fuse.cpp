// SPDX-License-Identifier: GPL-2.0-or-later
// Fuse bits: against the chip models of the virtual socket, written and read back in
// every family and mode that has them, the raw fuse byte the chip holds, and the
// serial-mode refusals; the pinned parallel sequences and serial instructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::avr_command;
using chip_run::avr_load;
using chip_run::execution;
using chip_run::expect_instruction;
using chip_run::ChipSequence;
using chip_run::InstructionCase;
using chip_run::kHandler;
using chip_run::kNoErrors;
using chip_run::kReady;
using chip_run::num;
using chip_run::operator+;
using chip_run::SequenceCase;
using chip_run::Tokens;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

const std::string kReadCmd = "---> f? - Чтение конфигурационных битов. Fuse=";
const std::string kRefused = "\n\rОперации с FUSE в последовательном режиме невозможны\r\n";

std::string set_cmd(long n) {
  return "---> f" + num(n).substr(0, 1) + " - Программирование FUSE. Код=" + num(n % 256) + "\r\n";
}
std::string ini_value(const Sandbox& sb, const std::string& key) {
  const std::string ini = sb.read("socket/chip.ini");
  const size_t at = ini.find("\n" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return ini.substr(from, ini.find('\n', from) - from);
}

const std::string k2313p = "MFG_Id= 30   Sig2=145   Sig3=  1\r\n";
const std::string k603p = "MFG_Id= 30   Sig2=150   Sig3=  1\r\n";
const std::string k103s = "Serial_Init:   MFG_Id= 30    Sig1=151    Sig2=  1\r\n";
const std::string k8252p = "MFG_Id= 30 /Atmel/  Chip_Id=114  Vpp=12V\r\n";

struct FuseCase {
  const char* name;
  const char* chip;
  const char* mode;
  long value;         // the number after f
  std::string ident;
  std::string set;    // what ch_f prints when it writes
  long read;          // what f? gives afterwards
  const char* fuse;   // the chip's raw fuse byte afterwards
  const char* lock;   // and its lock level
};

void PrintTo(const FuseCase& c, std::ostream* os) { *os << c.name; }

const FuseCase kFuses[] = {
    // AT90S: bit 5 SPIEN, bit 0 FSTRT; 1 in the value = programmed = 0 on the chip.
    {"At90s33", "at90s2313", "p", 33, k2313p, "", 33, "DE", "1"},
    {"At90s0", "at90s2313", "p", 0, k2313p, "", 0, "FF", "1"},
    {"At90s1", "at90s2313", "p", 1, k2313p, "", 1, "FE", "1"},
    {"At90s300", "at90s2313", "p", 300, k2313p, "", 32, "DF", "1"},  // 300 mod 256 = 44: bit 5
    // ATmega parallel: SPIEN, EESAVE, SUT1, SUT0; the reserved bits written as 1.
    {"Mega43", "mega603", "p", 43, k603p, "fuse prog=43\r\nt=1\r\n", 43, "D4", "1"},
    {"Mega255", "mega603", "p", 255, k603p, "fuse prog=43\r\nt=1\r\n", 43, "D4", "1"},
    {"Mega0", "mega603", "p", 0, k603p, "fuse prog=0\r\nt=1\r\n", 0, "FF", "1"},
    {"Mega9", "mega603", "p", 9, k603p, "fuse prog=9\r\nt=1\r\n", 9, "F6", "1"},
    // ATmega serial: EESAVE, SUT1, SUT0 only; SPIEN stays programmed. f2 must program
    // SUT1, not lock bit 1.
    {"MegaSerial43", "mega103", "s", 43, k103s, "", 43, "D4", "1"},
    {"MegaSerial2", "mega103", "s", 2, k103s, "", 34, "DD", "1"},
    {"MegaSerial0", "mega103", "s", 0, k103s, "", 32, "DF", "1"},
    // AT89S8252: the value's bit 0 as it stands on P0.0.
    {"At89s8252_1", "at89s8252", "p", 1, k8252p, "", 1, "FF", "1"},
    {"At89s8252_2", "at89s8252", "p", 2, k8252p, "", 0, "FE", "1"},
};

class ChipFuse : public ::testing::TestWithParam<FuseCase> {};

TEST_P(ChipFuse, WriteAndReadBack) {
  const FuseCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "f" + num(c.value) + "f?"}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(execution(r), c.ident + set_cmd(c.value) + c.set + kReadCmd + num(c.read) + "\r\n" + kNoErrors);
  EXPECT_EQ(chip_trace::stray(chip_run::tokens(r)), Tokens{});
  EXPECT_EQ(ini_value(sb, "fuse"), c.fuse);
  EXPECT_EQ(ini_value(sb, "lock"), c.lock);
}

INSTANTIATE_TEST_SUITE_P(Families, ChipFuse, ::testing::ValuesIn(kFuses),
                         [](const ::testing::TestParamInfo<FuseCase>& i) { return std::string(i.param.name); });

// Every AVR fuse write is read back. A chip that ignores it (the AT90S2313/4414/8515
// keep their fuses in parallel mode once a lock bit is programmed; a fuse bit stuck)
// ends the run with exit code 2 and one line naming the bits expected and found; the
// same write on a sound chip ends 0. The AT90S1200's lock bits leave its fuses writable.
TEST(ChipFuseReadBack, WritesTheChipIgnores) {
  struct Case {
    const char* chip;
    const char* mode;
    const char* lock;    // the socket's lock level before the run
    const char* faults;  // PELK_SIM_FAULT
    const char* ops;
    const char* said;    // the line on standard error; "" for a sound chip
    const char* fuse;    // the raw fuse byte afterwards
  };
  const char* const kNot = "pelk: биты FUSE не записались: запрограммированными ожидались ";
  const Case cases[] = {
      {"at90s8515", "p", "3", "", "f33", "SPIEN, FSTRT, считаны SPIEN", "DF"},
      {"at90s8515", "p", "1", "", "f33", "", "DE"},
      {"at90s4414", "p", "2", "", "f0", "нет, считаны SPIEN", "DF"},
      {"at90s4414", "p", "1", "", "f0", "", "FF"},
      {"at90s2313", "b", "2", "", "f1", "FSTRT, считаны SPIEN", "DF"},
      {"at90s1200", "b", "3", "", "f33", "", "DE"},
      {"at90s2313", "b", "1", "stuck-fuse=0", "f33", "SPIEN, FSTRT, считаны SPIEN", "DF"},
      {"at90s2313", "b", "1", "stuck-fuse=0", "f32", "", "DF"},  // the stuck bit already as written
      {"mega103", "b", "1", "stuck-fuse=3", "f40", "SPIEN, EESAVE, считаны SPIEN", "DF"},
      {"mega103", "b", "1", "", "f40", "", "D7"},
      {"mega603", "s", "1", "stuck-fuse=1", "f2", "SUT1, считаны нет", "DF"},
      {"mega603", "s", "1", "", "f2", "", "DD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode + " lock " + c.lock + " " + c.faults + " " + c.ops);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    chip_run::socket_file(sb, "chip.ini", std::string("type=") + c.chip + "\nlock=" + c.lock + "\n");
    sb.sim.faults = c.faults;
    RunResult r = sb.run({c.chip, "fw.bin", c.mode, c.ops}, "k");
    if (*c.said != '\0') {
      EXPECT_EQ(r.code, 2) << r.out;
      EXPECT_NE(r.err.find(kNot + std::string(c.said) + "\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Ошибок не зарегистрировано."), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_EQ(r.err.find("не записались"), std::string::npos) << r.err;
    }
    EXPECT_EQ(ini_value(sb, "fuse"), c.fuse);
    EXPECT_EQ(ini_value(sb, "lock"), c.lock);
  }
}

// l3 then f1 on an AT90S8515 in parallel mode: the lock takes, the fuse write does not,
// the chip keeps its fuses and the run does not end as a success.
TEST(ChipFuseReadBack, At90s8515FuseAfterItsLock) {
  SKIP_WITHOUT_MODEL("at90s8515");
  Sandbox sb;
  sb.ini();
  RunResult r = sb.run({"at90s8515", "fw.bin", "p", "l3f1"}, "k");
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.err.find("pelk: биты FUSE не записались: запрограммированными ожидались FSTRT, считаны SPIEN\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("Ошибок не зарегистрировано."), std::string::npos) << r.out;
  EXPECT_EQ(ini_value(sb, "fuse"), "DF");
  EXPECT_EQ(ini_value(sb, "lock"), "3");
}

// The shipped fuses read back as they are: SPIEN programmed on the AVR chips, the
// serial programming fuse programmed (0) on the AT89S8252.
TEST(ChipFuseRead, AsShipped) {
  struct Case {
    const char* chip;
    const char* mode;
    std::string ident;
    long read;
  };
  const Case cases[] = {{"at90s2313", "p", k2313p, 32},
                        {"mega603", "p", k603p, 32},
                        {"mega103", "s", k103s, 32},
                        {"at89s8252", "p", k8252p, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({c.chip, "fw.bin", c.mode, "f?"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(execution(r), c.ident + kReadCmd + num(c.read) + "\r\n" + kNoErrors);
  }
}

// In serial mode the AT90S and the AT89S8252 say so, send nothing and end the run with
// exit code 1: an impossible command is no success.
TEST(ChipFuseSerial, RefusedOnAt90sAndAt89s8252) {
  struct Case {
    const char* chip;
    std::string ident;
  };
  const Case cases[] = {{"at90s2313", "Serial_Init:   MFG_Id= 30    Sig1=145    Sig2=  1\r\n"},
                        {"at89s8252", "попыток входа в режим программирования 1\r\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    sb.write("fw.bin", chip_run::image(2, 3));
    RunResult read = sb.run({c.chip, "fw.bin", "s", "f?wp2"}, "k");
    EXPECT_EQ(read.code, 1) << read.out;
    EXPECT_EQ(execution(read), c.ident + kReadCmd + kRefused + kHandler);
    const std::string fuse = ini_value(sb, "fuse");
    RunResult r = sb.run({c.chip, "fw.bin", "s", "f33wp2"}, "k");
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(execution(r), c.ident + set_cmd(33) + kRefused + kHandler);
    EXPECT_EQ(chip_trace::spi_sent(chip_run::tokens(r)), chip_trace::spi_sent(chip_run::tokens(read)));
    EXPECT_EQ(ini_value(sb, "fuse"), fuse);
  }
}

// The ATmega's parallel fuse write has no failure test: a chip that never gets ready
// shows 254 polls and the run goes on.
TEST(ChipFuseNeverReady, MegaReportsThePolls) {
  SKIP_WITHOUT_MODEL("mega603");
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "never-ready";
  RunResult r = sb.run({"mega603", "fw.bin", "b", "f43"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(execution(r), k603p + set_cmd(43) + "fuse prog=43\r\nt=254\r\n" + kNoErrors);
  EXPECT_EQ(chip_trace::count(chip_run::tokens(r), "T 1"), 254u + 2u);  // and the power-up's and the one before WR
}

// ---- Pinned sequences: the parallel ones on an empty socket (inputs float high, the
// ready line is high at once), the serial instruction bytes against the chip models ----

// The read-back after a parallel fuse write: Read Fuse and Lock Bits, BS1 high (AT90S,
// the write left the command lines set) or low (ATmega).
const Tokens kFuseReadAt90s = avr_command("04", true) + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"};
const Tokens kFuseReadMega = avr_command("04") + Tokens{"stb+", "cm 92", "in ff", "cm 9b"};

const SequenceCase kFuseSequences[] = {
    // Each write is read back; the empty socket reads as nothing programmed, which f0
    // wrote and f33 did not.
    {"FuseAt90s33", "at90s1200", "b", "f33",
     Tokens{"sea 0000"} + avr_command("40") + avr_load("8b", "00", "ab", "8b") +
         Tokens{"cm 91", "T 2", "cm 93"} + kReady + kFuseReadAt90s,
     2},
    {"FuseAt90s0", "at90s8515", "b", "f0",
     Tokens{"sea 0000"} + avr_command("40") + avr_load("8b", "21", "ab", "8b") +
         Tokens{"cm 91", "T 2", "cm 93"} + kReady + kFuseReadAt90s},
    {"FuseReadAt90s", "at90s2313", "b", "f?",
     Tokens{"sea 0000"} + avr_command("04") + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"}},
    // The mega holds WR low while it polls the ready line.
    {"FuseMega43", "mega603", "b", "f43",
     Tokens{"sea 0000"} + avr_command("40") +
         Tokens{"cm 8b", "out d4", "stb+", "stb-", "cm ab", "cm 8b", "cm 9b", "T 1", "cm 99"} + kReady +
         Tokens{"cm 9b"} + kFuseReadMega,
     2},
    {"FuseMega0", "mega103", "b", "f0",
     Tokens{"sea 0000"} + avr_command("40") +
         Tokens{"cm 8b", "out ff", "stb+", "stb-", "cm ab", "cm 8b", "cm 9b", "T 1", "cm 99"} + kReady +
         Tokens{"cm 9b"} + kFuseReadMega},
    {"FuseReadMega", "mega103", "b", "f?",
     Tokens{"sea 0000"} + avr_command("04", true) + Tokens{"stb+", "cm 92", "in ff", "cm 9b"}},
    // The fuse's 10 ms PROG pulse (held 20), the ready wait, 50 ms rest, the fuse read
    // back (the empty socket's 1 on P0.0 is what f1 writes).
    {"Fuse8252_1", "at89s8252", "b", "f1",
     Tokens{"cm a0", "sea 8000", "cm b0", "stb-", "out 01", "stb+", "stb-", "cm 90", "T 20", "cm b0"} + kReady +
         Tokens{"T 50", "cm a0", "stb+", "sea 0000", "stb+", "cm b0", "sea c000", "T 1", "in ff", "cm a0", "sea 0000"}},
    {"FuseRead8252", "at89s8252", "b", "f?", {"stb+", "cm b0", "sea c000", "T 1", "in ff", "cm a0", "sea 0000"}},
};

INSTANTIATE_TEST_SUITE_P(Fuse, ChipSequence, ::testing::ValuesIn(kFuseSequences), chip_run::sequence_name);

TEST(ChipFuseSerial, InstructionBytes) {
  const InstructionCase cases[] = {
      // Write Fuse Bits 1010 1100 1011 E1S1S0: f43 programs all three.
      {"mega103", "f43", {0xAC, 0xB4, 0x55, 0x55}, 11, 2},
      {"mega103", "f2", {0xAC, 0xBD, 0x55, 0x55}, 11, 2},
      {"mega103", "f?", {0x50, 0x55, 0x55, 0x55}, 0, 2},
  };
  for (const InstructionCase& c : cases) expect_instruction(c);
}

}  // namespace
