// SPDX-License-Identifier: GPL-2.0-or-later
// Runs with image files of every format: firmware built from source by the real
// toolchains (avr-gcc for the AT90S2313, sdcc for the AT89C2051), given as Intel HEX
// and as ELF, programmed and verified on the virtual board; reads saved in the form
// the toolchain's objcopy reads back; files that are malformed, hold more than the
// run programs, or are not there.
#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/chip_trace.h"
#include "support/process.h"
#include "support/run.h"

using testing_support::Proc;
using testing_support::RunResult;
using testing_support::run_tool;
using testing_support::Sandbox;
using testing_support::Spawn;
using testing_support::tool;

namespace {

constexpr const char* kAvrSource = R"(#include <avr/io.h>
#include <avr/eeprom.h>
uint8_t EEMEM table[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
static volatile uint8_t counter = 3;  /* .data: copied from flash after .text */
int main(void) {
  DDRB = 0xFF;
  for (;;) {
    PORTB = counter++;
    for (volatile uint16_t i = 0; i < 1000; i++) {}
  }
}
)";

constexpr const char* kMcs51Source = R"(#include <8051.h>
__code unsigned char table[] = {1, 2, 3, 4, 5, 6, 7, 8};
void main(void) {
  unsigned char i = 0;
  for (;;) {
    P1 = table[i++ & 7];
  }
}
)";

// The AVR firmware as the toolchain makes it: blink.elf (program, .data and EEPROM),
// blink.hex (program only), all.hex (with the EEPROM at 0x810000) and the reference
// bytes: flash.ref (the program memory image) and eeprom.ref.
bool build_avr(Sandbox& sb) {
  for (const char* t : {"avr-gcc", "avr-objcopy"})
    if (tool(t).empty()) return false;
  sb.write("blink.c", kAvrSource);
  run_tool(sb, {"avr-gcc", "-mmcu=at90s2313", "-Os", "-o", "blink.elf", "blink.c"});
  run_tool(sb, {"avr-objcopy", "-O", "ihex", "-R", ".eeprom", "blink.elf", "blink.hex"});
  run_tool(sb, {"avr-objcopy", "-O", "ihex", "blink.elf", "all.hex"});
  run_tool(sb, {"avr-objcopy", "-O", "binary", "-R", ".eeprom", "blink.elf", "flash.ref"});
  run_tool(sb, {"avr-objcopy", "-O", "binary", "-j", ".eeprom", "--change-section-lma", ".eeprom=0", "blink.elf",
                "eeprom.ref"});
  return !::testing::Test::HasFatalFailure();
}

// The 8051 firmware: b51.hex from sdcc's own HEX output, b51.elf converted from it
// by objcopy (sdcc makes no ELF for the 8051), and flash.ref.
bool build_mcs51(Sandbox& sb) {
  for (const char* t : {"sdcc", "objcopy"})
    if (tool(t).empty()) return false;
  sb.write("b51.c", kMcs51Source);
  run_tool(sb, {"sdcc", "-mmcs51", "--code-size", "2048", "b51.c"});
  run_tool(sb, {"objcopy", "-I", "ihex", "-O", "binary", "b51.ihx", "flash.ref"});
  run_tool(sb, {"objcopy", "-I", "ihex", "-O", "elf32-little", "b51.ihx", "b51.elf"});
  sb.write("b51.hex", sb.read("b51.ihx"));
  return !::testing::Test::HasFatalFailure();
}

// The chip's memory after programming `ref` from address 0 into an erased chip.
std::string programmed(const std::string& ref, size_t size) {
  std::string chip(size, '\xFF');
  chip.replace(0, ref.size(), ref);
  return chip;
}

struct Firmware {
  const char* chip;
  const char* file;
  size_t flash;
};

void PrintTo(const Firmware& f, std::ostream* os) { *os << f.chip << " " << f.file; }

class ToolchainFirmware : public ::testing::TestWithParam<Firmware> {};

TEST_P(ToolchainFirmware, ProgramsAndVerifies) {
  const Firmware& f = GetParam();
  Sandbox sb;
  const bool avr = std::string(f.chip) == "at90s2313";
  if (!(avr ? build_avr(sb) : build_mcs51(sb))) GTEST_SKIP() << "toolchain not installed";
  sb.ini();
  sb.sim.chip = f.chip;
  const std::string ref = sb.read("flash.ref");
  const std::string n = std::to_string(f.flash);
  RunResult r = sb.run({f.chip, f.file, "b", "ewp" + n + "cp" + n});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Загружено " + std::to_string(ref.size()) + " байт\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Ошибок не зарегистрировано."), std::string::npos) << r.out;
  EXPECT_EQ(sb.read("socket/flash.bin"), programmed(ref, f.flash));
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolchainFirmware,
                         ::testing::Values(Firmware{"at90s2313", "blink.hex", 2048},
                                           Firmware{"at90s2313", "blink.elf", 2048},
                                           Firmware{"at90s2313", "all.hex", 2048},
                                           Firmware{"at89c2051", "b51.hex", 2048},
                                           Firmware{"at89c2051", "b51.elf", 2048}),
                         [](const ::testing::TestParamInfo<Firmware>& i) {
                           std::string name = std::string(i.param.chip) + "_" + i.param.file;
                           for (char& c : name)
                             if (c == '.') c = '_';
                           return name;
                         });

