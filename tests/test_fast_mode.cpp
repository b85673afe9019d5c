// SPDX-License-Identifier: GPL-2.0-or-later
// Fast mode (FAST=1) against the default: the same runs on the same chips, new or used,
// end with the same console output (but for the lines that report a write's time), the
// same exit codes and the same chip contents, and the virtual board records no breach of
// the chips' rules. Less time on the virtual clock is the only difference.
#include <gtest/gtest.h>

#include <unistd.h>

#include <regex>
#include <string>
#include <vector>

#include "sim/chipdb.h"
#include "support/chip_run.h"

using chip_run::execution;
using chip_run::image;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// The lines that tell how long a write took.
std::string without_times(const std::string& s) {
  static const std::regex page(" запрограммирвана за +[0-9]+ мс");
  static const std::regex polls("(^|\n)t=[0-9]+\r");
  return std::regex_replace(std::regex_replace(s, page, " запрограммирвана за t мс"), polls, "$1t=t\r");
}

// The time a run takes on the virtual clock, from its trace: the board's time per port
// access (1 us, or the suite's faster port) plus the waits and tones.
uint64_t virtual_us(const std::vector<std::string>& trace) {
  const uint64_t access_ns = testing_support::suite_access_time_ns();
  uint64_t ns = 0;
  for (const std::string& line : trace) {
    if (line.empty()) continue;
    if (line[0] == 'W' || line[0] == 'R') ns += access_ns;
    if (line[0] == 'T') ns += 1000000 * std::stoull(line.substr(2));
    if (line[0] == 'B') ns += 1000000 * std::stoull(line.substr(line.rfind(' ') + 1));
  }
  return ns / 1000;
}

struct Scenario {
  const char* chip;
  const char* mode;
  std::vector<std::string> runs;  // operations of the runs, one after another on one socket
  const char* faults = "";
  // A used chip: its memories hold other data than the image before the first run, and
  // chip.ini gets these lines (e.g. a fuse byte); nullptr: a new, erased chip.
  const char* used = nullptr;
};

void PrintTo(const Scenario& s, std::ostream* os) {
  *os << s.chip << " " << s.mode;
  for (const std::string& r : s.runs) *os << " " << r;
  if (*s.faults) *os << " [" << s.faults << "]";
  if (s.used != nullptr) *os << " used [" << s.used << "]";
}

