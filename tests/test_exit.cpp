// SPDX-License-Identifier: GPL-2.0-or-later
// The start reset, the emergency exit handler and what the trace of a run holds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <string>
#include <vector>

#include "support/chip_run.h"
#include "support/chip_trace.h"
#include "support/run.h"

using testing_support::Sandbox;

namespace {

// The program-start reset on port 2: staged data writes, doubled control writes.
const std::vector<std::string> kStartReset{
    "W 278 00", "W 278 00", "W 278 00", "W 278 00", "W 278 00",
    "W 27a 03", "W 27a 04", "W 27a 04", "W 27a 03",
    "W 278 00", "W 278 00", "W 278 00", "W 278 40", "W 278 40",
    "W 27a 07", "W 27a 07", "W 27a 0b",
    "W 278 40", "W 278 40", "W 278 40", "W 278 00", "W 278 00"};

using chip_trace::kExitReset;

std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const char* const kHandler = "Вызван обработчик аварийного завершения программы.\r\n\a";

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

TEST(ExitHandler, FailedCheckingPassWritesOnlyTheTwoResets) {
  Sandbox sb;
  sb.ini();
  for (const char* mode : {"p", "B", "s", "l", "zz"}) {
    SCOPED_TRACE(mode);
    auto r = sb.run({"at89c51", "fw.bin", mode, "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.trace, concat(kStartReset, kExitReset));
    EXPECT_TRUE(ends_with(r.out, kHandler)) << r.out;
  }
}

// The command the README and the man page give for making the adapter safe again after
// a kill or a power loss: the start reset and the exit reset, nothing read, nothing more.
TEST(ExitHandler, SafeAgainCommandWritesOnlyTheTwoResets) {
  const std::vector<std::string> command{"at90s1200", "x", "x", "x"};
  std::string line = "pelk";
  for (const std::string& a : command) line += " " + a;
  for (const char* doc : {"/README.md", "/doc/pelk.1"}) {
    const std::string text = [&] {
      std::ifstream f(std::string(PELK_SOURCE_DIR) + doc);
      std::ostringstream o;
      o << f.rdbuf();
      return o.str();
    }();
    EXPECT_NE(text.find(line), std::string::npos) << doc << " does not give: " << line;
  }
  Sandbox sb;
  sb.ini();
  sb.write("x", "an image that is not read");
  auto r = sb.run(command);
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.trace, concat(kStartReset, kExitReset));
  EXPECT_EQ(r.out.find("Чтение файла"), std::string::npos);
  EXPECT_TRUE(ends_with(r.out, kHandler)) << r.out;
}

// In mode D the handler calls the power-down of that mode instead of the reset, once the
// run has powered the chip; a run that never did leaves the port alone: a cold socket gets
// no 12 V, and a chip an earlier mode-D run left running keeps running.
TEST(ExitHandler, ModeDLeavesThePortAloneBeforeThePowerUp) {
  for (const char* chip : {"at90s2313", "at90s8515", "mega103", "at89s8252"}) {
    SCOPED_TRACE(chip);
    Sandbox sb;
    sb.ini();
    auto r = sb.run({chip, "fw.bin", "D", "q"});
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.trace.empty());
    EXPECT_TRUE(ends_with(r.out, kHandler)) << r.out;
  }
}

TEST(ExitHandler, RunsAfterTheUsageTextAndItsLine) {
  Sandbox sb;
  sb.ini();
  auto r = sb.run({"at90s2313", "fw.bin"}, "anything\nleft over");
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.trace, concat(kStartReset, kExitReset));
  EXPECT_TRUE(ends_with(r.out, std::string(" Чтение памяти данных: pelk.exe at90s1200 dats.bin p rd64\r\n") + kHandler))
      << r.out;
}

