// SPDX-License-Identifier: GPL-2.0-or-later
// Chips of the part database (Debian's /etc/avrdude.conf) on the virtual adapter:
// firmware that avr-gcc builds now, programmed into today's AVR parts through the
// serial lines and read back; how chip names are chosen between the built-in table and
// the database; the fuse safe mode; the SCK against a slow chip clock.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "sim/chip.h"
#include "sim/chipdb.h"
#include "sim/chips/models.h"
#include "support/run.h"

using testing_support::Proc;
using testing_support::RunResult;
using testing_support::run_tool;
using testing_support::Sandbox;
using testing_support::Spawn;
using testing_support::tool;

namespace {

constexpr const char* kParts = "/etc/avrdude.conf";

bool have_parts() { return ::access(kParts, R_OK) == 0; }

constexpr const char* kSource = R"(#include <avr/io.h>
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

// fw.elf for `mcu`, and its flash.ref and eeprom.ref bytes.
bool build(Sandbox& sb, const std::string& mcu) {
  for (const char* t : {"avr-gcc", "avr-objcopy"})
    if (tool(t).empty()) return false;
  sb.write("fw.c", kSource);
  run_tool(sb, {"avr-gcc", "-mmcu=" + mcu, "-Os", "-o", "fw.elf", "fw.c"});
  run_tool(sb, {"avr-objcopy", "-O", "binary", "-R", ".eeprom", "fw.elf", "flash.ref"});
  run_tool(sb, {"avr-objcopy", "-O", "binary", "-j", ".eeprom", "--change-section-lma", ".eeprom=0", "fw.elf",
                "eeprom.ref"});
  return !::testing::Test::HasFatalFailure();
}

std::string programmed(const std::string& ref, size_t size) {
  std::string chip(size, '\xFF');
  chip.replace(0, ref.size(), ref);
  return chip;
}

// The socket's chip.ini value of `key`, "" when it has none.
std::string ini_value(const Sandbox& sb, const std::string& key) {
  std::istringstream in(sb.read("socket/chip.ini"));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return "";
}

void set_ini_value(Sandbox& sb, const std::string& key, const std::string& value) {
  std::istringstream in(sb.read("socket/chip.ini"));
  std::string text;
  bool set = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(key + "=", 0) == 0) {
      line = key + "=" + value;
      set = true;
    }
    text += line + "\n";
  }
  if (!set) text += key + "=" + value + "\n";
  // The socket keeps chip.ini as a link into its current generation.
  const std::string target = sb.path("socket/chip.ini");
  ::unlink(target.c_str());
  sb.write("socket/chip.ini", text);
}

#define EXPECT_CLEAN(r) EXPECT_EQ((r).violations, 0u) << (r).violation_summary

struct Part {
  const char* name;  // as typed: an id or a desc
  const char* mcu;   // avr-gcc's
  const char* id;    // the database's
  size_t flash, eeprom;
  const char* fuses;  // the f commands that read every fuse byte
};

void PrintTo(const Part& p, std::ostream* os) { *os << p.name; }

class DatabaseFirmware : public ::testing::TestWithParam<Part> {};