std::vector<Scenario> scenarios() {
  std::vector<Scenario> v;
  for (const char* chip : {"at90s1200", "at90s2313", "at90s4414", "at90s8515", "mega603", "mega103"}) {
    // The blank check of a whole 64 or 128 KB memory only on the smaller chips.
    const bool small = std::string(chip).rfind("mega", 0) != 0;
    for (const char* mode : {"p", "s"}) {
      v.push_back({chip, mode, {small ? "etwp300cp300" : "ewp300cp300", "rp300", "wp300cp300"}});
      v.push_back({chip, mode, {"ewd40cd40", "rd40", "wd40cd40"}});
      v.push_back({chip, mode, {small ? "etwp16l2" : "ewp16l2", "l?", "l3", "l?"}});
      v.push_back({chip, mode, {"f1", "f?"}});
      v.push_back({chip, mode, {"ewp64", "cp64"}, "weak=5"});
    }
    v.push_back({chip, "b", {"etwp64cp64", "rp64"}});
    v.push_back({chip, "b", {"ewp1000cp1000", "rp1000"}});  // address high bytes 0 and 1 (2 on the AT90S1200)
    v.push_back({chip, "s", {"ewp1000cp1000"}});
    v.push_back({chip, "b", {"wp2"}, "never-ready"});
    v.push_back({chip, "s", {"cp2"}, "no-echo"});
  }
  for (const char* chip : {"at89c1051", "at89c2051", "at89c4051", "at89c51", "at89c52", "at89c55"}) {
    v.push_back({chip, "p", {"etwp300cp300", "rp300"}});
    v.push_back({chip, "p", {"ewp1000cp1000", "rp1000"}});
    v.push_back({chip, "p", {"etwp16l2", "rp16", "l3"}});
    v.push_back({chip, "p", {"ewp64", "cp64"}, "weak=7"});
    v.push_back({chip, "b", {"wp2"}, "never-ready"});
  }
  v.push_back({"at89c51", "l", {"etwp100cp100"}});
  v.push_back({"at90s8515", "b", {"ewd512cd512", "rd512"}});
  v.push_back({"at89c52", "h", {"etwp100cp100"}});
  for (const char* chip : {"at89s8252", "at89s53"}) {
    for (const char* mode : {"p", "s"}) {
      v.push_back({chip, mode, {"etwp300cp300", "rp300", "wp300cp300"}});
      v.push_back({chip, mode, {"ewd40cd40", "rd40"}});
      v.push_back({chip, mode, {"ewp1000cp1000", "ewd1000cd1000"}});
      v.push_back({chip, mode, {"etwp16l2", "rp16", "l3"}});
      v.push_back({chip, mode, {"ewp64", "cp64"}, "weak=9"});
    }
    v.push_back({chip, "b", {"wp2"}, "never-ready"});
  }
  // A used chip, with and without an erase in the run: where no erase ran, or the
  // erase kept a memory (the ATmega's EEPROM with EESAVE programmed, fuse bit 3 clear),
  // fast mode writes the 0xFF bytes as the default does.
  for (const char* chip : {"at90s1200", "at90s2313", "at90s4414", "at90s8515", "mega603", "mega103"}) {
    const std::string data = std::string(chip) == "at90s1200" ? "wd64cd64" : "wd128cd128";
    for (const char* mode : {"p", "s"}) {
      v.push_back({chip, mode, {"wp300cp300" + data}, "", ""});
      v.push_back({chip, mode, {"ewp300cp300" + data}, "", ""});
      if (std::string(chip).rfind("mega", 0) == 0) v.push_back({chip, mode, {"e" + data, "wp300cp300"}, "", "fuse=D7"});
    }
  }
  for (const char* mode : {"p", "s"}) {
    v.push_back({"at89s8252", mode, {"wp300cp300wd300cd300"}, "", ""});
    v.push_back({"at89s8252", mode, {"ewp300cp300wd300cd300"}, "", ""});
    v.push_back({"at89s53", mode, {"wp300cp300"}, "", ""});
  }
  for (const char* chip : {"at89c2051", "at89c51"}) {
    v.push_back({chip, "p", {"wp300cp300"}, "", ""});
    v.push_back({chip, "p", {"ewp300cp300"}, "", ""});
  }
  return v;
}

class FastMode : public ::testing::TestWithParam<Scenario> {};