TEST(ExitHandler, EndsOfTheConfigurationReaderComeBeforeItIsInstalled) {
  Sandbox sb;
  sb.ini("LPT_PORT=7\n");
  auto r = sb.run({"at90s2313", "fw.bin", "p", "e"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.out.find("Вызван"), std::string::npos);
  EXPECT_TRUE(r.trace.empty());
}

TEST(VirtualSocket, EmptySocketReceivesAnErasedChipOfTheNamedType) {
  Sandbox sb;
  sb.ini();
  auto r = sb.run({"AT90S2313", "fw.bin", "p", "x"});
  EXPECT_EQ(r.code, 1);
  const std::string ini = sb.read("socket/chip.ini");
  EXPECT_EQ(ini.substr(0, 39), "type=at90s2313\nlock=1\nlockbits=FF\nfuse=") << ini;
  EXPECT_EQ(sb.read("socket/flash.bin"), std::string(2048, '\xFF'));
  EXPECT_EQ(sb.read("socket/eeprom.bin"), std::string(128, '\xFF'));

  // PELK_SIM_CHIP chooses the chip of an empty socket; a chip already there stays.
  Sandbox other;
  other.ini();
  other.sim.chip = "at89c2051";
  other.run({"at90s2313", "fw.bin", "p", "x"});
  EXPECT_EQ(other.read("socket/chip.ini").substr(0, 15), "type=at89c2051\n");
  EXPECT_FALSE(other.exists("socket/eeprom.bin"));
  other.sim.chip = "";
  other.run({"mega103", "fw.bin", "p", "x"});
  EXPECT_EQ(other.read("socket/chip.ini").substr(0, 15), "type=at89c2051\n");
}

TEST(VirtualSocket, BadSettingsAreOneClearLineAndCodeOne) {
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "gremlins";
  auto r = sb.run({"at90s2313", "fw.bin", "p", "e"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("gremlins"), std::string::npos);
  EXPECT_TRUE(r.trace.empty());  // refused before the start reset

  sb.sim.faults = "";
  ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0777), 0);
  sb.write("socket/chip.ini", "type=z80\n");
  r = sb.run({"at90s2313", "fw.bin", "p", "e"});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("z80"), std::string::npos);
  EXPECT_TRUE(r.trace.empty());
}

TEST(VirtualSocket, KeepsTheChipAndItsSettingsBetweenRuns) {
  Sandbox sb;
  sb.ini();
  ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0777), 0);
  sb.write("socket/chip.ini", "type=at89c51\r\nlock=3\r\nsignature=1E 51 05\r\n");
  const std::string flash = std::string(100, '\x11') + std::string(3996, '\xFF');
  sb.write("socket/flash.bin", flash);
  for (int run = 0; run < 2; ++run) {
    auto r = sb.run({"at89c51", "fw.bin", "p", "x"});
    EXPECT_EQ(r.code, 1);
    const std::string ini = sb.read("socket/chip.ini");
    EXPECT_NE(ini.find("type=at89c51\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("lock=3\n"), std::string::npos) << ini;
    EXPECT_NE(ini.find("signature=1E 51 05\n"), std::string::npos) << ini;
    EXPECT_EQ(sb.read("socket/flash.bin"), flash);
    EXPECT_FALSE(sb.exists("socket/flash.bin.tmp"));
  }
}

// Socket files that are not what they should be: one line saying what is wrong, code
// 1 before the port is touched, and the socket as it was.
TEST(VirtualSocket, FaultyFilesAreRefusedSayingWhatIsWrong) {
  struct Case {
    const char* name;
    const char* file;
    int kind;  // 0: a folder, 1: a FIFO, else a file of that many bytes
    const char* says;
  };
  const Case cases[] = {
      {"chip.ini a folder", "chip.ini", 0, "/socket/chip.ini - каталог, а не файл"},
      {"flash.bin a folder", "flash.bin", 0, "/socket/flash.bin - каталог, а не файл"},
      {"eeprom.bin a FIFO", "eeprom.bin", 1, "/socket/eeprom.bin - FIFO, а не файл"},
      {"flash.bin short", "flash.bin", 100,
       "/socket/flash.bin содержит 100 байт, а память программ at90s2313 - 2048 байт"},
      {"flash.bin long", "flash.bin", 2049,
       "/socket/flash.bin содержит 2049 байт, а память программ at90s2313 - 2048 байт"},
      {"flash.bin empty", "flash.bin", 2, "/socket/flash.bin содержит 2 байт"},
      {"eeprom.bin short", "eeprom.bin", 64,
       "/socket/eeprom.bin содержит 64 байт, а память данных at90s2313 - 128 байт"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sandbox sb;
    sb.ini();
    ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0777), 0);
    if (std::string(c.file) != "chip.ini") sb.write("socket/chip.ini", "type=at90s2313\nlock=2\n");
    const std::string path = sb.path(std::string("socket/") + c.file);
    std::string bytes;
    if (c.kind == 0) {
      ASSERT_EQ(::mkdir(path.c_str(), 0777), 0);
    } else if (c.kind == 1) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0666), 0);
    } else {
      bytes = std::string(static_cast<size_t>(c.kind), '\x5A');
      sb.write(std::string("socket/") + c.file, bytes);
    }
    auto r = sb.run({"at90s2313", "fw.bin", "b", "e"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.trace.empty());
    if (c.kind > 1) {
      EXPECT_EQ(sb.read(std::string("socket/") + c.file), bytes);
    }
    if (std::string(c.file) != "chip.ini") {
      EXPECT_EQ(sb.read("socket/chip.ini"), "type=at90s2313\nlock=2\n");
    }
  }
}

}  // namespace
