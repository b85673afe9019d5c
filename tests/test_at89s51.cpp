// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89S51 and AT89S52 of the four-byte serial protocol: whole runs on their virtual
// chips (the at89s51 name, and the at89s52 name on an AT89S52 of datasheet 1919), the
// at89s52 name on both kinds of chip, each by its own protocol, and the signature and
// protocol checks between them and the AT89S8252's chips.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/chipdb.h"
#include "support/chip_run.h"
#include "support/chip_trace.h"

using chip_run::execution;
using chip_run::kNoErrors;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct Kind {
  const char* name;    // on the command line
  const char* socket;  // the chip in the socket
  long flash;
};
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name << " on " << k.socket; }

const Kind kS51{"at89s51", "at89s51", 4096};
const Kind kS52{"at89s52", "at89s52-1919", 8192};

// Never 0xFF or 0x00.
std::string image(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i * 37 + 11) & 0x7F) | 0x01);
  return s;
}

// A used chip of `type`: 0x00 everywhere, lock bits as given.
void used_chip(const Sandbox& sb, const std::string& type, const char* lockbits = "FF") {
  const sim::ChipType* t = sim::find_chip_type(type);
  ASSERT_NE(t, nullptr) << type;
  chip_run::socket_file(sb, "chip.ini", "type=" + type + "\nlockbits=" + lockbits + "\n");
  chip_run::socket_file(sb, "flash.bin", std::string(t->flash, '\0'));
  if (t->eeprom != 0) chip_run::socket_file(sb, "eeprom.bin", std::string(t->eeprom, '\0'));
}

RunResult run(Sandbox& sb, const std::string& name, const std::string& ops, const std::string& mode = "s") {
  return sb.run({name, "fw.bin", mode, ops}, "ky");
}

std::string chip_ini(const Sandbox& sb) { return sb.read("socket/chip.ini"); }

class FourByteChip : public ::testing::TestWithParam<Kind> {};

// Erase, blank check, write, verify and read back; the chip holds the image, the file the
// chip's bytes. In fast mode too.
TEST_P(FourByteChip, WholeRunHoldsTheImage) {
  const Kind& k = GetParam();
  const std::string img = image(600);
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "FAST=1" : "normal");
    Sandbox sb;
    sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + (fast ? "FAST=1\n" : ""));
    used_chip(sb, k.socket);
    sb.write("fw.bin", img);
    const RunResult r = run(sb, k.name, "etwp600cp600rp600");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    const std::string ex = execution(r);
    EXPECT_EQ(ex.rfind("попыток входа в режим программирования 1\r\n", 0), 0u) << ex;
    EXPECT_NE(ex.find("---> t  - проверяется память программ : " + std::to_string(k.flash) + "\r\nВсего ошибок=0\r\n"),
              std::string::npos)
        << ex;
    EXPECT_NE(ex.find("равнивается память программ с буфером : 600\r\nВсего ошибок=0\r\n"), std::string::npos) << ex;
    EXPECT_EQ(ex.substr(ex.size() - kNoErrors.size()), kNoErrors);
    const std::string flash = sb.read("socket/flash.bin");
    EXPECT_EQ(flash.substr(0, 600), img);
    EXPECT_EQ(flash.find_first_not_of('\xFF', 600), std::string::npos);
    EXPECT_EQ(sb.read("fw.bin"), img);
    const bool named_s52 = std::string(k.name) == "at89s52";
    EXPECT_EQ(r.err.find("по четырёхбайтовому протоколу AT89S52 (эхо 0x69, сигнатура 1E 52 06)") != std::string::npos,
              named_s52)
        << r.err;
  }
}

// Lock levels 2 to 4 as the chip's lock bits, read back with l?; the lock check refuses
// the write (level 2) and the verify (level 3) of the at89s51 name before they start; an
// erase clears them.
TEST_P(FourByteChip, LockLevelsAndTheirRead) {
  const Kind& k = GetParam();
  const char* raw[] = {"", "", "7F", "3F", "1F"};
  for (int level = 2; level <= 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    Sandbox sb;
    sb.ini();
    used_chip(sb, k.socket);
    sb.write("fw.bin", image(64));
    RunResult r = run(sb, k.name, "ewp64l" + std::to_string(level));
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(chip_ini(sb).find(std::string("lockbits=") + raw[level]), std::string::npos) << chip_ini(sb);
    EXPECT_NE(chip_ini(sb).find("lock=" + std::to_string(level)), std::string::npos) << chip_ini(sb);
    // The at89s52 name reads them after an operation that has sent an instruction: it
    // knows its protocol by then.
    const bool s51 = std::string(k.name) == "at89s51";
    r = run(sb, k.name, s51 ? "l?" : "rp1l?");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(execution(r).find("---> l? - чтение битов защиты. Lock=" + std::to_string(level) + "\r\n"), std::string::npos)
        << execution(r);
    if (s51) {
      r = run(sb, k.name, level == 2 ? "wp64" : "cp64");
      EXPECT_EQ(r.code, 2) << r.out;
      EXPECT_NE(r.err.find("уровень защиты " + std::to_string(level)), std::string::npos) << r.err;
    }
    EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 64), image(64));
    r = run(sb, k.name, "et");
    ASSERT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(chip_ini(sb).find("lock=1"), std::string::npos) << chip_ini(sb);
  }
}