// Erase, the program memory from the ELF, verify; the EEPROM from it, verify; both
// read back into a new file; lock level 3 set and read; the fuses read; an erase
// that unlocks the chip again. Every run without a violation.
TEST_P(DatabaseFirmware, RoundTrip) {
  const Part& p = GetParam();
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  if (!build(sb, p.mcu)) GTEST_SKIP() << "avr-gcc not installed";
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
  sb.sim.chip = p.id;
  const std::string ref = sb.read("flash.ref"), eref = sb.read("eeprom.ref");
  ASSERT_GT(ref.size(), 20u);
  const std::string n = std::to_string(ref.size() + (ref.size() & 1)), m = std::to_string(eref.size());

  RunResult w = sb.run({p.name, "fw.elf", "d", "ewp" + n + "cp" + n});
  EXPECT_EQ(w.code, 0) << w.out << w.err;
  EXPECT_CLEAN(w);
  EXPECT_NE(w.out.find("Serial_Init:"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("Ошибок не зарегистрировано."), std::string::npos) << w.out;
  EXPECT_EQ(ini_value(sb, "type"), p.id);
  EXPECT_EQ(sb.read("socket/flash.bin"), programmed(ref, p.flash));

  RunResult e = sb.run({p.name, "fw.elf", "d", "wd" + m + "cd" + m});
  EXPECT_EQ(e.code, 0) << e.out << e.err;
  EXPECT_CLEAN(e);
  EXPECT_EQ(sb.read("socket/eeprom.bin"), programmed(eref, p.eeprom));

  RunResult r = sb.run({p.name, "back.bin", "d", "rp" + n});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_EQ(sb.read("back.bin"), programmed(ref, std::stoul(n)));
  RunResult rd = sb.run({p.name, "backe.bin", "d", "rd" + m});
  EXPECT_EQ(rd.code, 0) << rd.out << rd.err;
  EXPECT_CLEAN(rd);
  EXPECT_EQ(sb.read("backe.bin"), eref);

  RunResult l = sb.run({p.name, "x.bin", "d", std::string("l3l?") + p.fuses});
  EXPECT_EQ(l.code, 0) << l.out << l.err;
  EXPECT_CLEAN(l);
  EXPECT_NE(l.out.find("---> l? - чтение битов защиты. Lock=3\r\n"), std::string::npos) << l.out;
  EXPECT_EQ(ini_value(sb, "lock"), "3");
  // Each fuse byte reads as shipped.
  for (const char* key : {"lfuse", "hfuse", "efuse"}) {
    const std::string letter(1, key[0]);
    if (std::string(p.fuses).find("f" + letter + "?") == std::string::npos) continue;
    const int v = std::stoi(ini_value(sb, key), nullptr, 16);
    EXPECT_NE(l.out.find("---> f" + letter + "? - Чтение конфигурационных битов. Fuse=" + std::to_string(v) + "\r\n"),
              std::string::npos)
        << key << "\n" << l.out;
  }
  // Verification is disabled at level 3: the lock level, read first, stops a verify.
  RunResult v = sb.run({p.name, "back.bin", "d", "cp" + n});
  EXPECT_EQ(v.code, 2) << v.out;
  EXPECT_NE(v.err.find("уровень защиты 3"), std::string::npos) << v.err;
  EXPECT_CLEAN(v);

  RunResult u = sb.run({p.name, "x.bin", "d", "el?"});
  EXPECT_EQ(u.code, 0) << u.out << u.err;
  EXPECT_CLEAN(u);
  EXPECT_NE(u.out.find("Lock=1\r\n"), std::string::npos) << u.out;
  EXPECT_EQ(sb.read("socket/flash.bin"), std::string(p.flash, '\xFF'));
}

INSTANTIATE_TEST_SUITE_P(
    Parts, DatabaseFirmware,
    ::testing::Values(Part{"ATmega328P", "atmega328p", "m328p", 32768, 1024, "fl?fh?fe?"},
                      Part{"m8", "atmega8", "m8", 8192, 512, "fl?fh?"},
                      Part{"atmega644p", "atmega644p", "m644p", 65536, 2048, "fl?fh?fe?"},
                      Part{"m2560", "atmega2560", "m2560", 262144, 4096, "fl?fh?fe?"},
                      Part{"t85", "attiny85", "t85", 8192, 512, "fl?fh?fe?"},
                      Part{"ATtiny13", "attiny13", "t13", 1024, 64, "fl?fh?"},
                      Part{"t2313", "attiny2313", "t2313", 2048, 128, "f?fh?fe?"}),
    [](const ::testing::TestParamInfo<Part>& i) { return std::string(i.param.id); });

// A chip with the database: a new ATmega328P in the socket.
Sandbox& m328p_box(Sandbox& sb, const std::string& extra = "") {
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n" + extra);
  sb.sim.chip = "m328p";
  return sb;
}

// Fuse bytes: written raw (0 = programmed) and read back; a value that ends serial
// programming is refused before the chip is touched, unless UNSAFE_FUSES=1, after
// which the chip no longer answers in serial mode.
TEST(DatabaseFuses, SafeModeRefusesWhatEndsSerialProgramming) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p_box(sb);
  RunResult w = sb.run({"m328p", "x.bin", "d", "fl226fh?fl?"});  // 0xE2: 8 MHz without CKDIV8
  EXPECT_EQ(w.code, 0) << w.out << w.err;
  EXPECT_CLEAN(w);
  EXPECT_NE(w.out.find("---> fl? - Чтение конфигурационных битов. Fuse=226\r\n"), std::string::npos) << w.out;
  EXPECT_NE(w.out.find("---> fh? - Чтение конфигурационных битов. Fuse=217\r\n"), std::string::npos) << w.out;
  EXPECT_EQ(ini_value(sb, "lfuse"), "E2");

  struct Case {
    const char* ops;
    const char* why;
  };
  for (const Case& c : {Case{"fh89", "hfuse = 89 программирует RSTDISBL"},   // 0x59
                        Case{"fh153", "hfuse = 153 программирует DWEN"},     // 0x99
                        Case{"fh249", "hfuse = 249 оставляет SPIEN незапрограммированным"}}) {  // 0xF9
    SCOPED_TRACE(c.ops);
    RunResult r = sb.run({"m328p", "x.bin", "d", c.ops});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("исполнение:"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("UNSAFE_FUSES=1"), std::string::npos) << r.err;
    EXPECT_EQ(ini_value(sb, "hfuse"), "D9");
  }

  m328p_box(sb, "UNSAFE_FUSES=1\n");
  RunResult u = sb.run({"m328p", "x.bin", "d", "fh89"});
  EXPECT_EQ(u.code, 0) << u.out << u.err;
  EXPECT_CLEAN(u);
  EXPECT_EQ(ini_value(sb, "hfuse"), "59");
  RunResult gone = sb.run({"m328p", "x.bin", "d", "fh?"});
  EXPECT_EQ(gone.code, 2);
  EXPECT_NE(gone.out.find("Невозможно войти в режим последовательного программирования"), std::string::npos);
}

