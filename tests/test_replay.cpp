// SPDX-License-Identifier: GPL-2.0-or-later
// pelk-replay against the traces pelk-sim records: a clean run replays clean and leaves
// the same chip; a trace with a load taken out or with edited reads is reported line by
// line; what it cannot replay is one clear line and exit code 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/replay.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/run.h"

using testing_support::Proc;
using testing_support::run_process;
using testing_support::split_lines;

namespace {

class Replay : public testing_support::ProgramTest {
 protected:
  // A pelk-sim run that records its trace in `trace`.
  Proc record(const std::vector<std::string>& args, const std::string& trace, const std::string& input = "") {
    testing_support::Spawn s = spawn_with(args, {"PELK_TRACE=" + sb.path(trace), "LANG=C", "LC_ALL=C"});
    s.input = input;
    return run_process(s);
  }
  Proc replay(const std::vector<std::string>& args) {
    testing_support::Spawn s;
    s.argv = {PELK_REPLAY_BINARY};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = sb.path();
    return run_process(s);
  }
  std::vector<std::string> lines(const std::string& rel) { return split_lines(sb.read(rel)); }
  void write_lines(const std::string& rel, const std::vector<std::string>& v) {
    std::string text;
    for (const std::string& l : v) text += l + "\n";
    sb.write(rel, text);
  }
};

// The README's sample image.
std::string example() {
  std::ifstream f(std::string(PELK_SOURCE_DIR) + "/examples/blink2313.bin", std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The command-latch loads of a trace: the index of each W line that raises INIT, and the
// value the data lines hold then.
struct Load {
  size_t line;
  uint8_t value;
};
std::vector<Load> loads(const std::vector<std::string>& trace) {
  std::vector<Load> v;
  uint8_t data = 0, control = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    const std::string& l = trace[i];
    if (l.rfind("W 278 ", 0) == 0) data = static_cast<uint8_t>(std::stoul(l.substr(6), nullptr, 16));
    if (l.rfind("W 27a ", 0) == 0) {
      const auto c = static_cast<uint8_t>(std::stoul(l.substr(6), nullptr, 16));
      if (!(control & 4) && (c & 4)) v.push_back({i, data});
      control = c;
    }
  }
  return v;
}

struct ExampleRun {
  const char* chip;
  const char* mode;
  const char* ops;
  const char* input;
};

// The README's run, the overview's sequence, and one run of each other family and mode.
const ExampleRun kRuns[] = {
    {"at90s2313", "b", "etwp16cp16", ""},
    {"at90s1200", "b", "etwp256cp256l3", ""},
    {"at90s2313", "s", "ewp16cp16wd4cd4", " "},
    {"mega103", "b", "ewp16cp16", ""},
    {"at89c2051", "b", "etwp16cp16", ""},
    {"at89c51", "b", "ewp16cp16l2", ""},
    {"at89s8252", "s", "ewp16cp16wd4cd4", " "},
};

TEST_F(Replay, RecordedRunsReplayCleanAndLeaveTheSameChip) {
  sb.write("fw.bin", example() + std::string(240, '\x5A'));
  for (const ExampleRun& run : kRuns) {
    SCOPED_TRACE(std::string(run.chip) + " " + run.mode + " " + run.ops);
    std::filesystem::remove_all(sb.path("socket"));
    std::filesystem::remove_all(sb.path("replayed"));
    const Proc sim = record({run.chip, "fw.bin", run.mode, run.ops}, "trace.txt", run.input);
    ASSERT_EQ(sim.code, 0) << testing_support::from_cp866(sim.out);
    const Proc p = replay({"--chip", run.chip, "--socket", "replayed", "trace.txt"});
    EXPECT_EQ(p.code, 0) << p.out << p.err;
    EXPECT_NE(p.out.find("violations: 0\nmismatches: 0\n"), std::string::npos) << p.out;
    EXPECT_EQ(p.err, "");
    for (const char* file : {"flash.bin", "eeprom.bin", "chip.ini"})
      EXPECT_EQ(sb.read(std::string("replayed/") + file), sb.read(std::string("socket/") + file)) << file;
  }
}

TEST_F(Replay, ScratchSocketIsRemovedAndTheChipReported) {
  const std::string tmp = sb.path("tmp");
  std::filesystem::create_directories(tmp);
  sb.write("fw.bin", example());
  ASSERT_EQ(record({"at90s2313", "fw.bin", "b", "ewp16cp16"}, "trace.txt").code, 0);
  testing_support::Spawn s;
  s.argv = {PELK_REPLAY_BINARY, "--chip", "AT90S2313", "trace.txt"};
  s.cwd = sb.path();
  s.env = {"TMPDIR=" + tmp};
  const Proc p = run_process(s);
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_NE(p.out.find("\nchip: at90s2313, lock 1, lockbits FF, fuse DF, signature 1E 91 01\n"), std::string::npos)
      << p.out;
  EXPECT_NE(p.out.find("\nflash: 2048 bytes, "), std::string::npos);
  EXPECT_NE(p.out.find(", base 0x278"), std::string::npos);
  EXPECT_EQ(p.out.find("socket:"), std::string::npos);
}

// Without the load that sets XA0 up, XA0 changes in the same load as XTAL1 rises.
TEST_F(Replay, ATraceWithoutOneSetupLoadNamesTheViolation) {
  sb.write("fw.bin", example());
  ASSERT_EQ(record({"at90s2313", "fw.bin", "b", "etwp16cp16"}, "trace.txt").code, 0);
  std::vector<std::string> t = lines("trace.txt");
  const std::vector<Load> l = loads(t);
  size_t setup = 0;
  for (size_t k = 1; k + 1 < l.size() && setup == 0; ++k)
    if (l[k + 1].value == (l[k].value | 0x20) && !(l[k].value & 0x20) && ((l[k].value ^ l[k - 1].value) & 0x1C) == 0x08)
      setup = k;
  ASSERT_NE(setup, 0u) << "no load that sets XA0 up before XTAL1 rises";
  const size_t removed = l[setup].line, clock = l[setup + 1].line;
  t.erase(t.begin() + static_cast<long>(removed));
  write_lines("cut.txt", t);
  const Proc p = replay({"--chip", "at90s2313", "cut.txt"});
  EXPECT_EQ(p.code, 1) << p.out;
  // The clock load's line moved up by one with the removal.
  const std::string at = "line " + std::to_string(clock) + ", access ";
  const size_t found = p.out.find(at);
  ASSERT_NE(found, std::string::npos) << p.out;
  const std::string first = p.out.substr(found, p.out.find('\n', found) - found);
  EXPECT_NE(first.find(": violation tDVXH: XA0 changed with XTAL1 rising ("), std::string::npos) << first;
  EXPECT_EQ(p.out.find("violations: 0\n"), std::string::npos);
}

// A chip erase pulse cut below its 10 ms is named by its rule, also where the chip is
// blank and the erase would change nothing a read could show.
TEST_F(Replay, AShortenedErasePulseIsNamedOnABlankChip) {
  sb.write("fw.bin", example());
  ASSERT_EQ(record({"at89c2051", "fw.bin", "b", "e"}, "trace.txt").code, 0);
  std::vector<std::string> t = lines("trace.txt");
  const auto pulse = std::find(t.rbegin(), t.rend(), "T 15");  // PROG low for the erase (the first is the power-up's)
  ASSERT_NE(pulse, t.rend());
  *pulse = "T 9";
  write_lines("short.txt", t);
  const Proc p = replay({"--chip", "at89c2051", "short.txt"});
  EXPECT_EQ(p.code, 1) << p.out;
  EXPECT_NE(p.out.find(": violation chip erase: PROG low less than 10 ms (cmd 0)\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("violations: 1\nmismatches: 0\n"), std::string::npos) << p.out;
}

TEST_F(Replay, EditedReadsAreListedWithTheirLinesAndCounted) {
  sb.write("fw.bin", example());
  ASSERT_EQ(record({"at90s2313", "fw.bin", "b", "etwp16cp16"}, "trace.txt").code, 0);
  const std::vector<std::string> t = lines("trace.txt");
  std::vector<size_t> reads, access(t.size() + 1, 0);  // access[i]: accesses in lines 1..i
  for (size_t i = 0; i < t.size(); ++i) {
    access[i + 1] = access[i] + (t[i][0] == 'W' || t[i][0] == 'R');
    if (t[i].rfind("R 279 ", 0) == 0) reads.push_back(i);
  }
  ASSERT_GT(reads.size(), 1000u);

  struct Case {
    size_t edits;
    const char* count_line;
  };
  for (const Case c : {Case{3, "mismatches: 3\n"}, Case{25, "mismatches: 25 (the first 20 listed)\n"}}) {
    SCOPED_TRACE(c.edits);
    std::vector<std::string> e = t;
    std::string expected;
    for (size_t n = 0; n < c.edits; ++n) {
      const size_t i = reads[reads.size() / 2 + n * 37];
      const unsigned model = static_cast<unsigned>(std::stoul(t[i].substr(6), nullptr, 16));
      char line[16];
      std::snprintf(line, sizeof line, "R 279 %02x", model ^ 0x80);
      e[i] = line;
      char want[96];
      std::snprintf(want, sizeof want, "line %zu, access %zu: mismatch R 279 %02x, the model reads %02x\n", i + 1,
                    access[i + 1], model ^ 0x80, model);
      if (n < 20) expected += want;
    }
    write_lines("edited.txt", e);
    const Proc p = replay({"--chip", "at90s2313", "edited.txt"});
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.out.substr(0, expected.size()), expected);
    EXPECT_NE(p.out.find(c.count_line), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("violations: 0\n"), std::string::npos);
  }
}

TEST_F(Replay, TheSocketsChipAndTheTracesBaseNeedNoOptions) {
  sb.ini("LPT_PORT=1\nSPIDELAY=0\n");
  sb.write("fw.bin", std::string(64, '\x33'));
  ASSERT_EQ(record({"at89c2051", "fw.bin", "b", "wp64"}, "trace.txt").code, 0);
  ASSERT_NE(sb.read("trace.txt").find("W 37a "), std::string::npos);
  // An erased chip in a socket of its own: its chip.ini names it.
  std::filesystem::create_directories(sb.path("mine"));
  sb.write("mine/chip.ini", "type=at89c2051\n");
  const Proc p = replay({"--socket=mine", "trace.txt"});
  EXPECT_EQ(p.code, 0) << p.out << p.err;
  EXPECT_NE(p.out.find(", base 0x378"), std::string::npos) << p.out;
  EXPECT_EQ(sb.read("mine/flash.bin"), sb.read("socket/flash.bin"));
  EXPECT_EQ(sb.read("mine/flash.bin").substr(0, 64), std::string(64, '\x33'));
  EXPECT_NE(p.out.find("\nsocket: mine\n"), std::string::npos);

  // Lock bits that are no level's pattern (LB3 alone) name no level.
  std::filesystem::create_directories(sb.path("odd"));
  sb.write("odd/chip.ini", "type=at89c51\nlockbits=DF\n");
  sb.write("idle.txt", "T 1\n");
  const Proc odd = replay({"--socket", "odd", "idle.txt"});
  EXPECT_NE(odd.out.find("\nchip: at89c51, lock none, lockbits DF, "), std::string::npos) << odd.out;

  // The wrong base: every access goes past the board, which tests nothing: one line with
  // the base tried and the base of the trace's addresses, exit code 2, the socket as it was.
  const std::string kept = sb.read("mine/flash.bin");
  const Proc wrong = replay({"--socket", "mine", "--base", "278", "trace.txt"});
  EXPECT_EQ(wrong.code, 2) << wrong.out;
  EXPECT_EQ(wrong.out, "");
  EXPECT_NE(wrong.err.find("reaches a register of the board at base 0x278; its addresses suggest base 0x378 "
                           "(--base 0x378)\n"),
            std::string::npos)
      << wrong.err;
  EXPECT_EQ(sb.read("mine/flash.bin"), kept);
  // Some accesses past the board among others: counted on standard error, the replay
  // goes on.
  sb.write("stray.txt", sb.read("trace.txt") + "W 300 00\n");
  const Proc stray = replay({"--chip", "at89c2051", "stray.txt"});
  EXPECT_EQ(stray.code, 0) << stray.err;
  EXPECT_NE(stray.err.find("1 of "), std::string::npos) << stray.err;
  EXPECT_NE(stray.err.find("accesses reach no register of the board at base 0x378"), std::string::npos) << stray.err;
}

TEST_F(Replay, WhatCannotBeReplayedIsOneLineAndExitCodeTwo) {
  sb.write("good.txt", "W 278 00\nT 5\nB 1000 100\nR 279 7f\n");
  sb.write("bad.txt", "W 278 00\nW 27a 04\nW 27a\n");
  sb.write("long.txt", "T 1\n" + std::string(300, '1') + "\n");
  std::string forever;
  for (int i = 0; i < 2200; ++i) forever += "T 4294967295\n";
  sb.write("forever.txt", forever);
  std::filesystem::create_directories(sb.path("held"));
  sb.write("held/chip.ini", "type=at89c51\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "no trace named"},
      {{"a.txt", "b.txt"}, "one trace only"},
      {{"--chip"}, "--chip needs a value"},
      {{"--speed", "3", "good.txt"}, "unknown option \"--speed\""},
      {{"--chip", "z80", "good.txt"}, "unknown chip \"z80\""},
      {{"--chip", "at89c51", "--fault", "loud", "good.txt"}, "--fault: unknown fault \"loud\""},
      {{"--chip", "at89c51", "--base", "0x10000", "good.txt"}, "--base takes the port's base address in hex"},
      {{"good.txt"}, "name the chip with --chip NAME"},
      {{"--socket", "empty", "good.txt"}, "the socket empty is empty: name the chip with --chip NAME"},
      {{"--socket", "held", "--chip", "at90s2313", "good.txt"}, "the socket held holds a chip of type at89c51, not at90s2313 as --chip names"},
      {{"--chip", "at89c51", "missing.txt"}, "cannot read the trace missing.txt: No such file or directory"},
      {{"--chip", "at89c51", "bad.txt"}, "bad.txt: line 3: W takes an address and a value: \"W 27a\""},
      {{"--chip", "at89c51", "long.txt"}, "long.txt: line 2: the line is longer than 256 characters"},
      {{"--chip", "at89c51", "forever.txt"}, "forever.txt: line 2148: the waits add up to more than the virtual clock holds"},
  };
  const std::string held = sb.read("held/chip.ini");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    const Proc p = replay(c.args);
    EXPECT_EQ(p.code, 2);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(p.err.rfind("pelk-replay: ", 0), 0u) << p.err;
    EXPECT_NE(p.err.find(c.says), std::string::npos) << p.err;
  }
  EXPECT_EQ(sb.read("held/chip.ini"), held);  // a replay that fails writes no chip
  EXPECT_EQ(replay({"--chip", "at89c51", "good.txt"}).code, 0);
  const Proc help = replay({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.out.rfind("usage: pelk-replay [--chip NAME]", 0), 0u);
}

// The reader's line syntax, in process.
TEST(TraceLine, ParsesTheFourEventsAndNamesWhatIsWrong) {
  struct Case {
    const char* line;
    bool ok;
    sim::TraceEvent::Kind kind;
    unsigned addr, value, ms, hz;
  };
  using K = sim::TraceEvent::Kind;
  const Case cases[] = {
      {"W 278 40", true, K::write, 0x278, 0x40, 0, 0},
      {"R 3bd 7F\r", true, K::read, 0x3BD, 0x7F, 0, 0},
      {"W d010 5", true, K::write, 0xD010, 0x05, 0, 0},
      {"T 10", true, K::wait, 0, 0, 10, 0},
      {"B 1000 100", true, K::tone, 0, 0, 100, 1000},
      {"", true, K::none, 0, 0, 0, 0},
      {"W 278", false, K::write, 0, 0, 0, 0},
      {"W 278 100", false, K::write, 0, 0, 0, 0},
      {"W 12345 00", false, K::write, 0, 0, 0, 0},
      {"R 279 zz", false, K::read, 0, 0, 0, 0},
      {"T", false, K::wait, 0, 0, 0, 0},
      {"T -1", false, K::wait, 0, 0, 0, 0},
      {"T 4294967296", false, K::wait, 0, 0, 0, 0},
      {"B 1000", false, K::tone, 0, 0, 0, 0},
      {"X 1", false, K::none, 0, 0, 0, 0},
      {"W 278 00 00", false, K::write, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    sim::TraceEvent ev;
    std::string err;
    ASSERT_EQ(sim::parse_trace_line(c.line, ev, err), c.ok) << err;
    if (!c.ok) {
      EXPECT_FALSE(err.empty());
      continue;
    }
    EXPECT_EQ(ev.kind, c.kind);
    EXPECT_EQ(ev.addr, c.addr);
    EXPECT_EQ(ev.value, c.value);
    EXPECT_EQ(ev.ms, c.ms);
    EXPECT_EQ(ev.hz, c.hz);
  }
}

TEST(TraceLine, ViolationLinesAreNamedAsTheWiringTableNamesThem) {
  EXPECT_EQ(sim::describe_lines(0), "");
  EXPECT_EQ(sim::describe_lines(sim::cmd_line(4) | sim::cmd_line(5)), "cmd 4, 5");
  EXPECT_EQ(sim::describe_lines(sim::cmd_line(5) | sim::data_lines(0xFF)), "cmd 5; data 0-7");
  EXPECT_EQ(sim::describe_lines(sim::addr_lines(0x4000) | sim::cmd_line(1) | sim::kDataDriveLine | sim::kMisoLine),
            "cmd 1; addr 14; DATA_OE; MISO");
  EXPECT_EQ(sim::describe_lines(sim::cmd_line(0) | sim::cmd_line(1) | sim::cmd_line(2) | sim::cmd_line(5)),
            "cmd 0-2, 5");
}

}  // namespace
