// SPDX-License-Identifier: GPL-2.0-or-later
// Erase, readout and write sequences of every parallel family on an empty socket
// (inputs float high, the ready line is high at once), read back from the trace as
// signal-layer operations; the waits of whole runs; the whole-word AVR loops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/lpt.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/io.h"
#include "support/chip_run.h"

using chip_run::execution;
using chip_run::ChipSequence;
using chip_run::kAt89s8252LockRead;
using chip_run::kAt90sLockRead;
using chip_run::kMegaLockRead;
using chip_run::kReady;
using chip_run::operations;
using chip_run::operator+;
using chip_run::run_empty;
using chip_run::SequenceCase;
using chip_run::Tokens;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// AVR parallel readout of one word (both address bytes, then OE low with BS low, high).
// BS1 holds while XTAL1 falls; it changes in a load of its own.
Tokens avr_read_word(const char* lo) {
  return {"cm 83", std::string("out ") + lo, "stb+", "stb-", "cm a3", "cm 83", "cm 87", "out 00", "stb+", "stb-",
          "cm a7", "cm 87", "cm 83", "stb+", "cm 82", "in ff", "cm 86", "in ff"};
}

const SequenceCase kOps[] = {
    {"EraseAvr", "at90s8515", "b", "e",
     {"sea 0000", "cm 93", "out 80", "stb+", "stb-", "cm b3", "cm 93", "cm 91", "T 40", "cm 93", "T 40"}},
    {"Erase2051", "at89c4051", "b", "e", {"sea 8000", "cm 83", "T 1", "cm 82", "T 15", "cm 83", "cm 01"}},
    {"Erase8252", "at89s8252", "b", "e",
     {"stb+", "sea 4000", "cm a0", "cm 80", "T 50", "cm a0", "cm 20", "sea 0000"}},
    {"ReadAt90s", "at90s2313", "b", "cp4",
     // The Load Command lines settle before XTAL1 rises.
     kAt90sLockRead + Tokens{"sea 0000", "cm 9b", "out 02", "stb+", "stb-", "cm 93", "cm b3", "cm 93"} +
         avr_read_word("00") +
         avr_read_word("01")},
    {"ReadMega", "mega103", "b", "cp2",
     kMegaLockRead + Tokens{"sea 0000", "cm 93", "out 02", "stb+", "stb-", "cm b3", "cm 93"} + avr_read_word("00")},
    // The address counter steps between bytes only: n - 1 pulses for n bytes.
    {"Read2051", "at89c1051", "b", "cp3",
     {"cm 19", "sea 0000", "sea 8000", "stb+", "in ff", "cm 39", "cm 19", "in ff", "cm 39", "cm 19", "in ff",
      "cm 19"}},
    {"Read51", "at89c51", "b", "cp2",
     {"stb+", "cm 38", "sea 0000", "R 11", "in ff", "R 11", "cm 38", "sea 0001", "R 11", "in ff", "R 11"}},
    {"Read8252", "at89s53", "b", "cp2",
     kAt89s8252LockRead +
         Tokens{"stb+", "sea 0000", "cm b8", "R 11", "in ff", "R 6", "sea 0001", "cm b8", "R 11", "in ff", "R 6"}},
    {"WriteAt90s", "at90s1200", "b", "wp2",
     kAt90sLockRead +
         Tokens{"sea 0000", "cm 93", "out 10", "stb+", "stb-", "cm b3", "cm 93", "cm 83", "out 00", "stb+", "stb-",
            "cm a3", "cm 83", "cm 87", "out 00", "stb+", "stb-", "cm a7", "cm 87", "cm 83", "cm 8b", "out ff", "stb+",
            "stb-", "cm ab", "cm 8b", "stb+", "cm 81", "cm 83"} +
         kReady + Tokens{"cm 8b", "out ff", "stb-", "cm ab", "cm 8b", "stb+", "cm 87", "cm 85", "cm 87"} + kReady},
    {"WriteMega", "mega603", "b", "wp2",
     kMegaLockRead + Tokens{"sea 0000", "sea 0000", "cm 93", "out 10", "stb+", "stb-", "cm b3", "cm 93", "cm 9b",
            "cm 83", "out 00", "stb+", "stb-", "cm a3", "cm 83",                          // address low byte
            "cm 8b", "out ff", "stb+", "stb-", "cm ab", "cm 8b", "sea 4000", "sea 0000",  // data low, PAGEL
            "cm 8f", "out ff", "stb+", "stb-", "cm af", "cm 8f", "sea 4000", "sea 0000",  // data high, PAGEL
            "cm 87", "out 00", "stb+", "stb-", "cm a7", "cm 87", "cm 9d", "cm 9b"} +       // page write
         kReady +
         Tokens{"cm 93", "out 00", "stb+", "stb-", "cm b3", "cm 93", "cm 93", "out 10", "stb+", "stb-", "cm b3",
                "cm 93"}},
    {"Write2051", "at89c2051", "b", "wp2",
     Tokens{"cm 01", "sea 0000", "sea 8000", "cm 1d", "cm 9d", "out ff", "stb+", "stb-", "cm 9c", "cm 9d"} + kReady +
         Tokens{"cm bd", "cm 9d", "cm 9d", "out ff", "stb+", "stb-", "cm 9c", "cm 9d"} + kReady +
         Tokens{"cm 9d", "stb+", "cm 01"}},
    // 12 V part: the programming voltage goes off before the ready wait.
    {"Write51At12V", "at89c52", "b", "wp1",
     Tokens{"sea 8000", "cm b8", "R 9", "out ff", "stb+", "stb-", "cm 98", "R 3", "cm b8", "R 11", "cm 38"} + kReady},
    {"Write51At5V", "at89c52", "l", "wp1",
     Tokens{"sea 8000", "cm 38", "R 9", "out ff", "stb+", "stb-", "cm 18", "R 3", "cm 38", "R 11", "cm 38"} + kReady},
    // The AT89S8252 keeps the programming voltage during the ready wait.
    {"Write8252", "at89s8252", "b", "wp1",
     kAt89s8252LockRead +
         Tokens{"sea 8000", "cm b8", "R 9", "out ff", "stb+", "stb-", "cm 98", "R 3", "cm b8", "R 11"} + kReady},
};

