// SPDX-License-Identifier: GPL-2.0-or-later
// Whole programming runs against the chip models of the virtual socket: erase,
// blank check, write, verify and read back for every family and mode, what the
// chip holds afterwards, and the failures the socket's faults provoke. Each test is
// skipped while its chip has no model.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "sim/socket.h"
#include "support/chip_run.h"

using chip_run::blank_check;
using chip_run::execution;
using chip_run::image;
using chip_run::kCannot;
using chip_run::kErase;
using chip_run::kErased;
using chip_run::kHandler;
using chip_run::kNoErrors;
using chip_run::num;
using chip_run::retry_lines;
using chip_run::Tokens;
using chip_run::tokens;
using chip_run::total;
using chip_run::write_cmd;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

const std::string kNotReady = "Нет сигнала готовности. Чип испорчен\r\n";

std::string verify_cmd(long n) { return "---> cp - cравнивается память программ с буфером : " + num(n) + "\r\n"; }
std::string read_cmd(long n) { return "---> rp - считывание памяти программ : " + num(n) + "\r\n"; }

// A page's programming time depends on the chip; the lines are compared without it.
std::string without_page_times(const std::string& s) {
  static const std::regex t(" запрограммирвана за +[0-9]+ мс");
  return std::regex_replace(s, t, " запрограммирвана за t мс");
}

enum class Kind { at90s_parallel, at90s_serial, mega_parallel, mega_serial, mcs51 };

struct Program {
  const char* chip;
  const char* mode;
  long flash;   // program memory size
  long n;       // bytes written, verified and read back
  bool blank;   // with a blank check of the whole memory (small memories only)
  Kind kind;
  std::string ident;
};

void PrintTo(const Program& p, std::ostream* os) { *os << p.chip << " " << p.mode; }

// What a readout prints before its bytes (count: b.counter of the readout).
std::string read_head(const Program& p, long count) {
  switch (p.kind) {
    case Kind::at90s_serial:
    case Kind::mega_serial:
      return "serial read " + num(count) + "\r\n";
    case Kind::mega_parallel:
      return "read mega103 flash\r\n";
    default:
      return "";
  }
}

std::string write_lines(const Program& p) {
  switch (p.kind) {
    case Kind::at90s_serial:
      return "serial write program memory " + num(p.n) + "\r\n";
    case Kind::mega_serial:
      return "mega103: serial write program memory " + num(p.n) + "\r\n";
    case Kind::mega_parallel: {
      std::string s = "mega103: write program memory " + num(p.n) + "\r\n";
      const long words = (p.n + 1) / 2;
      for (long first = 0; first < words; first += 128) {
        const long last = std::min(first + 127, words - 1);  // the page is written after its last word
        s += "a=" + num(last >> 8) + "\r\nСтраница #" + num(last >> 8) + " запрограммирвана за t мс\r\n";
      }
      return s;
    }
    default:
      return "";
  }
}

const Program kPrograms[] = {
    {"at90s2313", "p", 2048, 300, true, Kind::at90s_parallel, "MFG_Id= 30   Sig2=145   Sig3=  1\r\n"},
    {"at90s2313", "s", 2048, 300, true, Kind::at90s_serial, "Serial_Init:   MFG_Id= 30    Sig1=145    Sig2=  1\r\n"},
    {"at90s8515", "s", 8192, 300, false, Kind::at90s_serial,
     "Serial_Init:   MFG_Id= 30    Sig1=147    Sig2=  1\r\n"},
    {"at90s1200", "p", 1024, 300, true, Kind::at90s_parallel, "MFG_Id= 30   Sig2=144   Sig3=  1\r\n"},
    {"at90s1200", "s", 1024, 300, true, Kind::at90s_serial, "Serial_Init:   MFG_Id= 30    Sig1=144    Sig2=  1\r\n"},
    {"mega603", "p", 65536, 600, false, Kind::mega_parallel, "MFG_Id= 30   Sig2=150   Sig3=  1\r\n"},
    {"mega103", "s", 131072, 600, false, Kind::mega_serial, "Serial_Init:   MFG_Id= 30    Sig1=151    Sig2=  1\r\n"},
    {"at89c2051", "p", 2048, 300, true, Kind::mcs51, "MFG_Id=30d /Atmel/,  Chip_Id=33d,  Ext_Info=255d\r\n"},
    {"at89c51", "p", 4096, 300, true, Kind::mcs51, "MFG_Id= 30 /Atmel/  Chip_Id= 81  Sig3=255  Vpp=12V\r\n"},
    {"at89c55", "p", 20480, 16386, false, Kind::mcs51, "MFG_Id= 30 /Atmel/  Chip_Id= 85  Sig3=255  Vpp=12V\r\n"},
    {"at89s8252", "p", 8192, 300, true, Kind::mcs51, "MFG_Id= 30 /Atmel/  Chip_Id=114  Vpp=12V\r\n"},
    {"at89s8252", "s", 8192, 300, false, Kind::mcs51, "попыток входа в режим программирования 1\r\n"},
    {"at89s53", "p", 12288, 300, false, Kind::mcs51, "MFG_Id= 30 /Atmel/  Chip_Id= 83  Vpp=12V\r\n"},
};

