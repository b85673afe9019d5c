// SPDX-License-Identifier: GPL-2.0-or-later
// Signals at many points of real runs: the adapter ends powered down, the exit code is
// 128 + signal, the socket and the image file are whole and consistent.
#include <gtest/gtest.h>
#include <dirent.h>
#include <signal.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/console.h"
#include "sim/board.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/run.h"

using testing_support::from_cp866;
using testing_support::install_program;
using testing_support::Proc;
using testing_support::replay_trace;
using testing_support::run_process;
using testing_support::Sandbox;
using testing_support::Spawn;

namespace {

std::vector<std::string> lines(const std::string& text) { return testing_support::split_lines(text); }

std::string image(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 37 + 11) & 0x7F);  // never 0xFF
  return s;
}

class Interrupted : public testing_support::ProgramTest {
 protected:
  Spawn spawn(const std::vector<std::string>& args, int sig, const std::string& after, unsigned delay_ms) const {
    Spawn s = spawn_with(args, {"PELK_TRACE=" + sb.path("trace.txt"), "PELK_SIM_REALTIME=1", "LANG=C"});
    s.keep_stdin_open = true;
    s.signal = sig;
    s.signal_after = to_cp866(after);
    s.signal_delay_ms = delay_ms;
    return s;
  }
  // The socket holds a whole chip: its description and memories of the full size, no
  // temporary files.
  void expect_whole_socket(const std::string& type, size_t flash, size_t eeprom) {
    const std::string ini = sb.read("socket/chip.ini");
    EXPECT_EQ(ini.rfind("type=" + type + "\n", 0), 0u) << ini;
    for (const char* key : {"\nlock=", "\nlockbits=", "\nfuse="}) EXPECT_NE(ini.find(key), std::string::npos) << ini;
    EXPECT_EQ(sb.read("socket/flash.bin").size(), flash);
    EXPECT_EQ(sb.read("socket/eeprom.bin").size(), eeprom);
    if (DIR* d = ::opendir(sb.path("socket").c_str())) {
      while (dirent* e = ::readdir(d)) EXPECT_EQ(std::string(e->d_name).find(".tmp"), std::string::npos) << e->d_name;
      ::closedir(d);
    }
  }
};

// A serial write of an AT90S2313 interrupted at points from the power-up to the end.
TEST_F(Interrupted, AnywhereInASerialWriteTheChipIsLeftPoweredDownAndConsistent) {
  const std::string data = image(160);
  sb.write("img.bin", data);
  int n = 0, before_write = 0, mid_write = 0;
  for (unsigned delay : {0u, 3u, 30u, 65u, 80u, 120u, 200u, 350u, 600u}) {
    const int sig = n++ % 2 ? SIGTERM : SIGINT;
    SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(delay) + " ms");
    Spawn s = spawn({"at90s2313", "img.bin", "s", "ewp160"}, sig, "исполнение:", delay);
    s.input = "k";  // the key for the prompt
    Proc p = run_process(s);
    const std::string out = from_cp866(p.out);
    EXPECT_EQ(p.code, 128 + sig) << out;
    EXPECT_NE(out.find("Вызван обработчик аварийного завершения программы.\r\n\a"), std::string::npos) << out;
    const sim::Board board = replay_trace(lines(sb.read("trace.txt")));
    EXPECT_EQ(board.outputs().cmd, 0x40);  // supply and programming voltage off
    EXPECT_EQ(board.outputs().addr, 0);
    expect_whole_socket("at90s2313", 2048, 128);
    // What the chip holds is what its finished cycles wrote: a prefix of the image,
    // except the one location in flight, which is old, new or erased (on this erased
    // chip 0xFF, or the image's byte), and nothing beyond it.
    const std::string flash = sb.read("socket/flash.bin");
    size_t k = 0;
    while (k < data.size() && flash[k] == data[k]) ++k;
    size_t rest = k;
    if (rest < data.size() && flash[rest] == '\xFF') ++rest;  // the location in flight, unprogrammed
    const bool erased_rest = flash.find_first_not_of('\xFF', rest) == std::string::npos;
    EXPECT_TRUE(erased_rest) << "programmed up to " << k;
    if (k == 0) ++before_write;
    if (k > 0 && k < data.size()) ++mid_write;
  }
  // The points reached both the power-up and entry, and the middle of the write.
  EXPECT_GE(before_write, 3);
  EXPECT_GE(mid_write, 1);
}

TEST_F(Interrupted, ModeDKeepsThePowerDownOfThatMode) {
  sb.write("img.bin", image(64));
  Proc p = run_process(spawn({"at90s8515", "img.bin", "d", "ewp64"}, SIGTERM, "записывается", 20));
  ASSERT_EQ(p.code, 128 + SIGTERM) << from_cp866(p.out);
  const std::vector<std::string> trace = lines(sb.read("trace.txt"));
  const sim::Board board = replay_trace(trace);
  EXPECT_EQ(board.outputs().cmd, 0x3F);  // powered, reset released
  EXPECT_TRUE(board.strobe_high());
  expect_whole_socket("at90s8515", 8192, 512);
}

TEST_F(Interrupted, AtTheSaveQuestionTheImageIsKept) {
  sb.write("img.bin", "old image");
  Proc p = run_process(spawn({"at90s2313", "img.bin", "b", "rp64"}, SIGINT, "Переписать? (Y/N) ", 0));
  EXPECT_EQ(p.code, 130);
  EXPECT_EQ(sb.read("img.bin"), "old image");
  EXPECT_FALSE(sb.exists("img.$$$"));
  EXPECT_EQ(replay_trace(lines(sb.read("trace.txt"))).outputs().cmd, 0x40);
  expect_whole_socket("at90s2313", 2048, 128);
}

TEST_F(Interrupted, DuringTheSaveTheImageIsOldOrNewWithItsBackup) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    sb.write("img.bin", "old image");
    ::unlink(sb.path("img.$$$").c_str());
    Spawn s = spawn({"at90s2313", "img.bin", "b", "rp2048e"}, sig, "Запись файла", 0);
    s.input = "y";
    Proc p = run_process(s);
    EXPECT_EQ(p.code, 128 + sig) << from_cp866(p.out);
    const std::string now = sb.read("img.bin");
    if (now == "old image") {
      EXPECT_FALSE(sb.exists("img.$$$"));
    } else {
      EXPECT_EQ(now, sb.read("socket/flash.bin"));  // the whole new contents
      EXPECT_EQ(sb.read("img.$$$"), "old image");
    }
    EXPECT_EQ(replay_trace(lines(sb.read("trace.txt"))).outputs().cmd, 0x40);
  }
}

}  // namespace