// Each lock level on parts of each lock byte layout (the ATmega's LB1 LB2 in bits 0 and
// 1; the AT90S kind's write in bits 1 and 2, read there or in bits 7 and 6): the level
// set is the level the chip holds and the level read.
TEST(DatabaseLocks, EveryLevelSetIsHeldAndRead) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  for (const char* part : {"m328p", "t85", "t13", "8535", "t15"})
    for (int level = 1; level <= 3; ++level) {
      const std::string l = std::to_string(level);
      SCOPED_TRACE(std::string(part) + " l" + l);
      Sandbox sb;
      sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
      sb.sim.chip = part;
      const RunResult r = sb.run({part, "x.bin", "d", "l" + l + "l?"});
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_CLEAN(r);
      EXPECT_NE(r.out.find("---> l? - чтение битов защиты. Lock=" + l + "\r\n"), std::string::npos) << r.out;
      EXPECT_EQ(ini_value(sb, "lock"), l);
    }
}

// Parts without page mode take program memory a byte at a time, low and high byte of
// each word by their own instructions: what is written, verified and read back is the
// image, byte for byte, in the default and the fast mode.
TEST(DatabaseWrite, ByteWiseFlashRoundTrip) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  std::string img;
  for (int i = 0; i < 64; ++i) img += static_cast<char>(i * 37 + 11);
  for (const char* part : {"8535", "t15"})
    for (bool fast : {false, true}) {
      SCOPED_TRACE(std::string(part) + (fast ? " fast" : ""));
      Sandbox sb;
      sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n" + (fast ? "FAST=1\n" : ""));
      sb.sim.chip = part;
      sb.write("img.bin", img);
      const RunResult w = sb.run({part, "img.bin", "d", "ewp64cp64"});
      EXPECT_EQ(w.code, 0) << w.out << w.err;
      EXPECT_CLEAN(w);
      EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 64), img);
      const RunResult r = sb.run({part, "back.bin", "d", "rp64"});
      EXPECT_EQ(r.code, 0) << r.out << r.err;
      EXPECT_EQ(sb.read("back.bin"), img);
    }
}

// A page that holds only 0x00 and 0xFF cannot be polled (the ATmega8 reads 0xFF while it
// writes): the program waits the part's whole write delay, 4.5 ms, and every page is on
// the chip.
TEST(DatabaseWrite, PagesThatCannotBePolledWaitTheWholeDelay) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  for (bool fast : {false, true}) {
    SCOPED_TRACE(fast ? "fast" : "default");
    Sandbox sb;
    sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n" + (fast ? "FAST=1\n" : ""));
    sb.sim.chip = "m8";
    std::string img;
    for (int i = 0; i < 256; ++i) img += (i / 3) % 2 ? '\x00' : '\xFF';
    sb.write("pages.bin", img);
    const RunResult r = sb.run({"m8", "pages.bin", "d", "ewp256cp256"});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_CLEAN(r);
    EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 256), img);
  }
}

// Each fuse layout the program knows guards each of its bits: one refusal per guard and
// layout group, on a part of that group, before the chip is touched.
TEST(DatabaseFuses, SafeModeGuardsEveryLayoutGroup) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  struct Case {
    const char* part;
    const char* ops;
    const char* why;
  };
  for (const Case& c : {
           Case{"t85", "fh95", "hfuse = 95 программирует RSTDISBL"},      // 0x5F
           Case{"t85", "fh159", "hfuse = 159 программирует DWEN"},        // 0x9F
           Case{"t85", "fh255", "hfuse = 255 оставляет SPIEN"},           // 0xFF
           Case{"m8", "fh89", "hfuse = 89 программирует RSTDISBL"},       // 0x59
           Case{"m8", "fh249", "hfuse = 249 оставляет SPIEN"},            // 0xF9
           Case{"m2560", "fh185", "hfuse = 185 оставляет SPIEN"},         // 0xB9
           Case{"t13", "fh247", "hfuse = 247 программирует DWEN"},        // 0xF7
           Case{"t13", "fh254", "hfuse = 254 программирует RSTDISBL"},    // 0xFE
           Case{"t13", "fl234", "lfuse = 234 оставляет SPIEN"},           // 0xEA
           Case{"t2313", "fh95", "hfuse = 95 программирует DWEN"},        // 0x5F
           Case{"t2313", "fh222", "hfuse = 222 программирует RSTDISBL"},  // 0xDE
           Case{"t2313", "fh255", "hfuse = 255 оставляет SPIEN"},         // 0xFF
       }) {
    SCOPED_TRACE(std::string(c.part) + " " + c.ops);
    Sandbox sb;
    sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
    sb.sim.chip = c.part;
    const RunResult r = sb.run({c.part, "x.bin", "d", c.ops});
    EXPECT_EQ(r.code, 1) << r.out << r.err;
    EXPECT_EQ(r.out.find("исполнение:"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    EXPECT_EQ(r.port_accesses > 0 && r.violations != 0, false) << r.violation_summary;
  }
}

// Fuse and lock writes are read back. At lock level 2 or 3 the ATmega328P keeps its
// fuses, so the write is refused before it is sent; a fuse bit stuck shows in the
// read-back. Each ends with exit code 2 and its line; the same writes on a sound chip
// end 0.
TEST(DatabaseFuses, WritesTheChipIgnores) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  struct Case {
    const char* faults;
    const char* ops;
    const char* said;   // the line on standard error; "" for a sound chip
    const char* lfuse;  // afterwards
    const char* lock;
  };
  for (const Case& c :
       {Case{"", "l3fl98", "pelk: уровень защиты 3: биты FUSE заблокированы до стирания, lfuse не записывается\n", "62", "3"},
        Case{"", "l2fl226", "pelk: уровень защиты 2: биты FUSE заблокированы до стирания, lfuse не записывается\n", "62",
             "2"},
        Case{"", "fl226l3", "", "E2", "3"},
        Case{"", "l1fl226", "", "E2", "1"},
        Case{"", "fe253fe?", "", "62", "1"},  // the extended byte's unused bits read as 1
        Case{"stuck-fuse=7", "fl226", "pelk: lfuse не записался: ожидалось 0xE2, считано 0x62\n", "62", "1"},
        Case{"stuck-fuse=7", "fl34", "", "22", "1"}}) {
    SCOPED_TRACE(std::string(c.faults) + " " + c.ops);
    Sandbox sb;
    m328p_box(sb);
    sb.sim.faults = c.faults;
    RunResult r = sb.run({"m328p", "x.bin", "d", c.ops});
    EXPECT_CLEAN(r);
    if (*c.said != '\0') {
      EXPECT_EQ(r.code, 2) << r.out << r.err;
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("Ошибок не зарегистрировано."), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.code, 0) << r.out << r.err;
    }
    EXPECT_EQ(ini_value(sb, "lfuse"), c.lfuse);
    EXPECT_EQ(ini_value(sb, "lock"), c.lock);
  }
}