// The program part is the image of a program-memory run; the file's EEPROM data is
// named on standard error and left alone, and standard output is that of the same
// run with a HEX file that has no EEPROM data.
TEST(ToolchainEeprom, ProgramRunNamesTheEepromItLeaves) {
  Sandbox sb;
  if (!build_avr(sb)) GTEST_SKIP() << "toolchain not installed";
  sb.ini();
  sb.sim.chip = "at90s2313";
  sb.write("plain.hex", sb.read("blink.hex"));
  RunResult plain = sb.run({"at90s2313", "plain.hex", "b", "ewp2048cp2048"});
  sb.write("plain.hex", sb.read("blink.elf"));
  RunResult elf = sb.run({"at90s2313", "plain.hex", "b", "ewp2048cp2048"});
  EXPECT_EQ(elf.code, 0);
  // The same but for the file's length.
  auto without_len = [](std::string out) {
    const size_t at = out.find(" len=");
    return out.erase(at, out.find('\r', at) - at);
  };
  EXPECT_EQ(without_len(elf.out), without_len(plain.out));
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(elf.err, "pelk: plain.hex содержит также данные EEPROM (6 байт); этот запуск их не программирует\n");
}

// A sequence of data-memory commands alone takes the EEPROM region as its image.
TEST(ToolchainEeprom, DataRunTakesTheEepromRegion) {
  Sandbox sb;
  if (!build_avr(sb)) GTEST_SKIP() << "toolchain not installed";
  sb.ini();
  sb.sim.chip = "at90s2313";
  for (const char* file : {"blink.elf", "all.hex"}) {
    SCOPED_TRACE(file);
    RunResult r = sb.run({"at90s2313", file, "b", "wd128cd128"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Загружено 6 байт\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(sb.read("socket/eeprom.bin"), programmed(sb.read("eeprom.ref"), 128));
    EXPECT_NE(r.err.find(" содержит также данные памяти программ ("), std::string::npos) << r.err;
  }
}

// A file of a region format with no EEPROM region is one buffer from address 0, as a
// raw file is: a data-memory run programs its bytes, never 0xFF in their place.
TEST(ImageRegions, DataRunWithoutAnEepromRegionTakesAddressZero) {
  Sandbox sb;
  sb.ini();
  sb.sim.chip = "at90s2313";
  sb.write("data.hex", ":04000000A1B2C3D412\n:00000001FF\n");
  sb.write("data.srec", "S1070000A1B2C3D40E\nS9030000FC\n");
  for (const char* file : {"data.hex", "data.srec"}) {
    SCOPED_TRACE(file);
    std::filesystem::remove_all(sb.path("socket"));
    const RunResult r = sb.run({"at90s2313", file, "b", "wd4cd4"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(sb.read("socket/eeprom.bin").substr(0, 5), std::string("\xA1\xB2\xC3\xD4\xFF"));
  }
}

// A sequence of both memories takes each region for its own commands: the program
// memory for wp/cp, the EEPROM region for wd/cd; a read of both into the ELF file saves
// both, and objcopy takes each back out.
TEST(ToolchainEeprom, BothMemoriesFromOneFile) {
  Sandbox sb;
  if (!build_avr(sb)) GTEST_SKIP() << "toolchain not installed";
  sb.ini();
  sb.sim.chip = "at90s2313";
  const std::string flash = sb.read("flash.ref");
  for (const char* file : {"blink.elf", "all.hex"}) {
    SCOPED_TRACE(file);
    RunResult r = sb.run({"at90s2313", file, "b", "etwp2048cp2048wd7cd7"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("Загружено " + std::to_string(flash.size() + 6) + " байт\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(sb.read("socket/flash.bin"), programmed(flash, 2048));
    EXPECT_EQ(sb.read("socket/eeprom.bin"), programmed(sb.read("eeprom.ref"), 128));
  }
  sb.write("back.elf", sb.read("blink.elf"));
  RunResult r = sb.run({"at90s2313", "back.elf", "b", "rp" + std::to_string(flash.size()) + "rd6"}, "yy");
  EXPECT_EQ(r.code, 0) << r.out;
  run_tool(sb, {"avr-objcopy", "-O", "binary", "-R", ".eeprom", "back.elf", "flash.back"});
  run_tool(sb, {"avr-objcopy", "-O", "binary", "-j", ".eeprom", "--change-section-lma", ".eeprom=0", "back.elf",
                "eeprom.back"});
  EXPECT_EQ(sb.read("flash.back"), flash);
  EXPECT_EQ(sb.read("eeprom.back"), sb.read("eeprom.ref"));
}

// A read into a new x.hex writes Intel HEX that objcopy turns back into the chip's
// bytes; a read into an existing ELF or S-record file keeps its format.
TEST(ToolchainReadBack, SavedFilesReadBackByObjcopy) {
  Sandbox sb;
  if (!build_avr(sb)) GTEST_SKIP() << "toolchain not installed";
  sb.ini();
  sb.sim.chip = "at90s2313";
  ASSERT_EQ(sb.run({"at90s2313", "blink.hex", "b", "ewp2048"}).code, 0);
  const std::string chip = sb.read("socket/flash.bin");
  struct Case {
    const char* file;
    const char* input;  // the format objcopy reads it in
  };
  sb.write("old.elf", sb.read("blink.elf"));
  sb.write("old.srec", "S9030000FC\n");
  for (const Case& c : {Case{"x.hex", "ihex"}, Case{"old.elf", "elf32-avr"}, Case{"old.srec", "srec"}}) {
    SCOPED_TRACE(c.file);
    RunResult r = sb.run({"at90s2313", c.file, "b", "rp2048"}, "y");
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_NE(r.out.find("Записано 2048 байт\r\n"), std::string::npos) << r.out;
    run_tool(sb, {"avr-objcopy", "-I", c.input, "-O", "binary", c.file, "back.bin"});
    EXPECT_EQ(sb.read("back.bin"), chip);
  }
}

// One bad checksum: one line on standard error, exit code 1, and nothing on the port
// but the start reset and the exit reset.
TEST(ToolchainMalformed, BadChecksumRefusedBeforeTheChip) {
  Sandbox sb;
  if (!build_avr(sb)) GTEST_SKIP() << "toolchain not installed";
  sb.ini();
  sb.sim.chip = "at90s2313";
  std::string hex = sb.read("blink.hex");
  const size_t line2 = hex.find('\n') + 1;
  const size_t cr = hex.find('\r', line2);
  char& last = hex[cr - 1];
  last = last == '0' ? '1' : '0';
  sb.write("bad.hex", hex);
  RunResult r = sb.run({"at90s2313", "bad.hex", "b", "ewp2048cp2048"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err.rfind("pelk: bad.hex: строка 2: контрольная сумма ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_EQ(r.out.find("Загружено"), std::string::npos) << r.out;
  EXPECT_EQ(chip_trace::parse(r.trace), (std::vector<std::string>{"reset start", "reset exit"}));
}

}  // namespace

namespace {

// A HEX file of more than 256 MiB (sparse here) is refused before it is read whole.
TEST(ImageMalformed, OversizedFileRefusedBeforeTheChip) {
  Sandbox sb;
  sb.ini();
  sb.write("big.hex", ":00000001FF\n");
  ASSERT_EQ(::truncate(sb.path("big.hex").c_str(), (256LL << 20) + 1), 0);
  RunResult r = sb.run({"at90s2313", "big.hex", "b", "wp16"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.err, "pelk: big.hex: 268435457 байт, больше 256 МиБ, допустимых для файла образа этого формата\n");
  EXPECT_EQ(chip_trace::parse(r.trace), (std::vector<std::string>{"reset start", "reset exit"}));
}

// A write or verify with an image file that is not there stops after the checking
// pass, before the chip, with one line on standard error and exit code 1; a read,
// which makes the file, and a write or verify of 0 bytes, which take nothing, go on.
TEST(ImageMissing, WriteOrVerifyNamesTheMissingFile) {
  struct Case {
    const char* ops;
    bool stops;
  };
  for (const Case& c : {Case{"wp16", true}, Case{"cd16", true}, Case{"etwp16cp16", true}, Case{"rp16", false},
                        Case{"e", false}, Case{"cp0", false}}) {
    SCOPED_TRACE(c.ops);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({"at90s2313", "fw.bni", "b", c.ops}, "n");
    EXPECT_NE(r.out.find("\r\nФайл fw.bni не существует. Загружено 0 байт\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err, c.stops ? "pelk: fw.bni не существует, и командам записи и сравнения нечего взять (нет ли ошибки "
                               "в имени?); работа остановлена до обращения к микросхеме\n"
                             : "");
    EXPECT_EQ(r.code == 1, c.stops) << r.out;
    if (c.stops) {
      EXPECT_EQ(r.out.find("исполнение:"), std::string::npos) << r.out;
      EXPECT_EQ(chip_trace::parse(r.trace), (std::vector<std::string>{"reset start", "reset exit"}));
    }
  }
}

}  // namespace