class ChipProgramAndReadBack : public ::testing::TestWithParam<Program> {};

// Erase, (blank check,) write and verify, then a second run reads the bytes back.
TEST_P(ChipProgramAndReadBack, ChipHoldsTheImageAndGivesItBack) {
  const Program& p = GetParam();
  SKIP_WITHOUT_MODEL(p.chip);
  Sandbox sb;
  sb.ini();
  const std::string img = image(static_cast<size_t>(p.n));
  sb.write("fw.bin", img);
  const std::string ops = std::string("e") + (p.blank ? "t" : "") + "wp" + num(p.n) + "cp" + num(p.n);
  RunResult r = sb.run({p.chip, "fw.bin", p.mode, ops}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  const std::string erase = p.kind == Kind::at90s_serial || p.kind == Kind::mega_serial
                                ? "serial erase FLASH and EEPROM\r\n"
                                : "";
  std::string want = p.ident + kErase + erase + kErased;
  if (p.blank) want += blank_check(p.flash) + read_head(p, p.flash) + total(0);
  want += write_cmd(p.n) + write_lines(p) + verify_cmd(p.n) + read_head(p, p.n) + total(0) + kNoErrors;
  EXPECT_EQ(without_page_times(execution(r)), want);
  EXPECT_EQ(chip_trace::stray(tokens(r)), Tokens{});

  const std::string flash = sb.read("socket/flash.bin");
  ASSERT_EQ(flash.size(), static_cast<size_t>(p.flash));
  EXPECT_TRUE(flash.substr(0, img.size()) == img) << "the chip does not hold the image";
  EXPECT_EQ(flash.find_first_not_of('\xFF', img.size()), std::string::npos) << "not erased beyond the image";

  r = sb.run({p.chip, "back.bin", p.mode, "rp" + num(p.n)}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(execution(r), p.ident + read_cmd(p.n) + read_head(p, p.n) + "Запись файла back.bin\r\nЗаписано " +
                              num(p.n) + " байт\r\n" + kNoErrors);
  EXPECT_TRUE(sb.read("back.bin") == img) << "read back differs";
}

INSTANTIATE_TEST_SUITE_P(Families, ChipProgramAndReadBack, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<Program>& i) {
                           return std::string(i.param.chip) + "_" + i.param.mode;
                         });

// Mode D: the same serial run without the prompt; the chip is left powered and
// running (0x3F, STROBE high on the AT90S; 0x21, STROBE high on the AT89S8252).
TEST(ChipModeD, LeavesTheChipRunning) {
  struct Case {
    const char* chip;
    std::string ident;
    std::string write;  // what the write prints
    Tokens tail;        // the power-down's last operations
  };
  const Case cases[] = {
      {"at90s2313", "Serial_Init:   MFG_Id= 30    Sig1=145    Sig2=  1\r\n", "serial write program memory 4\r\n",
       {"cm 1b", "cm 3f", "stb+"}},
      {"at89s8252", "попыток входа в режим программирования 1\r\n", "", {"cm 21", "stb+"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    sb.write("fw.bin", image(4));
    RunResult r = sb.run({c.chip, "fw.bin", "d", "wp4"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(execution(r), c.ident + write_cmd(4) + c.write + kNoErrors);
    const Tokens t = tokens(r);
    ASSERT_GE(t.size(), c.tail.size());
    EXPECT_EQ(Tokens(t.end() - static_cast<long>(c.tail.size()), t.end()), c.tail);
    EXPECT_EQ(chip_trace::count(t, "reset*"), 0u);
    EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 4), image(4));
  }
}

// ---- The whole-word AVR loops against the chip ----

TEST(ChipWholeWordsOnTheChip, OddCountsProgramVerifyAndReadTheirLastByte) {
  for (const char* mode : {"p", "s"}) {
    SCOPED_TRACE(mode);
    SKIP_WITHOUT_MODEL("at90s2313");
    Sandbox sb;
    sb.ini();
    const std::string img = image(256, 7);
    sb.write("fw.bin", img);
    // wp255 programs byte 254 (and 255, the rest of its word) ...
    RunResult r = sb.run({"at90s2313", "fw.bin", mode, "ewp255cp255"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    std::string flash = sb.read("socket/flash.bin");
    EXPECT_TRUE(flash.substr(0, 256) == img);

    // ... cp255 looks at byte 254 ...
    flash[254] = static_cast<char>(~img[254]);
    chip_run::socket_file(sb, "flash.bin", flash);
    r = sb.run({"at90s2313", "fw.bin", mode, "cp255"}, "k");
    EXPECT_EQ(r.code, 10);
    EXPECT_NE(execution(r).find("Адрес:   254 буфер: " + std::string(3 - num(uint8_t(img[254])).size(), ' ') +
                                num(uint8_t(img[254])) + "  считано: "),
              std::string::npos)
        << execution(r);

    // ... and rp255 saves the 255 bytes the chip gave.
    r = sb.run({"at90s2313", "back.bin", mode, "rp255"}, "k");
    EXPECT_EQ(r.code, 0);
    EXPECT_TRUE(sb.read("back.bin") == flash.substr(0, 255));
  }
}

TEST(ChipWholeWordsOnTheChip, MegaPageWriteOfAnOddCount) {
  SKIP_WITHOUT_MODEL("mega603");
  struct Case {
    const char* mode;
    std::string lines;
  };
  const Case cases[] = {
      {"p", "MFG_Id= 30   Sig2=150   Sig3=  1\r\n" + write_cmd(255) +
                "mega103: write program memory 255\r\na=0\r\nСтраница #0 запрограммирвана за t мс\r\n"},
      {"s", "Serial_Init:   MFG_Id= 30    Sig1=150    Sig2=  1\r\n" + write_cmd(255) +
                "mega103: serial write program memory 255\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Sandbox sb;
    sb.ini();
    const std::string img = image(256, 9);
    sb.write("fw.bin", img);
    RunResult r = sb.run({"mega603", "fw.bin", c.mode, "wp255"}, "k");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(without_page_times(execution(r)), c.lines + kNoErrors);
    const std::vector<unsigned> w = chip_trace::waits(r.trace);
    EXPECT_EQ(std::count(w.begin(), w.end(), 22u), c.mode[0] == 's' ? 1 : 0);  // the serial page write's wait
    EXPECT_TRUE(sb.read("socket/flash.bin").substr(0, 256) == img);
  }
}

// ---- Failures ----

// RDY/BSY that never rises: 254 polls of 1 ms, then the failure; the adapter is
// powered down by the exit handler.
struct NotReadyCase {
  const char* chip;
  std::string before;  // what the write prints before it waits
};

void PrintTo(const NotReadyCase& c, std::ostream* os) { *os << c.chip; }

class ChipNeverReady : public ::testing::TestWithParam<NotReadyCase> {};

TEST_P(ChipNeverReady, EndsTheWriteAfter254Polls) {
  const NotReadyCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "never-ready";
  sb.write("fw.bin", "");  // an empty image: the buffer stays all 0xFF
  RunResult r = sb.run({c.chip, "fw.bin", "b", "wp2"});
  EXPECT_EQ(r.code, 2);
  const std::string out = execution(r);
  ASSERT_NE(out.find("---> wp"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.find("---> wp")), write_cmd(2) + c.before + kNotReady + kHandler);
  const Tokens t = tokens(r);
  Tokens polls;
  for (int i = 0; i < 254; ++i) polls.insert(polls.end(), {"T 1", "R 1"});
  // The 254 polls, then the handler's power-down, which ends in its zeroing.
  EXPECT_NE(std::search(t.begin(), t.end(), polls.begin(), polls.end()), t.end());
  EXPECT_EQ(t.back(), "reset exit");
}

INSTANTIATE_TEST_SUITE_P(Fault, ChipNeverReady,
                         ::testing::Values(NotReadyCase{"at90s4414", ""},
                                           NotReadyCase{"mega103", "mega103: write program memory 2\r\na=0\r\n"},
                                           NotReadyCase{"at89c1051", ""}, NotReadyCase{"at89c52", ""},
                                           NotReadyCase{"at89s8252", ""}),
                         [](const ::testing::TestParamInfo<NotReadyCase>& i) { return std::string(i.param.chip); });

struct NoEchoCase {
  const char* chip;
  int retries;
};

void PrintTo(const NoEchoCase& c, std::ostream* os) { *os << c.chip; }

class ChipNoEcho : public ::testing::TestWithParam<NoEchoCase> {};

TEST_P(ChipNoEcho, AvrThatNeverEchoes) {
  const NoEchoCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "no-echo";
  sb.write("fw.bin", "");  // an empty image: the buffer stays all 0xFF
  RunResult r = sb.run({c.chip, "fw.bin", "s", "cp2"}, "k");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r), retry_lines(c.retries) + kCannot + kHandler);
  EXPECT_EQ(chip_trace::count(tokens(r), "spi ac=*"), static_cast<size_t>(c.retries == 0 ? 1 : c.retries));
}

INSTANTIATE_TEST_SUITE_P(Fault, ChipNoEcho,
                         ::testing::Values(NoEchoCase{"at90s2313", 32}, NoEchoCase{"mega603", 32}),
                         [](const ::testing::TestParamInfo<NoEchoCase>& i) { return std::string(i.param.chip); });

// An AT90S1200 that enters programming mode without echoing 0x53 (the no-echo fault, or
// the socket's echo=no): its attempt sees no 0x53, its signature reads 1E 90 01, and the
// run goes on with one line on standard error. A 1200 that answers nothing fails as
// before (ChipSerialEntry.At90s1200GetsNoRetry).
TEST(ChipFaults, At90s1200WithoutTheEchoGoesOnByItsSignature) {
  SKIP_WITHOUT_MODEL("at90s1200");
  const std::string note =
      "pelk: AT90S1200 не ответила эхом 0x53 на Programming Enable; ее сигнатура 1E 90 01 читается, работа "
      "продолжается\n";
  for (const bool by_socket : {false, true}) {
    SCOPED_TRACE(by_socket ? "chip.ini echo=no" : "PELK_SIM_FAULT=no-echo");
    Sandbox sb;
    sb.ini();
    sb.write("fw.bin", chip_run::image(16));
    if (by_socket) chip_run::socket_file(sb, "chip.ini", "type=at90s1200\necho=no\n");
    else sb.sim.faults = "no-echo";
    RunResult r = sb.run({"at90s1200", "fw.bin", "s", "ewp16cp16"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, note);
    EXPECT_EQ(r.violations, 0u) << r.violation_summary;
    EXPECT_NE(r.out.find(kNoErrors), std::string::npos) << r.out;
    const Tokens t = tokens(r);
    // Every entry is one attempt whose third byte comes back 0xFF, not 0x53.
    EXPECT_GE(chip_trace::count(t, "spi 53=ff"), 2u);
    EXPECT_EQ(chip_trace::count(t, "spi 55=ff"), chip_trace::count(t, "spi 53=ff"));
    EXPECT_EQ(chip_trace::count(t, "spi 55=53"), 0u);
    if (by_socket) {
      EXPECT_NE(sb.read("socket/chip.ini").find("echo=no\n"), std::string::npos);
    }
  }
  // The line is for an AT90S1200 only.
  Sandbox sb;
  chip_run::socket_file(sb, "chip.ini", "type=at90s2313\necho=no\n");
  sim::Socket socket;
  std::string err;
  EXPECT_FALSE(socket.open(sb.path("socket"), "", err));
  EXPECT_NE(err.find("echo=no - только для AT90S1200, а не для микросхемы типа at90s2313"), std::string::npos) << err;
}

// The echo comes from attempt N + 1 on, counted over the whole run: the power-up
// needs N retries, the readout's own entry none. The 32nd attempt is the last.
TEST(ChipFaults, AvrThatEchoesLate) {
  for (int n : {3, 31, 32}) {
    SCOPED_TRACE(n);
    SKIP_WITHOUT_MODEL("at90s2313");
    Sandbox sb;
    sb.ini();
    sb.sim.faults = "echo-after=" + num(n);
    sb.write("fw.bin", "");  // an empty image: the buffer stays all 0xFF
    RunResult r = sb.run({"at90s2313", "fw.bin", "s", "cp2"}, "k");
    if (n < 32) {
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(execution(r), retry_lines(n) + "Serial_Init:   MFG_Id= 30    Sig1=145    Sig2=  1\r\n" + verify_cmd(2) +
                                  "serial read 2\r\n" + total(0) + kNoErrors);
    } else {
      EXPECT_EQ(r.code, 2);
      EXPECT_EQ(execution(r), retry_lines(32) + kCannot + kHandler);
    }
  }
}

TEST(ChipFaults, At89s8252WhoseMisoStaysHigh) {
  SKIP_WITHOUT_MODEL("at89s8252");
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "miso-high";
  sb.write("fw.bin", "");  // an empty image: the buffer stays all 0xFF
  RunResult r = sb.run({"at89s8252", "fw.bin", "s", "cp2"}, "k");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r),
            "\n\rНет реакции на команду входа в режим последовательного программирования\r\n" + kHandler);
  const Tokens t = tokens(r);
  EXPECT_EQ(chip_trace::count(t, "spi ac=*"), 251u);
  EXPECT_EQ(chip_trace::count(t, "cm 23"), 251u);
  EXPECT_EQ(t.back(), "reset exit");
}

// A byte that never programs: the verify reports it; on the AT89S8252 in serial
// mode the data poll never sees it and the write fails, the bytes before it written.
struct WeakCase {
  const char* chip;
  const char* mode;
  const char* fault;
};

void PrintTo(const WeakCase& c, std::ostream* os) { *os << c.chip << " " << c.mode; }

class ChipWeakByte : public ::testing::TestWithParam<WeakCase> {};

TEST_P(ChipWeakByte, VerifyReportsIt) {
  const WeakCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  const std::string img = image(16, 3);
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", img);
  sb.sim.faults = c.fault;
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "wp16cp16"}, "k");
  EXPECT_EQ(r.code, 10);
  const std::string b5 = num(uint8_t(img[5]));
  EXPECT_NE(execution(r).find("Адрес:     5 буфер: " + std::string(3 - b5.size(), ' ') + b5 + "  считано: 255\r\n" +
                              total(1) + "\a\aВсего 1 ошибок\r\n"),
            std::string::npos)
      << execution(r);
  const std::string flash = sb.read("socket/flash.bin");
  EXPECT_EQ(flash[5], '\xFF');
  EXPECT_TRUE(flash.substr(6, 10) == img.substr(6, 10));
}

INSTANTIATE_TEST_SUITE_P(Fault, ChipWeakByte,
                         ::testing::Values(WeakCase{"at90s8515", "p", "weak=5"}, WeakCase{"at90s2313", "s", "weak=0x5"},
                                           WeakCase{"mega603", "p", "weak=5"}, WeakCase{"at89c4051", "p", "weak=5"},
                                           WeakCase{"at89c51", "p", "weak=5"}, WeakCase{"at89s8252", "p", "weak=5"}),
                         [](const ::testing::TestParamInfo<WeakCase>& i) {
                           return std::string(i.param.chip) + "_" + i.param.mode;
                         });

TEST(ChipWeakByteSerial, At89s8252DataPollGivesUp) {
  SKIP_WITHOUT_MODEL("at89s8252");
  const std::string img = image(16, 3);
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", img);
  sb.sim.faults = "weak=5";
  RunResult r = sb.run({"at89s8252", "fw.bin", "s", "wp16"}, "k");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r), "попыток входа в режим программирования 1\r\n" + write_cmd(16) +
                              "Нет сигнала готовности. Программирование не удалось\r\n" + kHandler);
  const std::string flash = sb.read("socket/flash.bin");
  EXPECT_TRUE(flash.substr(0, 5) == img.substr(0, 5));
  EXPECT_EQ(flash.substr(5), std::string(flash.size() - 5, '\xFF'));
  // The last byte's poll: 254 reads of 1 ms each, then the adapter is switched off.
  const Tokens t = tokens(r);
  ASSERT_GE(t.size(), 254u * 4 + 1);
  const auto last_poll = std::find(t.rbegin(), t.rend(), "T 1").base() - 1;  // then the handler's power-down
  ASSERT_GE(last_poll - t.begin(), 254 * 4);
  for (long i = 0; i < 254; ++i) EXPECT_EQ(*(last_poll - 4 * i), "T 1");
  EXPECT_EQ(t.back(), "reset exit");
}