// A fuse byte the part has not, or a part whose fuse layout the program does not know.
TEST(DatabaseFuses, FuseBytesThePartHasNot) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
  sb.sim.chip = "m8";
  RunResult r = sb.run({"m8", "x.bin", "d", "fe?"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("нет байта efuse"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("исполнение:"), std::string::npos) << r.out;
}

// At a 128 kHz CPU clock the SCK of SPIDELAY=0 is too fast: named violations, and the
// chip does not answer; a longer SPIDELAY programs it.
TEST(DatabaseClock, SlowClockNeedsSpiDelay) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p_box(sb);
  ASSERT_EQ(sb.run({"m328p", "x.bin", "d", "fl?"}).code, 0);
  set_ini_value(sb, "clock", "128000");
  sb.allow_violations = true;  // the ones this run is about
  RunResult fast = sb.run({"m328p", "x.bin", "d", "fl?"});
  sb.allow_violations = false;
  EXPECT_EQ(fast.code, 2) << fast.out;
  EXPECT_GT(fast.violations, 0u);
  EXPECT_NE(fast.violation_summary.find("SCK high shorter than two CPU clocks"), std::string::npos)
      << fast.violation_summary;

  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=16\nPARTS=") + kParts + "\n");
  sb.write("img.bin", std::string(64, '\x5A'));
  RunResult slow = sb.run({"m328p", "img.bin", "d", "ewp64cp64fl?"});
  EXPECT_EQ(slow.code, 0) << slow.out;
  EXPECT_CLEAN(slow);
  EXPECT_EQ(ini_value(sb, "clock"), "128000");
}

// At 16 and 20 MHz the chip wants SCK phases of three CPU clocks: the program's, in
// the default and the fast mode, are longer, and every run is clean.
TEST(DatabaseClock, FastClocksInBothModes) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  for (const char* part : {"m328p", "t85"})
    for (const char* clock : {"16000000", "20000000"})
      for (const char* fast : {"", "FAST=1\n"}) {
        SCOPED_TRACE(std::string(part) + " " + clock + " " + fast);
        Sandbox sb;
        sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n" + fast);
        sb.sim.chip = part;
        ASSERT_EQ(sb.run({part, "x.bin", "d", "fl?"}).code, 0);
        set_ini_value(sb, "clock", clock);
        sb.write("img.bin", std::string(64, '\x5A'));
        RunResult r = sb.run({part, "img.bin", "d", "ewp64cp64wd8cd8fl?"});
        EXPECT_EQ(r.code, 0) << r.out;
        EXPECT_CLEAN(r);
        EXPECT_EQ(ini_value(sb, "clock"), clock);
      }
}

struct NameCase {
  const char* name;
  const char* ini;          // after LPT_PORT and SPIDELAY
  const char* err;          // a part of standard error ("" = none at all)
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name << " " << c.ini; }

class DatabaseNames : public ::testing::TestWithParam<NameCase> {};

