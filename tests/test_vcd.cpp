// SPDX-License-Identifier: GPL-2.0-or-later
// The waveform: readable by sigrok, whose SPI decoder must read from it exactly the
// bytes that the trace of the same run shows the program sending and receiving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "sim/board.h"
#include "support/process.h"
#include "support/run.h"

using testing_support::install_program;
using testing_support::Proc;
using testing_support::run_process;
using testing_support::Sandbox;
using testing_support::Spawn;

namespace {

struct Bytes {
  std::vector<int> mosi, miso;
};

// The serial bytes of a trace: MOSI at each rising SCK edge of the command latch, and
// the MISO bit the program sampled (the last status read before the latch's next load).
Bytes serial_bytes_of(const std::string& trace, uint16_t base = 0x278) {
  sim::Board board;
  board.reset();
  Bytes out;
  int bits = 0, mosi = 0, miso = 0;
  bool awaiting_sample = false;
  int last_status = 0;
  uint8_t cmd = board.outputs().cmd;
  uint64_t loads = board.command_loads();
  std::istringstream in(trace);
  for (std::string line; std::getline(in, line);) {
    if (line.size() < 8) continue;
    const unsigned addr = static_cast<unsigned>(std::stoul(line.substr(2, line.find(' ', 2) - 2), nullptr, 16));
    const int v = static_cast<int>(std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16));
    if (line[0] == 'R') {
      last_status = v;
      continue;
    }
    if (line[0] != 'W') continue;
    if (addr == base) board.write_data(static_cast<uint8_t>(v));
    if (addr == base + 2u) board.write_control(static_cast<uint8_t>(v));
    if (board.command_loads() == loads) continue;
    loads = board.command_loads();
    if (awaiting_sample) {  // the bit cell ends: its sample was the last read
      miso = (miso << 1) | ((last_status >> 4) & 1);
      awaiting_sample = false;
      if (++bits == 8) {
        out.mosi.push_back(mosi);
        out.miso.push_back(miso);
        bits = mosi = miso = 0;
      }
    }
    const uint8_t now = board.outputs().cmd;
    if (!(cmd & 0x20) && (now & 0x20)) {
      mosi = (mosi << 1) | (now & 1);
      awaiting_sample = true;
    }
    cmd = now;
  }
  return out;
}

std::vector<int> sigrok_bytes(const std::string& vcd, const char* annotation) {
  const std::string cmd = "sigrok-cli -i '" + vcd + "' -I vcd -P spi:clk=SCK:mosi=MOSI:miso=MISO -A spi=" +
                          annotation + " 2>&1";
  std::vector<int> bytes;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return bytes;
  char line[256];
  while (std::fgets(line, sizeof line, p) != nullptr) {
    unsigned v = 0;
    if (std::sscanf(line, "spi-1: %x", &v) == 1) bytes.push_back(static_cast<int>(v));
  }
  ::pclose(p);
  return bytes;
}

class Waveform : public ::testing::TestWithParam<const char*> {};

TEST_P(Waveform, SigrokDecodesTheSerialBytesTheTraceShows) {
  if (std::system("sigrok-cli --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "sigrok-cli is not installed";
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", "\x0F\xEF\x07\xBB");
  Spawn s;
  s.argv = {install_program(PELK_SIM_BINARY, sb.path()), GetParam(), "fw.bin", "d", "wp4cp4"};
  s.cwd = sb.path();
  s.env = {"PELK_TRACE=" + sb.path("trace.txt"), "PELK_VCD=" + sb.path("run.vcd")};
  Proc p = run_process(s);
  ASSERT_EQ(p.code, 0) << p.out << p.err;
  const Bytes expect = serial_bytes_of(sb.read("trace.txt"));
  ASSERT_GT(expect.mosi.size(), 12u);
  EXPECT_EQ(expect.mosi[0], 0xAC);  // Programming Enable first
  EXPECT_EQ(sigrok_bytes(sb.path("run.vcd"), "mosi-data"), expect.mosi);
  EXPECT_EQ(sigrok_bytes(sb.path("run.vcd"), "miso-data"), expect.miso);
}

INSTANTIATE_TEST_SUITE_P(SerialChips, Waveform, ::testing::Values("at90s2313", "at89s8252"));

TEST(Waveform, HeaderKeepsToWhatEveryReaderTakes) {
  Sandbox sb;
  sb.ini();
  Spawn s;
  s.argv = {install_program(PELK_SIM_BINARY, sb.path()), "at90s2313", "fw.bin", "s", "x"};
  s.cwd = sb.path();
  s.env = {"PELK_VCD=" + sb.path("run.vcd")};
  run_process(s);
  const std::string vcd = sb.read("run.vcd");
  std::istringstream in(vcd);
  int vars = 0, scopes = 0, initial = 0;
  bool at_zero = false, past_zero = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("$var ", 0) == 0) {
      ++vars;
      EXPECT_NE(line.find("$var wire 1 "), std::string::npos) << line;
    }
    if (line.rfind("$scope", 0) == 0) ++scopes;
    if (line == "#0") {
      at_zero = true;
    } else if (!line.empty() && line[0] == '#') {
      past_zero = at_zero;
      at_zero = false;
    } else if (at_zero && !past_zero) {
      ++initial;
    }
  }
  EXPECT_NE(vcd.find("$timescale 1 us $end"), std::string::npos);
  EXPECT_LE(vars, 64);
  EXPECT_EQ(scopes, 1);
  EXPECT_EQ(initial, vars);  // every signal has its value at #0
  for (const char* name : {" SCK ", " MOSI ", " MISO ", " RESET ", " D0 ", " SELECT_IN ", " ERROR ", " A15 "})
    EXPECT_NE(vcd.find(name), std::string::npos) << name;
}

// A run that stops before the port (at the template, or at --help) leaves no waveform.
TEST(Waveform, NoFileFromARunThatNeverReachedThePort) {
  Sandbox sb;  // no PELK.INI: the run writes the template and ends
  Spawn s;
  s.argv = {install_program(PELK_SIM_BINARY, sb.path()), "at90s2313", "fw.bin", "s", "x"};
  s.cwd = sb.path();
  s.env = {"PELK_VCD=" + sb.path("run.vcd"), "PELK_INI="};
  EXPECT_EQ(run_process(s).code, 0);
  EXPECT_TRUE(sb.exists("PELK.INI"));
  EXPECT_FALSE(sb.exists("run.vcd"));
  s.argv = {s.argv[0], "--help"};
  EXPECT_EQ(run_process(s).code, 0);
  EXPECT_FALSE(sb.exists("run.vcd"));
  // The next run, which reaches the port, has its waveform.
  s.argv = {s.argv[0], "at90s2313", "fw.bin", "s", "x"};
  EXPECT_EQ(run_process(s).code, 1);
  EXPECT_NE(sb.read("run.vcd").find("$enddefinitions $end"), std::string::npos);
}

}  // namespace