// The programming voltage follows the third identification byte of the
// AT89C51/52/55, unless the mode letter forces it.
struct VppCase {
  const char* name;
  const char* chip;
  const char* signature;
  const char* mode;
  std::string line;
};

void PrintTo(const VppCase& c, std::ostream* os) { *os << c.name; }

class ChipVpp : public ::testing::TestWithParam<VppCase> {};

TEST_P(ChipVpp, ThirdSignatureByteAndModeLetter) {
  const VppCase& c = GetParam();
  SKIP_WITHOUT_MODEL(c.chip);
  Sandbox sb;
  // A third byte outside the table is no signature of the chip; the run is to go on to
  // show the programming voltage it falls back to.
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");
  chip_run::socket_file(sb, "chip.ini", std::string("type=") + c.chip + "\nsignature=" + c.signature + "\n");
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "cp0"}, "k");
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(execution(r), c.line + verify_cmd(0) + total(0) + kNoErrors);
}

INSTANTIATE_TEST_SUITE_P(
    Signature, ChipVpp,
    ::testing::Values(
        VppCase{"FiveVolt", "at89c51", "1E 51 05", "p", "MFG_Id= 30 /Atmel/  Chip_Id= 81  Sig3=  5  Vpp=5V\r\n"},
        VppCase{"FiveVoltForcedHigh", "at89c51", "1E 51 05", "h",
                "MFG_Id= 30 /Atmel/  Chip_Id= 81  Sig3=  5  принудительно задано Vpp=12V\r\n"},
        VppCase{"TwelveVoltForcedLow", "at89c52", "1E 52 FF", "L",
                "MFG_Id= 30 /Atmel/  Chip_Id= 82  Sig3=255  принудительно задано Vpp=5V\r\n"},
        VppCase{"D2", "at89c52", "1E 52 D2", "p", "MFG_Id= 30 /Atmel/  Chip_Id= 82  Sig3=210  Vpp=12V\r\n"},
        VppCase{"Unknown", "at89c55", "1E 55 12", "p",
                "MFG_Id= 30 /Atmel/  Chip_Id= 85  Sig3= 18   Неизвестное Vpp :  Sig3= 18\r\nУстановлено Vpp=5V\r\n"}),
    [](const ::testing::TestParamInfo<VppCase>& i) { return std::string(i.param.name); });

// A 5 V part programs at the 5 V its third byte asks for; a 12 V part forced to 5 V
// does not program, which the verify shows.
TEST(ChipVppWrite, ProgrammingAtTheChosenVoltage) {
  SKIP_WITHOUT_MODEL("at89c51");
  const std::string img = image(4, 11);
  {
    Sandbox sb;
    sb.ini();
    sb.write("fw.bin", img);
    chip_run::socket_file(sb, "chip.ini", "type=at89c51\nsignature=1E 51 05\n");
    RunResult r = sb.run({"at89c51", "fw.bin", "p", "ewp4cp4"}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_TRUE(sb.read("socket/flash.bin").substr(0, 4) == img);
  }
  {
    Sandbox sb;
    sb.ini();
    sb.write("fw.bin", img);
    RunResult r = sb.run({"at89c51", "fw.bin", "l", "wp4cp4"}, "k");
    EXPECT_EQ(r.code, 10) << r.out;
    EXPECT_EQ(sb.read("socket/flash.bin"), std::string(4096, '\xFF'));
  }
}

}  // namespace