// Names the database does not give: the built-in table's behaviour, with the reason
// on standard error.
TEST_P(DatabaseNames, RefusedAsTheBuiltInTableRefuses) {
  const NameCase& c = GetParam();
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + c.ini);
  sb.write("broken.conf", "part\n  id = \"m8\";\n  signature = 0x1e 0x93;\n;\n");
  RunResult r = sb.run({c.name, "x.bin", "s", "e"}, "\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find(" *** Ошибка! ***  Такой тип не поддерживается\r\n"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
  EXPECT_EQ(r.violations, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DatabaseNames,
    ::testing::Values(
        NameCase{"m328p", "", "m328p описана в /etc/avrdude.conf; со строкой PARTS=/etc/avrdude.conf в PELK.INI"},
        NameCase{"2313", "PARTS=/etc/avrdude.conf\n",
                 "у микросхемы \"2313\" (AT90S2313) сигнатура 1E 91 01 встроенной микросхемы at90s2313; укажите вместо "
                 "неё at90s2313"},
        NameCase{"t11", "PARTS=/etc/avrdude.conf\n", "нет команд последовательного (SPI) программирования (prog_modes PM_HVSP)"},
        NameCase{"uc3a0512", "PARTS=/etc/avrdude.conf\n", "32-разрядный AVR"},
        NameCase{"nosuch", "PARTS=/etc/avrdude.conf\n", "nosuch нет ни во встроенной таблице микросхем, ни в"},
        NameCase{"m8", "PARTS=broken.conf\n", "broken.conf:3: для \"signature\" нужно значений байта: 3"},
        NameCase{"m8", "PARTS=missing.conf\n", "missing.conf: Нет такого файла или каталога"}),
    [](const ::testing::TestParamInfo<NameCase>& i) { return "case" + std::to_string(i.index); });

// PELK_PARTS names the database instead of the PARTS= line.
TEST(DatabaseNamesEnv, VariableWinsOverTheLine) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nPARTS=missing.conf\n");
  sb.sim.chip = "t13";
  ::setenv("PELK_PARTS", kParts, 1);
  RunResult r = sb.run({"t13", "x.bin", "d", "fl?"});
  ::unsetenv("PELK_PARTS");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_NE(r.out.find("Fuse=106\r\n"), std::string::npos) << r.out;  // 0x6A as shipped
}

// Blanks around the = of the configuration's lines.
TEST(DatabaseNamesIni, BlanksAroundTheEquals) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS = ") + kParts + "  \nUNSAFE_FUSES =1\n");
  sb.sim.chip = "t13";
  RunResult r = sb.run({"t13", "x.bin", "d", "fh254"});  // 0xFE: RSTDISBL, allowed here
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_EQ(ini_value(sb, "hfuse"), "FE");
}

// The built-in table wins: its names behave as without the database, byte for byte.
TEST(DatabaseNamesBuiltIn, TableNamesUnchanged) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  for (const char* chip : {"at90s2313", "mega103", "at89s8252"}) {
    SCOPED_TRACE(chip);
    Sandbox plain, with;
    plain.ini();
    with.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
    const std::vector<std::string> args{chip, "x.bin", "b", "erp64"};
    RunResult a = plain.run(args), b = with.run(args);
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, a.code);
    // The same but for the configuration file's path in the first line.
    EXPECT_EQ(b.raw.substr(b.raw.find('\n')), a.raw.substr(a.raw.find('\n')));
    EXPECT_EQ(b.trace, a.trace);
    EXPECT_EQ(b.err, std::string("pelk: действующие настройки: PARTS=") + kParts + "\n");
  }
}

// Serial only: the parallel modes are refused as for a chip without them.
TEST(DatabaseModes, ParallelModesRefused) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p_box(sb);
  RunResult p = sb.run({"m328p", "x.bin", "p", "e"});
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.out.find("Данный тип микросхем не поддерживает режим параллельного программирования"), std::string::npos)
      << p.out;
  RunResult h = sb.run({"m328p", "x.bin", "h", "e"});
  EXPECT_EQ(h.code, 1);
  EXPECT_NE(h.out.find(" *** Этот режим может использоваться только для 8xx51"), std::string::npos) << h.out;
}

// The signature is checked against the part's entry: an ATmega8 in the socket named
// ATmega328P is a line on standard error, and with SIGCHECK=1 the end of the run.
TEST(DatabaseSignature, WrongChipInTheSocket) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=1\nPARTS=") + kParts + "\n");
  sb.sim.chip = "m8";
  RunResult r = sb.run({"m328p", "x.bin", "d", "e"});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.err.find("микросхема в панельке отвечает сигнатурой 1E 93 07, а у ATmega328P она 1E 95 0F"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("serial erase"), std::string::npos) << r.out;
}

// The command latch as a run's trace loads it (INIT rising), one value a load.
std::vector<unsigned> latch_loads(const std::vector<std::string>& trace) {
  std::vector<unsigned> loads;
  unsigned data = 0, control = 0;
  for (const std::string& line : trace) {
    unsigned addr = 0, v = 0;
    if (std::sscanf(line.c_str(), "W %x %x", &addr, &v) != 2) continue;
    if (addr == 0x278) data = v;
    if (addr != 0x27a) continue;
    if (!(control & 4) && (v & 4)) loads.push_back(data);
    control = v;
  }
  return loads;
}

// SCK (bit 5) pulses between one RESET (bit 1) pulse and the next: one count per
// stretch with RESET low that has any.
std::vector<int> sck_pulses_between_resets(const std::vector<unsigned>& loads) {
  std::vector<int> counts;
  unsigned prev = 0;
  int n = 0;
  for (unsigned v : loads) {
    if (!(prev & 0x20) && (v & 0x20) && !(v & 0x02)) ++n;
    if (!(prev & 0x02) && (v & 0x02)) {
      if (n != 0) counts.push_back(n);
      n = 0;
    }
    prev = v;
  }
  if (n != 0) counts.push_back(n);
  return counts;
}