TEST_P(FastMode, SameRunsAsTheDefaultWithoutBreachesInLessTime) {
  const Scenario& s = GetParam();
  SKIP_WITHOUT_MODEL(s.chip);
  Sandbox normal, fast;
  normal.ini();
  fast.ini("LPT_PORT=2\nSPIDELAY=0\nFAST=1\n");
  // Runs of 0xFF, which fast mode leaves out after an erase: one across words, one over
  // the whole 256-byte ATmega page from 512.
  std::string img = image(400, 3) + std::string(41, '\xFF') + image(71, 4) + std::string(300, '\xFF') + image(600, 5);
  // A used chip's bytes are other ones, none 0xFF; the image gets every fourth byte 0xFF
  // too, so that the small EEPROMs have some.
  const sim::ChipType* type = sim::find_chip_type(s.chip);
  ASSERT_NE(type, nullptr);
  auto other = [](size_t n, unsigned seed) {
    std::string m = image(n, seed);
    for (char& c : m)
      if (c == '\xFF') c = 0x5A;
    return m;
  };
  if (s.used != nullptr)
    for (size_t i = 1; i < img.size(); i += 4) img[i] = '\xFF';
  for (Sandbox* sb : {&normal, &fast}) {
    sb->write("fw.bin", img);
    sb->sim.faults = s.faults;
    if (s.used == nullptr) continue;
    chip_run::socket_file(*sb, "chip.ini", std::string("type=") + s.chip + "\n" + s.used + "\n");
    chip_run::socket_file(*sb, "flash.bin", other(type->flash, 11));
    if (type->eeprom != 0) chip_run::socket_file(*sb, "eeprom.bin", other(type->eeprom, 12));
  }
  for (const std::string& ops : s.runs) {
    SCOPED_TRACE(ops);
    const std::vector<std::string> args{s.chip, "fw.bin", s.mode, ops};
    const RunResult want = normal.run(args, "kkk");
    const RunResult got = fast.run(args, "kkk");
    EXPECT_EQ(got.code, want.code);
    EXPECT_EQ(without_times(execution(got)), without_times(execution(want)));
    // Where the default breaks a rule too (the emergency exit's reset after a failed
    // write), fast mode may break the same, never more.
    if (want.violations == 0)
      EXPECT_EQ(got.violations, 0u) << got.violation_summary;
    else
      EXPECT_LE(got.violations, want.violations) << got.violation_summary;
    EXPECT_LE(virtual_us(got.trace), virtual_us(want.trace)) << "fast mode took longer";
    for (const char* file : {"socket/flash.bin", "socket/eeprom.bin", "socket/chip.ini", "fw.bin"})
      EXPECT_TRUE(fast.exists(file) == normal.exists(file) &&
                  (!normal.exists(file) || fast.read(file) == normal.read(file)))
          << file << " differs";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryFamilyAndMode, FastMode, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& i) {
                           std::string n = std::string(i.param.chip) + "_" + i.param.mode + "_" +
                                           std::to_string(i.index);
                           return n;
                         });

// After an erase, fast mode writes none of the bytes equal to 0xFF: a write of a blank
// image of N bytes takes hardly longer than one of 2 bytes, well below one write cycle
// a byte.
TEST(FastModeErased, BlankBytesAreNotWrittenAfterAnErase) {
  struct Case {
    const char* chip;
    const char* mode;
    const char* ops;  // its length N follows in `bytes`
    int bytes;
    uint64_t at_most_us;  // for the whole write: a few accesses a byte at the most
  } const cases[] = {
      {"at90s8515", "b", "wp", 1024, 1024},  {"at90s8515", "b", "wd", 512, 512},
      {"at90s2313", "s", "wp", 1024, 1024},  {"at90s8515", "s", "wd", 512, 512},
      {"mega103", "b", "wp", 1024, 1024},    {"mega103", "s", "wp", 1024, 1024},
      {"at89c2051", "p", "wp", 1024, 30 * 1024},  // XTAL1 still steps the counter
      {"at89c51", "p", "wp", 1024, 1024},    {"at89s8252", "p", "wp", 1024, 1024},
      {"at89s8252", "p", "wd", 1024, 1024},  {"at89s8252", "s", "wp", 1024, 1024},
      {"at89s8252", "s", "wd", 1024, 1024},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode + " " + c.ops);
    SKIP_WITHOUT_MODEL(c.chip);
    uint64_t us[2] = {0, 0};
    for (int written = 0; written < 2; ++written) {
      Sandbox sb;
      sb.ini("LPT_PORT=2\nSPIDELAY=0\nFAST=1\n");
      sb.write("fw.bin", std::string(static_cast<size_t>(c.bytes), '\xFF'));
      const std::string ops = "e" + std::string(c.ops) + std::to_string(written ? c.bytes : 2);
      const RunResult r = sb.run({c.chip, "fw.bin", c.mode, ops}, "kkk");
      ASSERT_EQ(r.code, 0) << execution(r);
      EXPECT_EQ(r.violations, 0u) << r.violation_summary;
      us[written] = r.virtual_us;
    }
    EXPECT_LE(us[1] - us[0], c.at_most_us);
  }
}