// Level 1 writes no lock bit; the at89s52 name in serial mode, once it knows the
// four-byte protocol, also takes l2 as the first command.
TEST_P(FourByteChip, LockWriteAsTheFirstCommand) {
  const Kind& k = GetParam();
  Sandbox sb;
  sb.ini();
  used_chip(sb, k.socket);
  RunResult r = run(sb, k.name, "l1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(execution(r).find("No LOCK\r\n"), std::string::npos) << execution(r);
  EXPECT_NE(chip_ini(sb).find("lockbits=FF"), std::string::npos);
  r = run(sb, k.name, "l2");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(chip_ini(sb).find("lockbits=7F"), std::string::npos) << chip_ini(sb);
}

INSTANTIATE_TEST_SUITE_P(Chips, FourByteChip, ::testing::Values(kS51, kS52),
                         [](const ::testing::TestParamInfo<Kind>& i) { return std::string(i.param.socket == std::string("at89s51") ? "at89s51" : "at89s52_1919"); });

// The at89s52 name on each kind of chip: the bytes on the wire after the entry. The
// AT89S8252-protocol chip gets its erase as ever, with nothing in between; the AT89S52 of
// datasheet 1919 takes the erase's first byte as the fourth of its Programming Enable,
// then its signature is read and the erase goes by its own protocol.
TEST(At89s52Name, EachKindOfChipByItsOwnProtocol) {
  struct Case {
    const char* socket;
    std::vector<uint8_t> sent;
    const char* said;
  };
  const Case cases[] = {
      {"at89s52", {0xAC, 0x53, 0x00, 0xAC, 0x04, 0x00}, "pelk: at89s52: микросхема отвечает по трёхбайтовому протоколу AT89S8252 и программируется им\n"},
      {"at89s52-1919",
       {0xAC, 0x53, 0x00, 0xAC, 0x28, 0x00, 0x00, 0x00, 0x28, 0x01, 0x00, 0x00, 0x28, 0x02, 0x00, 0x00, 0xAC, 0x80, 0x00, 0x00},
       "pelk: at89s52: микросхема отвечает по четырёхбайтовому протоколу AT89S52 (эхо 0x69, сигнатура 1E 52 06) и программируется им\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.socket);
    Sandbox sb;
    sb.ini();
    used_chip(sb, c.socket);
    const RunResult r = run(sb, "at89s52", "e");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(execution(r), "попыток входа в режим программирования 1\r\n---> e  - выполняется стирание\r\n"
                            "память программ стерта\r\n" + kNoErrors);
    EXPECT_EQ(chip_trace::spi_sent(chip_run::tokens(r)), c.sent);
    EXPECT_EQ(r.err, c.said);
    EXPECT_EQ(sb.read("socket/flash.bin"), std::string(8192, '\xFF'));
  }
}

// The at89s52 name drives an AT89S8252-protocol chip exactly as the at89s8252 name does
// the same chip, a sequence without data memory: the same port accesses, byte for byte.
TEST(At89s52Name, OnAnAt89s8252ProtocolChipTheAt89s8252Sequence) {
  std::vector<std::string> traces[2];
  int i = 0;
  for (const char* name : {"at89s52", "at89s8252"}) {
    Sandbox sb;
    sb.ini();
    used_chip(sb, "at89s8252");
    sb.write("fw.bin", image(300));
    const RunResult r = run(sb, name, "etwp300cp300rp300l3");
    ASSERT_EQ(r.code, 0) << r.out;
    traces[i++] = r.trace;
  }
  EXPECT_EQ(traces[0], traces[1]);
}

// A chip of the other protocol in the socket: the run stops before any erase or write,
// with one line on standard error that names what answers, and the chip is as it was.
TEST(FourByteProtocol, SignatureAndProtocolChecksBetweenTheKinds) {
  struct Case {
    const char* name;
    const char* socket;
    const char* ops;
    const char* out;  // in the execution part
    const char* err;
  };
  const Case cases[] = {
      {"at89s51", "at89s8252", "ewp64", "Нет реакции на команду входа в режим последовательного программирования",
       "Programming Enable не получил эха 0x69 в четвёртом байте"},
      {"at89s51", "at89s52", "rp64", "Нет реакции на команду входа в режим последовательного программирования",
       "Programming Enable не получил эха 0x69 в четвёртом байте"},
      {"at89s8252", "at89s51", "rp64", "попыток входа в режим программирования 1",
       "отвечает по четырёхбайтовому протоколу AT89S51/AT89S52 (эхо 0x69, сигнатура 1E 51 06), а не по протоколу AT89S8252"},
      {"at89s53", "at89s52-1919", "ewp64", "попыток входа в режим программирования 1",
       "отвечает по четырёхбайтовому протоколу AT89S51/AT89S52 (эхо 0x69, сигнатура 1E 52 06), а не по протоколу AT89S8252"},
      {"at89s52", "at89s51", "ewp64", "попыток входа в режим программирования 1",
       "микросхема в панельке отвечает как at89s51 (1E 51 06), а не как at89s52"},
      {"at89s51", "at89s52-1919", "ewp64", "попыток входа в режим программирования 1",
       "микросхема в панельке отвечает как at89s52 (1E 52 06), а не как at89s51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " on " + c.socket);
    Sandbox sb;
    sb.ini();
    used_chip(sb, c.socket);
    sb.write("fw.bin", image(64));
    const RunResult r = run(sb, c.name, c.ops);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(execution(r).find(c.out), std::string::npos) << execution(r);
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    EXPECT_EQ(r.final_cmd, 0x40);
    const sim::ChipType* t = sim::find_chip_type(c.socket);
    EXPECT_EQ(sb.read("socket/flash.bin"), std::string(t->flash, '\0'));
  }
}

// A chip locked at level 3 or 4 whose signature does not read (as the AT89S52 of edition
// 1919A has it) is named, not refused, so that the erase unlocks it; unlocked, the same
// bytes stop the run.
TEST(FourByteProtocol, LockedChipWithoutSignatureCanBeErased) {
  struct Case {
    Kind k;
    const char* lockbits;
    int code;
    const char* err;
  };
  const Case cases[] = {
      {kS52, "3F", 0, "сигнатура читается как FF FF FF при уровне защиты 3"},
      {kS51, "1F", 0, "сигнатура читается как FF FF FF при уровне защиты 4"},
      {kS51, "7F", 2, "в панельке не отвечает ни одна микросхема (FF FF FF), ожидалась at89s51"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.k.name) + " lockbits=" + c.lockbits);
    Sandbox sb;
    sb.ini();
    used_chip(sb, c.k.socket, c.lockbits);
    chip_run::socket_file(sb, "chip.ini",
                          std::string("type=") + c.k.socket + "\nlockbits=" + c.lockbits + "\nsignature=FF FF FF\n");
    const RunResult r = run(sb, c.k.name, "et");
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const sim::ChipType* t = sim::find_chip_type(c.k.socket);
    EXPECT_EQ(sb.read("socket/flash.bin"), std::string(t->flash, c.code == 0 ? '\xFF' : '\0'));
  }
}

// The entry retries with a fresh RST rising edge, and gives up after four attempts.
TEST(FourByteProtocol, EntryAttemptsAndTheirEnd) {
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "absent";
  const RunResult r = run(sb, "at89s51", "rp16");
  EXPECT_EQ(r.code, 2);
  const std::vector<uint8_t> sent = chip_trace::spi_sent(chip_run::tokens(r));
  const std::vector<uint8_t> one{0xAC, 0x53, 0x00, 0x00};
  std::vector<uint8_t> four;
  for (int i = 0; i < 4; ++i) four.insert(four.end(), one.begin(), one.end());
  EXPECT_EQ(sent, four);
  const std::vector<unsigned> w = chip_trace::waits(r.trace);
  EXPECT_EQ(w, (std::vector<unsigned>{100, 1, 10, 1, 10, 1, 10, 1}));
}

// Parallel mode is refused, with a line that says to use S.
TEST(FourByteProtocol, ParallelModesRefused) {
  for (const char* mode : {"p", "B"}) {
    Sandbox sb;
    sb.ini();
    const RunResult r = run(sb, "at89s51", "rp16", mode);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find("Данный тип микросхем не поддерживает режим параллельного программирования"), std::string::npos);
    EXPECT_NE(r.err.find("программируйте её в режиме S"), std::string::npos) << r.err;
    EXPECT_EQ(r.port_accesses > 0 ? chip_trace::spi_sent(chip_run::tokens(r)).size() : 0u, 0u);
  }
}

}  // namespace