// Programming Enable out of step: all four bytes of each attempt go out, and a failed
// echo gets a positive RESET pulse before the next attempt, as the ATmega328P's
// datasheet says, until the chip answers; a chip that never answers ends the run with
// exit code 2 after 32 attempts. Mode S: the prompt, and the 12 V never switched on.
TEST(DatabaseEntry, EchoRetryAndNoAnswer) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  m328p_box(sb);
  sb.sim.faults = "echo-after=2";
  RunResult r = sb.run({"m328p", "x.bin", "s", "fl?"}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_CLEAN(r);
  EXPECT_NE(r.out.find("add RESET pulse 0\r\nadd RESET pulse 1\r\nSerial_Init:"), std::string::npos) << r.out;
  for (const std::string& line : r.trace) {
    unsigned addr = 0, v = 0;
    // No command-latch value with the programming-voltage bit reaches the port's data lines.
    if (std::sscanf(line.c_str(), "W %x %x", &addr, &v) == 2 && addr == 0x278) {
      EXPECT_FALSE(v & 0x80) << line;
    }
  }
  // The power-up's entry: two failed attempts of 32 bits each, then the entry's and
  // the signature's 4 x 32; the fuse read's entry after the next RESET pulse.
  const std::vector<int> pulses = sck_pulses_between_resets(latch_loads(r.trace));
  ASSERT_GE(pulses.size(), 3u);
  EXPECT_EQ(pulses[0], 32);
  EXPECT_EQ(pulses[1], 32);
  EXPECT_EQ(pulses[2], 4 * 32);

  sb.sim.faults = "no-echo";
  RunResult n = sb.run({"m328p", "x.bin", "d", "fl?"});
  EXPECT_EQ(n.code, 2);
  EXPECT_NE(n.out.find("add RESET pulse 31\r\nНевозможно войти в режим последовательного программирования"),
            std::string::npos)
      << n.out;
}

// The database's AT90S parts resynchronise with an SCK pulse, as the AT90S datasheets
// say, after all four bytes of the attempt.
TEST(DatabaseEntry, At90sPartsTakeAnSckPulse) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\nPARTS=") + kParts + "\n");
  sb.sim.chip = "8535";
  sb.sim.faults = "echo-after=1";
  RunResult r = sb.run({"8535", "x.bin", "d", "e"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_CLEAN(r);
  EXPECT_NE(r.out.find("add SCK pulse 0\r\nSerial_Init:"), std::string::npos) << r.out;
  // The failed attempt's 32 bits and the retry pulse, then the entry and the signature.
  const std::vector<int> pulses = sck_pulses_between_resets(latch_loads(r.trace));
  ASSERT_GE(pulses.size(), 1u);
  EXPECT_EQ(pulses[0], 32 + 1 + 4 * 32);
}

// Fast mode, a database part's default: the same chip contents and results as FAST=0,
// the erased pages left out, no violation.
TEST(DatabaseFast, SameResultWithFewerAccesses) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  std::string image(8192, '\xFF');
  for (size_t i = 0; i < 1000; ++i) image[i] = static_cast<char>(i * 7);
  image[6000] = 0x42;
  std::string flash[2];
  uint64_t us[2] = {};
  for (int fast = 0; fast < 2; ++fast) {
    Sandbox sb;
    m328p_box(sb, fast ? "" : "FAST=0\n");
    sb.write("img.bin", image);
    RunResult r = sb.run({"m328p", "img.bin", "d", "ewp8192cp8192wd100cd100"});
    EXPECT_EQ(r.code, 0) << r.out;
    EXPECT_CLEAN(r);
    flash[fast] = sb.read("socket/flash.bin");
    us[fast] = r.virtual_us;
  }
  EXPECT_EQ(flash[0], programmed(image, 32768));
  EXPECT_EQ(flash[1], programmed(image, 32768));
  EXPECT_LT(us[1] * 2, us[0]);
}

}  // namespace

namespace {

// The model alone, driven pin by pin: an SPI master with `half` ns phases (5 us unless
// set) on the adapter's serial lines (command latch bit 0 MOSI, 1 RESET, 5 SCK; MISO on
// read-back line 0).
class IspMaster {
 public:
  explicit IspMaster(sim::Chip& chip) : chip_(chip) { chip_.bind(&log, &access_); }
  uint64_t half = 5000;
  void sck_pulse() {
    set(0x20);
    t_ += half;
    set(0x00);
    t_ += half;
  }
  // RESET high for `ns`, then low and the 20 ms before Programming Enable.
  void reset_pulse(uint64_t ns) {
    set(0x02);
    t_ += ns;
    set(0x00);
    t_ += 21'000'000;
  }
  void power_up() {
    set(0x00);
    t_ += 30'000'000;  // 30 ms: past the 20 ms before Programming Enable
  }
  uint8_t byte(uint8_t v) {
    uint8_t r = 0;
    for (int i = 7; i >= 0; --i) {
      const uint8_t mosi = (v >> i) & 1;
      set(mosi);
      t_ += half;
      set(static_cast<uint8_t>(0x20 | mosi));
      t_ += half;
      r = static_cast<uint8_t>(r << 1 | (chip_.sense(t_).bus & 0x01));
    }
    set(0x00);
    return r;
  }
  uint8_t instr(std::array<uint8_t, 4> b) {
    uint8_t r = 0;
    for (uint8_t v : b) r = byte(v);
    return r;
  }
  void wait_ms(unsigned ms) { wait_us(1000 * ms); }
  void wait_us(unsigned us) {
    t_ += uint64_t{us} * 1'000;
    chip_.tick(t_);
  }
  sim::ViolationLog log;