INSTANTIATE_TEST_SUITE_P(Parallel, ChipSequence, ::testing::ValuesIn(kOps), chip_run::sequence_name);

// The AT89C55 carries address bit 14 on command bit 2, never on the address latch;
// at 5 V no command value of the write has the programming-voltage bit.
TEST(ChipLongAddress, At89c55AboveSixteenKilobytes) {
  Sandbox sb;
  RunResult r = run_empty(sb, "at89c55", "L", "wp16386cp16386");
  EXPECT_EQ(r.code, 0) << r.out;
  const Tokens t = operations(r, "at89c55");
  EXPECT_EQ(chip_trace::stray(t), Tokens{});
  // Bytes 16384 and 16385: load, end of the pulse and voltage off while writing, then the read.
  EXPECT_EQ(chip_trace::count(t, "cm 3c"), 8u);
  EXPECT_EQ(chip_trace::count(t, "cm 1c"), 2u);     // their programming pulses
  EXPECT_EQ(chip_trace::count(t, "sea 8000"), 2u);  // writes of bytes 0 and 16384
  EXPECT_EQ(chip_trace::count(t, "sea 0000"), 2u);  // reads of bytes 0 and 16384
  for (const std::string& tok : t)
    if (tok.rfind("sea ", 0) == 0) {
      EXPECT_EQ(std::stoul(tok.substr(4), nullptr, 16) & 0x4000, 0u) << tok;
    }
  for (const std::string& tok : t)
    if (tok.rfind("cm ", 0) == 0) {
      EXPECT_LT(std::stoul(tok.substr(3), nullptr, 16), 0x80u) << tok;
    }
}

// The waits of a whole run are exactly the sequences' own.
TEST(ChipWaits, EveryFamilyWaitsOnlyWhereItsSequencesDo) {
  struct Case {
    const char* chip;
    const char* mode;
    std::vector<unsigned> waits;
  };
  const std::vector<unsigned> avr_serial_no_echo = [] {
    std::vector<unsigned> w{60};
    w.insert(w.end(), 32, 100);
    return w;
  }();
  const std::vector<unsigned> s8252_no_answer = [] {
    std::vector<unsigned> w{100};
    w.insert(w.end(), 251, 10);
    return w;
  }();
  const Case cases[] = {
      {"at90s2313", "b", {1, 10, 40, 40, 1, 1, 1, 1}},    // power, erase, 4 ready waits
      {"mega103", "b", {1, 10, 40, 40, 1}},               // one page
      {"at89c2051", "b", {15, 10, 1, 15, 1, 1, 1, 1}},    // power, erase pulse, 4 bytes
      {"at89c51", "b", {15, 1, 1, 1, 10, 50, 1, 1, 1, 1}},
      {"at89s8252", "b", {15, 1, 1, 10, 50, 1, 1, 1, 1}},
      {"at90s8515", "s", avr_serial_no_echo},             // the entry fails on an empty socket
      {"at89s8252", "s", s8252_no_answer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode);
    Sandbox sb;
    RunResult r = run_empty(sb, c.chip, c.mode, "etwp4cp4");
    EXPECT_EQ(chip_trace::waits(r.trace), c.waits);
  }
}