// The values a chip shows while it writes a byte cannot be polled: an EEPROM write of
// each of them over other data, in fast mode and in the default, waits the whole write,
// and every byte is on the chip afterwards, on every AVR in serial mode (the AT90S1200
// shows 0x00 and 0xFF, the others 0x80 and 0x7F, the database parts their entry's
// readback values).
TEST(FastModePolling, ValuesShownWhileWritingWaitTheWholeWrite) {
  const std::string values("\x00\x7F\x80\xFF\x5A\x00\xFF\x80\x7F\x00", 10);
  struct Case {
    const char* chip;
    bool database;
  } const cases[] = {
      {"at90s1200", false}, {"at90s2313", false}, {"at90s4414", false}, {"at90s8515", false},
      {"mega603", false},   {"mega103", false},   {"m328p", true},      {"t85", true},
      {"m8515", true},  // value polling: no RDY/BSY instruction in its entry
  };
  for (const Case& c : cases) {
    for (const char* fast : {"FAST=1\n", ""}) {
      SCOPED_TRACE(std::string(c.chip) + " " + fast);
      if (c.database && access("/etc/avrdude.conf", R_OK) != 0) continue;
      if (!c.database) SKIP_WITHOUT_MODEL(c.chip);
      Sandbox sb;
      sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + fast + (c.database ? "PARTS=/etc/avrdude.conf\n" : ""));
      if (c.database) sb.sim.chip = c.chip;
      sb.write("old.bin", std::string(values.size(), '\x33'));
      ASSERT_EQ(sb.run({c.chip, "old.bin", "s", "wd10"}, "k").code, 0);
      sb.write("fw.bin", values);
      const RunResult r = sb.run({c.chip, "fw.bin", "s", "wd10cd10"}, "k");
      EXPECT_EQ(r.code, 0) << execution(r);
      EXPECT_EQ(r.violations, 0u) << r.violation_summary;
      EXPECT_EQ(sb.read("socket/eeprom.bin").substr(0, values.size()), values);
    }
  }
}

TEST(FastModeLine, TakenLikeTheOtherOptionalLines) {
  struct Case {
    const char* ini;
    bool fast;
  } const cases[] = {
      {"LPT_PORT=2\nSPIDELAY=0\n", false},
      {"LPT_PORT=2\nSPIDELAY=0\nFAST=1\n", true},
      {"LPT_PORT=2\nSPIDELAY=0\nfast= 1 \n", true},
      {"LPT_PORT=2\nSPIDELAY=0\n# FAST=1\n", false},
      {"LPT_PORT=2\nSPIDELAY=0\nFAST=0\n", false},
      {"LPT_PORT=2\nSPIDELAY=0\nFAST=1\nFAST=0\n", false},
  };
  // The default's accesses for the read (the first case): on a fast port both modes pace
  // their serial clock to the reference port's, so the count grows with the port's speed.
  size_t normal_accesses = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ini);
    Sandbox sb;
    sb.ini(c.ini);
    sb.write("fw.bin", image(64));
    const RunResult r = sb.run({"at90s2313", "fw.bin", "s", "rp64"}, "kn");  // N keeps fw.bin
    EXPECT_EQ(r.code, 0);
    // The configuration line is the same either way; only the accesses differ.
    EXPECT_EQ(r.out.find("FAST"), std::string::npos);
    if (normal_accesses == 0) normal_accesses = r.trace.size();
    EXPECT_GE(normal_accesses, 4u * 64 * 128);  // at least the default's SPI bytes of the read
    EXPECT_EQ(r.trace.size() < normal_accesses, c.fast) << r.trace.size();
  }
}

}  // namespace