 private:
  void set(uint8_t cmd) {
    sim::Outputs o;
    o.cmd = cmd;
    ++access_;
    chip_.drive(o, t_);
  }
  sim::Chip& chip_;
  uint64_t t_ = 0, access_ = 0;
};

// Words above 64 K words: the ATmega2560 takes the extended address byte of
// load_ext_addr (0x4D 0x00 ext 0x00) for its page loads, page writes and reads.
TEST(DatabaseModel, ExtendedAddressOfTheATmega2560) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  const sim::ChipType* t = sim::find_chip_type("m2560");
  ASSERT_NE(t, nullptr);
  sim::ChipState st;
  st.type = std::string(t->name);
  st.flash.assign(t->flash, 0xFF);
  st.eeprom.assign(t->eeprom, 0xFF);
  st.signature = t->signature;
  st.fuses = sim::chips::shipped_fuses(*t);
  st.clock_hz = 1000000;
  auto chip = sim::make_chip(st, sim::Faults{});
  ASSERT_NE(chip, nullptr);
  IspMaster m(*chip);
  m.power_up();
  m.byte(0xAC);
  m.byte(0x53);
  EXPECT_EQ(m.byte(0x00), 0x53);
  m.byte(0x00);
  m.instr({0x4D, 0x00, 0x01, 0x00});        // word addresses 0x10000 on
  m.instr({0x40, 0x00, 0x00, 0x12});        // page word 0, low byte
  m.instr({0x48, 0x00, 0x00, 0x34});        // high byte
  m.instr({0x40, 0x00, 0x01, 0x56});        // page word 1, low byte
  m.instr({0x4C, 0x00, 0x00, 0x00});        // write the page at word 0x10000
  m.wait_ms(5);                             // tWD_FLASH 4.5 ms
  EXPECT_EQ(st.flash[0x20000], 0x12);
  EXPECT_EQ(st.flash[0x20001], 0x34);
  EXPECT_EQ(st.flash[0x20002], 0x56);
  EXPECT_EQ(st.flash[0x00000], 0xFF);       // not the page at word 0
  EXPECT_EQ(m.instr({0x28, 0x00, 0x00, 0x00}), 0x34);  // read, high byte of word 0x10000
  m.instr({0x4D, 0x00, 0x00, 0x00});
  EXPECT_EQ(m.instr({0x28, 0x00, 0x00, 0x00}), 0xFF);  // word 0
  EXPECT_EQ(m.log.count(), 0u) << m.log.summary(8);
}

// A new chip of the database's part `id` at `clock` Hz, as a socket gets it.
struct DbChip {
  sim::ChipState st;
  std::unique_ptr<sim::Chip> chip;
  DbChip(const char* id, uint32_t clock) {
    const sim::ChipType* t = sim::find_chip_type(id);
    if (t == nullptr) return;
    st.type = std::string(t->name);
    st.flash.assign(t->flash, 0xFF);
    st.eeprom.assign(t->eeprom, 0xFF);
    st.signature = t->signature;
    st.fuses = sim::chips::shipped_fuses(*t);
    st.clock_hz = clock;
    chip = sim::make_chip(st, sim::Faults{});
  }
};

// The datasheets' serial timing against the CPU clock (ATmega328P 42735B, ATtiny85
// 2586Q): SCK low and high more than two CPU clocks below 12 MHz and three from 12 MHz
// on; a RESET pulse of at least tRST (2.5 us) plus two CPU clocks. Too short is named
// and not seen: the SCK bits are lost (no echo), the RESET pulse leaves the chip enabled.
TEST(DatabaseModel, SckPhasesAndResetPulseAgainstTheCpuClock) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  struct Case {
    const char* id;
    uint32_t clock;
    uint64_t half, reset;  // ns; reset 0: no RESET pulse
    const char* rule;      // nullptr: no violation
  } const cases[] = {
      {"m328p", 16000000, 150, 0, "tSHSL: SCK high shorter than three CPU clocks (chip.ini clock=, 12 MHz and above)"},
      {"m328p", 16000000, 190, 0, nullptr},
      {"t85", 20000000, 140, 0, "tSLSH: SCK low shorter than three CPU clocks (chip.ini clock=, 12 MHz and above)"},
      {"t85", 20000000, 160, 0, nullptr},
      {"m328p", 8000000, 240, 0, "tSHSL: SCK high shorter than two CPU clocks (chip.ini clock=)"},
      {"m328p", 8000000, 260, 0, nullptr},
      {"t85", 1000000, 5000, 4000, "tRST: RESET pulse shorter than tRST plus two CPU clocks"},
      {"t85", 1000000, 5000, 4600, nullptr},
      {"m328p", 128000, 20000, 18000, "tRST: RESET pulse shorter than tRST plus two CPU clocks"},
      {"m328p", 128000, 20000, 18200, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " at " + std::to_string(c.clock) + " Hz, phase " + std::to_string(c.half) +
                 " ns, RESET " + std::to_string(c.reset) + " ns");
    DbChip d(c.id, c.clock);
    ASSERT_NE(d.chip, nullptr);
    IspMaster m(*d.chip);
    m.half = c.half;
    m.power_up();
    if (c.reset != 0) {
      m.sck_pulse();  // a stray edge: out of step until a RESET pulse the chip sees
      m.reset_pulse(c.reset);
    }
    m.byte(0xAC);
    m.byte(0x53);
    const uint8_t echo = m.byte(0x00);
    m.byte(0x00);
    EXPECT_EQ(echo == 0x53, c.rule == nullptr);
    if (c.rule == nullptr) {
      EXPECT_EQ(m.log.count(), 0u) << m.log.summary(8);
      continue;
    }
    bool named = false;
    for (const sim::Violation& v : m.log.first())
      if (std::string(v.rule) == c.rule) named = true;
    EXPECT_TRUE(named) << m.log.summary(8);
  }
}