// The AVR word loops cover whole words: an odd count n covers n + 1 bytes.
TEST(ChipWholeWords, OddCountsCoverTheirLastWord) {
  struct Case {
    const char* chip;
    std::string ops;
    const char* token;  // one per word handled
    size_t words;
  };
  const Case cases[] = {
      {"at90s2313", "wp5", "cm 81", 3},  // bytes 0-5
      {"at90s2313", "wp255", "cm 81", 128},
      {"at90s2313", "wp0", "cm 81", 1},
      {"at90s2313", "wp1", "cm 81", 1},
      {"at90s2313", "cp255", "cm 82", 128},
      {"mega603", "cp3", "cm 82", 2},
      {"mega603", "wp255", "cm 9d", 1},  // one page write
      {"mega603", "wp257", "cm 9d", 2},
      {"mega603", "wp1", "cm 9d", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.ops);
    Sandbox sb;
    RunResult r = run_empty(sb, c.chip, "b", c.ops);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(chip_trace::count(operations(r, c.chip), c.token), c.words);
  }

  // wp255 on a mega programs its one page once; rp255 reads 256 bytes and saves 255.
  Sandbox sb;
  RunResult r = run_empty(sb, "mega603", "b", "wp255rp255", "y");  // the read replaces the empty image
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(execution(r).find("mega103: write program memory 255\r\na=0\r\nСтраница #0 запрограммирвана за   1 мс\r\n"
                              "---> rp - считывание памяти программ : 255\r\nread mega103 flash\r\n"
                              "Запись файла fw.bin\r\nФайл fw.bin существует. Переписать? (Y/N)   Y\r\n"
                              "Существующий файл fw.bin был переименован в fw.$$$\r\nЗаписано 255 байт\r\n"),
            std::string::npos)
      << execution(r);
  // 256 bytes, and the lock read before the write.
  EXPECT_EQ(chip_trace::count(operations(r, "mega603"), "in ff"), 257u);
  EXPECT_EQ(sb.read("fw.bin"), std::string(255, '\xFF'));
}

// A verify finds the buffer bytes an empty socket does not give back, with the
// address in 6 columns and both bytes in 3.
TEST(ChipVerify, MismatchLinesAndTotals) {
  Sandbox sb;
  sb.write("fw.bin", std::string("\x01\xFF\xFF\x7F", 4));
  RunResult r = run_empty(sb, "at89c2051", "b", "cp4cp2");
  EXPECT_EQ(r.code, 10);
  EXPECT_EQ(execution(r),
            "MFG Id = 255d,  Chip_Id=255d,  Ext_Info=255d\r\n"
            "---> cp - cравнивается память программ с буфером : 4\r\n"
            "Адрес:     0 буфер:   1  считано: 255\r\n"
            "Адрес:     3 буфер: 127  считано: 255\r\n"
            "Всего ошибок=2\r\n"
            "---> cp - cравнивается память программ с буфером : 2\r\n"
            "Адрес:     0 буфер:   1  считано: 255\r\n"
            "Всего ошибок=1\r\n"
            "\a\aВсего 3 ошибок\r\n");
}

// The blank check of the whole memory reads every byte once.
TEST(ChipBlankCheck, CoversTheWholeProgramMemory) {
  Sandbox sb;
  RunResult r = run_empty(sb, "at89s53", "b", "t");
  EXPECT_EQ(r.code, 0);
  const Tokens t = operations(r, "at89s53");
  EXPECT_EQ(chip_trace::count(t, "in ff"), 12288u + 1);  // and the lock read before it
  EXPECT_EQ(t[t.size() - 5], "sea 2fff");
  EXPECT_EQ(execution(r), "MFG_Id=255  Chip_Id=255  Vpp=12V\r\n---> t  - проверяется память программ : 12288\r\n"
                          "Всего ошибок=0\r\nОшибок не зарегистрировано.\r\n");
}

// ---- The ready wait against a port whose ready line rises at a given poll ----

class ReadyPort : public testing_support::TestHost {
 public:
  int ready_at = -1;  // the poll that first reads ready (-1: never)
  int polls = 0;
  uint8_t port_read(uint16_t) override {
    ++polls;
    return (ready_at > 0 && polls >= ready_at) ? 0x7F : 0x77;  // bit 3: RDY/BSY
  }
};

class ChipReadyWait : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    plat = &port;
    lptvar.por = lpt2;
  }
  ReadyPort port;
};

TEST_F(ChipReadyWait, CountsItsOneMillisecondPolls) {
  for (int at : {1, 249}) {
    port.polls = 0;
    port.waits.clear();
    port.ready_at = at;
    EXPECT_EQ(ready_wait(), at);
    EXPECT_EQ(port.waits, std::vector<unsigned>(static_cast<size_t>(at), 1u));
  }
  port.polls = 0;
  port.ready_at = -1;
  EXPECT_EQ(ready_poll(), 254);  // without the failure test: gives up silently
  EXPECT_EQ(port.polls, 254);
  EXPECT_EQ(port.out_raw, "");
}

// Ready from the 250th poll on counts as never ready, as does no ready at all.
TEST_F(ChipReadyWait, FailsFrom250Polls) {
  for (int at : {250, 253, -1}) {
    SCOPED_TRACE(at);
    port.polls = 0;
    port.out_raw.clear();
    port.ready_at = at;
    try {
      ready_wait();
      ADD_FAILURE() << "the wait returned";
    } catch (const ProgramEnd& e) {
      EXPECT_EQ(e.code, 2);
    }
    EXPECT_EQ(port.polls, at > 0 ? at : 254);
    EXPECT_EQ(testing_support::from_cp866(port.out_raw), "Нет сигнала готовности. Чип испорчен\r\n");
  }
}

}  // namespace