// Chip Erase takes the datasheet's tWD_ERASE where the entry's chip_erase_delay is
// shorter: an instruction before it has passed cuts the erase, which is named.
TEST(DatabaseModel, ChipEraseTakesTheDatasheetsWaitDelay) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  struct Case {
    const char* id;
    unsigned wait_us;
    bool cut;
  } const cases[] = {
      {"t85", 5000, true},   // the entry's 4.5 ms: 2586Q Table 20-11 gives 9.0 ms
      {"t85", 9000, false},
      {"m328p", 9000, true},  // the entry's 9.0 ms: 42735B Table 31-16 gives 10.5 ms
      {"m328p", 10500, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.wait_us) + " us");
    DbChip d(c.id, 1000000);
    ASSERT_NE(d.chip, nullptr);
    d.st.flash[0] = 0x12;
    IspMaster m(*d.chip);
    m.power_up();
    ASSERT_EQ(m.instr({0xAC, 0x53, 0x00, 0x00}), 0x00);
    m.instr({0xAC, 0x80, 0x00, 0x00});  // Chip Erase
    m.wait_us(c.wait_us);
    m.instr({0x20, 0x00, 0x00, 0x00});  // read flash byte 0
    m.instr({0xC0, 0x00, 0x00, 0x42});  // write EEPROM byte 0
    EXPECT_EQ(d.st.flash[0] == 0xFF, !c.cut);
    if (c.cut) {
      ASSERT_GE(m.log.count(), 1u);
      EXPECT_STREQ(m.log.first()[0].rule, "tWD: read before the write or erase cycle ended");
    } else {
      EXPECT_EQ(m.log.count(), 0u) << m.log.summary(8);
    }
  }
}

// What the chip keeps (ATmega328P 42735B): from lock level 2 on, "further programming of
// the Flash and EEPROM is disabled" (Table 31-2, p. 347), so a page and an EEPROM write
// leave both as they were; Chip Erase keeps the EEPROM only with EESAVE (high fuse
// bit 3) programmed, 0 (Table 31-6, p. 349).
TEST(DatabaseModel, LockLevelTwoAndEesaveKeepWhatTheChipHolds) {
  if (!have_parts()) GTEST_SKIP() << kParts << " is not installed";
  struct Case {
    int level;
    uint8_t hfuse;
    bool erase;  // Chip Erase; else a flash page and an EEPROM byte written
    uint8_t flash, eeprom;  // byte 0 of each afterwards
  } const cases[] = {
      {1, 0xD9, false, 0x12, 0x42},
      {2, 0xD9, false, 0x5A, 0xA5},
      {1, 0xD1, true, 0xFF, 0xA5},  // EESAVE programmed
      {1, 0xD9, true, 0xFF, 0xFF},  // as shipped: EESAVE unprogrammed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("level " + std::to_string(c.level) + ", high fuse " + std::to_string(c.hfuse) +
                 (c.erase ? ", Chip Erase" : ", writes"));
    DbChip d("m328p", 1000000);
    ASSERT_NE(d.chip, nullptr);
    d.st.flash[0] = 0x5A;
    d.st.eeprom[0] = 0xA5;
    d.st.lockbits = sim::lockbits_for_level(sim::find_chip_type("m328p")->family, c.level);
    d.st.fuses[1] = c.hfuse;
    IspMaster m(*d.chip);
    m.power_up();
    ASSERT_EQ(m.instr({0xAC, 0x53, 0x00, 0x00}), 0x00);
    if (c.erase) {
      m.instr({0xAC, 0x80, 0x00, 0x00});
      m.wait_ms(11);  // tWD_ERASE 10.5 ms
    } else {
      m.instr({0x40, 0x00, 0x00, 0x12});  // page word 0, low byte
      m.instr({0x4C, 0x00, 0x00, 0x00});  // write the page
      m.wait_ms(5);                       // tWD_FLASH 4.5 ms
      m.instr({0xC0, 0x00, 0x00, 0x42});  // EEPROM byte 0
      m.wait_ms(4);                       // tWD_EEPROM 3.6 ms
    }
    EXPECT_EQ(d.st.flash[0], c.flash);
    EXPECT_EQ(d.st.eeprom[0], c.eeprom);
    EXPECT_EQ(m.log.count(), 0u) << m.log.summary(8);
  }
}

}  // namespace
