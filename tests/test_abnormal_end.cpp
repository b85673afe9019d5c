// SPDX-License-Identifier: GPL-2.0-or-later
// Runs that end abnormally, judged by the strict board like any other: a signal at points
// from the power-up to the power-down, standard output closing part way, for every family
// and mode. Each ends through the handler with no rule broken, the adapter switched off
// (mode D: left running), and the chip holding what its finished cycles wrote.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "driver/runrec.h"
#include "interp/execute.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/progress.h"
#include "sim/chipdb.h"
#include "support/chip_run.h"
#include "support/run.h"

using chip_run::kHandler;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct EndCase {
  const char* chip;
  const char* mode;
  const char* ops;
  size_t written;  // the program-memory bytes the sequence writes
  std::optional<std::array<uint8_t, 3>> signature = std::nullopt;  // the chip's own, if not the table's
  bool fast = false;                                                 // FAST=1
  const char* socket = nullptr;  // the chip in the socket, if not the one named
  std::string own() const { return socket != nullptr ? socket : chip; }
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.chip << " " << c.mode << " " << c.ops << (c.fast ? " fast" : ""); }

// Never 0xFF or 0x00, so that old (0x00), erased (0xFF) and new bytes differ.
std::string image(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>(((i * 37 + 11) & 0x7F) | 0x01);
  return s;
}

// A socket whose chip holds 0x00 everywhere, so that an erase shows as well as a write.
void used_chip(const Sandbox& sb, const std::string& type,
               const std::optional<std::array<uint8_t, 3>>& signature = std::nullopt) {
  const sim::ChipType* t = sim::find_chip_type(type);
  std::string ini = "type=" + type + "\n";
  if (signature) {
    char line[32];
    std::snprintf(line, sizeof line, "signature=%02X %02X %02X\n", (*signature)[0], (*signature)[1], (*signature)[2]);
    ini += line;
  }
  chip_run::socket_file(sb, "chip.ini", ini);
  chip_run::socket_file(sb, "flash.bin", std::string(t->flash, '\0'));
  if (t->eeprom != 0) chip_run::socket_file(sb, "eeprom.bin", std::string(t->eeprom, '\0'));
}

// The configuration: a chip beyond the built-in table comes from Debian's part database.
std::string ini_for(const EndCase& c, const std::string& more = "") {
  return "LPT_PORT=2\nSPIDELAY=0\n" + more + (sim::chip_type(c.chip) ? "" : "PARTS=/etc/avrdude.conf\n");
}

std::string input_for(const EndCase& c) {
  const bool prompt = std::string("psh l").find(c.mode[0]) != std::string::npos;
  return std::string(prompt ? "k" : "") + "y";  // the key, then Y at the read's question
}

// A signal that arrives during a wait, as Ctrl-C does on hardware: the sleep returns
// early (half way) and the signal is taken there. `nth` counts the run's waits from 1,
// or only those of `only_ms` ms (0: none; the waits are only counted). With `again`, a
// further signal arrives at the exit handler's first wait.
class SignalInAWait : public PlatformForward {
 public:
  SignalInAWait(Platform& inner, unsigned nth, int sig, bool again = false, unsigned only_ms = 0)
      : PlatformForward(inner), nth_(nth), sig_(sig), again_(again), only_ms_(only_ms) {}
  void wait_ms(unsigned ms) override {
    if (exiting && again_) {
      again_ = false;
      signal_count = signal_count + 1;
    }
    if (!exiting && (only_ms_ == 0 || ms == only_ms_) && ++waits == nth_) {
      inner_.wait_ms(ms / 2);
      pending_signal = sig_;
      signal_count = signal_count + 1;
      check_signal();
    }
    inner_.wait_ms(ms);
  }
  unsigned waits = 0;

 private:
  unsigned nth_;
  int sig_;
  bool again_;
  unsigned only_ms_;
};

class AbnormalEnd : public ::testing::TestWithParam<EndCase> {
 protected:
  void SetUp() override {
    if (sim::find_chip_type(GetParam().own()) == nullptr) GTEST_SKIP() << "/etc/avrdude.conf is not installed";
  }

  RunResult run(Sandbox& sb, const std::string& img, bool traced = false) {
    sb.ini(ini_for(GetParam(), GetParam().fast ? "FAST=1\n" : ""));
    sb.trace = traced;
    used_chip(sb, GetParam().own(), GetParam().signature);
    sb.write("fw.bin", img);
    return sb.run({GetParam().chip, "fw.bin", GetParam().mode, GetParam().ops}, input_for(GetParam()));
  }

  // What the chip holds after an end anywhere: nothing erased yet (all old), or the
  // erased memory with a prefix of the image, and at most the one location in flight
  // neither image nor erased.
  void expect_chip_consistent(const Sandbox& sb, const std::string& img) {
    const std::string flash = sb.read("socket/flash.bin");
    if (flash.find_first_not_of('\0') == std::string::npos) return;  // before the erase
    size_t k = 0;
    while (k < GetParam().written && flash[k] == img[k]) ++k;
    if (k < flash.size() && flash[k] != '\xFF') ++k;  // the location in flight
    EXPECT_EQ(flash.find_first_not_of('\xFF', k), std::string::npos) << "programmed up to " << k;
  }

  // What the stop line of a stopped program-memory write says the chip holds, held
  // against the socket: the bytes it calls programmed are the image's, and where it says
  // the rest is as before, the rest is still erased.
  void expect_stop_line_true(const Sandbox& sb, const RunResult& r, const std::string& img) {
    const size_t at = r.err.find(" на команде wp");
    if (at == std::string::npos) return;
    const std::string line = r.err.substr(at, r.err.find('\n', at) - at);
    const std::string flash = sb.read("socket/flash.bin");
    long sure = -1;  // the last byte it calls programmed
    const std::string some = "байты 0-", one = "байт ";
    if (size_t k = line.find(some); k != std::string::npos)
      sure = std::strtol(line.c_str() + k + some.size(), nullptr, 10);
    else if (line.find("байт 0 запрограммирован") != std::string::npos)
      sure = 0;
    if (sure >= 0) {
      EXPECT_EQ(flash.substr(0, static_cast<size_t>(sure) + 1), img.substr(0, static_cast<size_t>(sure) + 1)) << line;
    }
    if (line.find("остальные как были") == std::string::npos) return;
    long maybe = sure;  // the byte that may be programmed too
    if (size_t k = line.find(", возможно"); k != std::string::npos) {
      const size_t num = line.rfind(one, k);
      maybe = std::strtol(line.c_str() + num + one.size(), nullptr, 10);
    }
    const size_t rest = static_cast<size_t>(std::max(sure, maybe) + 1);
    EXPECT_EQ(flash.find_first_not_of('\xFF', rest), std::string::npos) << line;
  }

  void expect_safe_end(const RunResult& r) {
    EXPECT_EQ(r.violations, 0u) << r.violation_summary;
    // Supply and programming voltage off, unless the run ended before it reached the port.
    if (GetParam().mode[0] != 'd' && r.port_accesses != 0) {
      EXPECT_EQ(r.final_cmd, 0x40);
    }
  }
};

TEST_P(AbnormalEnd, SignalAnywhereLeavesTheChipSafe) {
  const EndCase& c = GetParam();
  const std::string img = image(c.written);
  Sandbox clean;
  const RunResult full = [&] {
    clean.signal_at_access = UINT64_MAX;  // counts the accesses
    return run(clean, img);
  }();
  ASSERT_EQ(full.code, 0) << full.out;
  ASSERT_GT(full.port_accesses, 100u);
  constexpr int kPoints = 40;
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  int stopped_in_a_command = 0;
  for (int i = 0; i < kPoints; ++i) {
    // Dense near the start (power-up, identification, the erase), then across the run.
    const uint64_t at = i < 8 ? 60 + 90u * i : full.port_accesses * static_cast<uint64_t>(i - 7) / (kPoints - 6);
    const int sig = signals[i % 3];
    SCOPED_TRACE("signal " + std::to_string(sig) + " at access " + std::to_string(at));
    Sandbox sb;
    sb.signal_at_access = at;
    sb.signal_number = sig;
    const bool traced = i % 4 == 0;  // then its trace is replayed too
    const RunResult r = run(sb, img, traced);
    EXPECT_EQ(r.code, 128 + sig) << r.out;
    EXPECT_TRUE(r.out.size() >= kHandler.size() && r.out.compare(r.out.size() - kHandler.size(), kHandler.size(), kHandler) == 0)
        << r.out;
    expect_safe_end(r);
    expect_chip_consistent(sb, img);
    expect_stop_line_true(sb, r, img);
    if (traced) {
      // The trace of an end through the handler replays clean, to the same chip.
      const chip_run::Replayed again = chip_run::replay(c.own(), 0x00, 0x00, r.trace, c.signature);
      EXPECT_EQ(again.violations, 0u);
      EXPECT_EQ(again.mismatches, 0u);
      EXPECT_EQ(again.flash, sb.read("socket/flash.bin"));
    }
    if (r.out.find("исполнение:") != std::string::npos) {
      // The stop line names the signal that ended the run.
      const std::string by = std::string("pelk: остановлено сигналом ") +
                             (sig == SIGINT ? "SIGINT (Ctrl-C)" : sig == SIGTERM ? "SIGTERM" : "SIGHUP") + " ";
      EXPECT_NE(r.err.find(by), std::string::npos) << r.err;
      if (r.err.find(by + "на команде ") != std::string::npos) ++stopped_in_a_command;
    }
  }
  EXPECT_GE(stopped_in_a_command, kPoints / 2);
}

// Inside the waits: a cycle runs in most of them (a write, an erase, a lock or fuse pulse).
TEST_P(AbnormalEnd, SignalInsideAWaitLeavesTheChipSafe) {
  const EndCase& c = GetParam();
  const std::string img = image(c.written);
  Sandbox clean;
  std::optional<SignalInAWait> counter;
  clean.port_filter = [&](Platform& board) -> Platform& { return counter.emplace(board, 0, 0); };
  ASSERT_EQ(run(clean, img).code, 0);
  const unsigned waits = counter->waits;
  ASSERT_GT(waits, 3u);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (unsigned i = 0; i < 24; ++i) {
    const unsigned nth = i < 6 ? std::min(i + 1, waits) : 1 + (waits - 1) * (i - 5) / 18;
    const int sig = signals[i % 3];
    SCOPED_TRACE("signal " + std::to_string(sig) + " in wait " + std::to_string(nth) + " of " + std::to_string(waits));
    Sandbox sb;
    std::optional<SignalInAWait> filter;
    sb.port_filter = [&](Platform& board) -> Platform& { return filter.emplace(board, nth, sig); };
    sb.signal_at_access = UINT64_MAX;  // counts the accesses
    const RunResult r = run(sb, img);
    EXPECT_EQ(r.code, 128 + sig) << r.out;
    expect_safe_end(r);
    expect_chip_consistent(sb, img);
    EXPECT_EQ(r.err.find("повторный сигнал"), std::string::npos) << r.err;
  }
}

TEST_P(AbnormalEnd, StandardOutputClosingAnywhereLeavesTheChipSafe) {
  const EndCase& c = GetParam();
  const std::string img = image(c.written);
  Sandbox clean;
  const RunResult full = run(clean, img);
  ASSERT_EQ(full.code, 0) << full.out;
  for (int i = 1; i <= 12; ++i) {
    const uint64_t after = full.out_bytes * static_cast<uint64_t>(i) / 13;
    SCOPED_TRACE("standard output closes after " + std::to_string(after) + " bytes");
    Sandbox sb;
    sb.out_fails_after = after;
    sb.signal_at_access = UINT64_MAX;  // counts the accesses
    const RunResult r = run(sb, img);
    EXPECT_EQ(r.code, 141);
    expect_safe_end(r);
    expect_chip_consistent(sb, img);
  }
}

// The ends the program itself takes: the signature check stopping the run (a chip of the
// same family in the socket, or none), and a write whose chip never becomes ready.
TEST_P(AbnormalEnd, StopsOfTheProgramLeaveTheChipSafe) {
  const EndCase& c = GetParam();
  const std::string img = image(c.written);
  const sim::ChipType* named = sim::find_chip_type(c.own());
  std::string sibling;
  for (const char* other : {"at90s2313", "at90s8515", "mega103", "mega603", "at89c2051", "at89c4051", "at89c51",
                            "at89c52", "at89s8252", "at89s53", "at89s51", "at89s52-1919", "m8", "t85"}) {
    const sim::ChipType* t = sim::find_chip_type(other);
    if (t != nullptr && t->family == named->family && t->signature != named->signature) sibling = other;
  }
  struct Stop {
    std::string socket, faults;
  };
  std::vector<Stop> stops{{sibling, ""}, {c.own(), "absent"}};
  if (std::string("pbhl").find(c.mode[0]) != std::string::npos) stops.push_back({c.own(), "never-ready"});
  for (const Stop& stop : stops) {
    // The AT89S8252 family answers no signature in serial mode: only its entry can fail.
    if (stop.faults.empty() && named->family == sim::Family::at89s8252 && (c.mode[0] == 's' || c.mode[0] == 'd')) continue;
    SCOPED_TRACE(stop.socket + " in the socket, faults: " + stop.faults);
    Sandbox sb;
    sb.ini(ini_for(c, std::string("SIGCHECK=1\n") + (c.fast ? "FAST=1\n" : "")));
    sb.trace = false;
    sb.signal_at_access = UINT64_MAX;  // counts the accesses
    used_chip(sb, stop.socket, stop.socket == c.own() ? c.signature : std::nullopt);
    sb.write("fw.bin", img);
    sb.sim.faults = stop.faults;
    const RunResult r = sb.run({c.chip, "fw.bin", c.mode, c.ops}, input_for(c));
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_TRUE(r.out.size() >= kHandler.size() && r.out.compare(r.out.size() - kHandler.size(), kHandler.size(), kHandler) == 0)
        << r.out;
    expect_safe_end(r);
    expect_chip_consistent(sb, img);
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryFamilyAndMode, AbnormalEnd,
    ::testing::Values(EndCase{"at90s2313", "p", "ewp96wd16cp96rp96l2", 96}, EndCase{"at90s8515", "b", "etwp300cp300f33", 300},
                      EndCase{"at90s8515", "s", "ewp96wd16cp96l3", 96}, EndCase{"at90s1200", "d", "ewp64wd8cp64", 64},
                      EndCase{"mega103", "p", "ewp600wd16cp600f33l2", 600}, EndCase{"mega603", "s", "ewp600wd16cp600rp600", 600},
                      EndCase{"at89c2051", "p", "etwp96cp96rp96l3", 96}, EndCase{"at89c51", "p", "etwp96cp96l4", 96},
                      EndCase{"at89c52", "l", "ewp96cp96l2", 96, std::array<uint8_t, 3>{0x1E, 0x52, 0x05}}, EndCase{"at89c55", "h", "ewp96cp96l3", 96},
                      EndCase{"at89s8252", "p", "ewp96wd16cp96f1l2", 96}, EndCase{"at89s8252", "s", "ewp96wd16cp96l3", 96},
                      EndCase{"at89s53", "d", "ewp96cp96", 96},
                      // The four-byte serial protocol: the AT89S51, and the at89s52 name on an
                      // AT89S52 of datasheet 1919.
                      EndCase{"at89s51", "s", "etwp96cp96rp96l4", 96}, EndCase{"at89s51", "d", "ewp96cp96l2", 96},
                      EndCase{"at89s52", "s", "etwp96cp96l3", 96, std::nullopt, false, "at89s52-1919"},
                      EndCase{"at89s52", "d", "ewp96cp96rp96", 96, std::nullopt, false, "at89s52-1919"},
                      // Fast mode: polled writes, loads left out where nothing changes.
                      EndCase{"at90s8515", "b", "etwp300cp300", 300, std::nullopt, true},
                      EndCase{"mega103", "p", "ewp600wd16cp600", 600, std::nullopt, true},
                      EndCase{"at90s2313", "s", "ewp96wd16cp96", 96, std::nullopt, true},
                      EndCase{"at89c2051", "p", "ewp96cp96", 96, std::nullopt, true},
                      EndCase{"at89s8252", "s", "ewp96wd16cp96", 96, std::nullopt, true},
                      EndCase{"at89s51", "s", "ewp96cp96l3", 96, std::nullopt, true},
                      EndCase{"at89s52", "s", "etwp96cp96l3", 96, std::nullopt, true, "at89s52-1919"},
                      // Parts of the part database, through the ISP lines.
                      EndCase{"m328p", "s", "ewp600wd16cp600fl98l3", 600}, EndCase{"t85", "d", "ewp96wd16cp96rp96", 96},
                      EndCase{"m8", "s", "ewp300wd16cp300l2", 300},
                      EndCase{"m328p", "s", "ewp600wd16cp600", 600, std::nullopt, true}),
    [](const ::testing::TestParamInfo<EndCase>& i) {
      return std::string(i.param.chip) + (i.param.socket != nullptr ? "_on_4byte" : "") + "_" + i.param.mode +
             (i.param.fast ? "_fast" : "");
    });

// A signal at each access of the run's own power-down, from the loads before the last
// one with 12 V on to the end: 12 V goes off before VCC, never with it, and the
// adapter ends switched off.
TEST(AbnormalEndInThePowerDown, TwelveVoltsGoBeforeTheSupplyAtEveryAccess) {
  const EndCase cases[] = {{"at90s2313", "p", "ewp16", 16}, {"at90s8515", "b", "ewp16", 16},
                           {"mega103", "p", "ewp16", 16},   {"at89c2051", "p", "ewp16", 16},
                           {"at89c51", "p", "ewp16", 16},   {"at89c55", "h", "ewp16", 16},
                           {"at89s8252", "p", "ewp16", 16}};
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  for (const EndCase& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode);
    const std::string img = image(c.written);
    const auto run = [&](Sandbox& sb) {
      sb.ini(ini_for(c));
      used_chip(sb, c.chip);
      sb.write("fw.bin", img);
      return sb.run({c.chip, "fw.bin", c.mode, c.ops}, input_for(c));
    };
    Sandbox clean;
    clean.signal_at_access = UINT64_MAX;  // counts the accesses
    const RunResult full = run(clean);
    ASSERT_EQ(full.code, 0) << full.out;
    // The access of the last command-latch load with 12 V on (INIT rising, bit 7 set).
    uint64_t access = 0, last_12v = 0;
    unsigned data = 0, control = 0;
    for (const std::string& l : full.trace) {
      if (l[0] != 'W' && l[0] != 'R') continue;
      ++access;
      if (l.rfind("W 278 ", 0) == 0) data = static_cast<unsigned>(std::stoul(l.substr(6), nullptr, 16));
      if (l.rfind("W 27a ", 0) != 0) continue;
      const unsigned ctl = static_cast<unsigned>(std::stoul(l.substr(6), nullptr, 16));
      if (!(control & 4) && (ctl & 4) && (data & 0x80) && !(data & 0x40)) last_12v = access;
      control = ctl;
    }
    ASSERT_GT(last_12v, 16u);
    ASSERT_EQ(full.port_accesses, access);
    for (uint64_t at = last_12v - 16; at <= full.port_accesses; ++at) {
      const int sig = signals[at % 3];
      SCOPED_TRACE("signal " + std::to_string(sig) + " at access " + std::to_string(at) + " of " +
                   std::to_string(full.port_accesses));
      Sandbox sb;
      sb.trace = false;
      sb.signal_at_access = at;
      sb.signal_number = sig;
      const RunResult r = run(sb);
      EXPECT_EQ(r.violations, 0u) << r.violation_summary;
      EXPECT_EQ(r.final_cmd, 0x40);
    }
  }
}

// Ctrl-C half way into a pulse whose length is the operation (an erase or fuse pulse):
// the handler holds the pulse for its time, then ends it and lets the write cycle that
// follows end. A further signal during that wait ends it at once, and the run says
// the cycle was cut.
TEST(AbnormalEndInAPulse, ThePulseLastsItsTimeUnlessASecondSignalCutsIt) {
  struct Case {
    const char* chip;
    const char* ops;
    unsigned wait_ms;  // the pulse's wait
    unsigned nth;      // which wait of that length it is
    const char* said;  // the stop line's start
  };
  for (const Case& c : {Case{"at89c51", "e", 50, 1, "pelk: остановлено сигналом SIGINT (Ctrl-C) на команде e: стирание оставлено завершаться"},
                        Case{"at89c2051", "e", 15, 2, "pelk: остановлено сигналом SIGINT (Ctrl-C) на команде e: стирание оставлено завершаться"},
                        Case{"at90s2313", "e", 40, 1, "pelk: остановлено сигналом SIGINT (Ctrl-C) на команде e: стирание оставлено завершаться"},
                        Case{"at89s8252", "f1", 20, 1, "pelk: остановлено сигналом SIGINT (Ctrl-C) на команде f1: байт FUSE мог не записаться"}}) {
    for (bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.chip) + " " + c.ops + (again ? ", a second signal" : ", one signal"));
      Sandbox sb;
      sb.ini();
      used_chip(sb, c.chip);
      sb.allow_violations = again;
      std::optional<SignalInAWait> filter;
      sb.port_filter = [&](Platform& board) -> Platform& { return filter.emplace(board, c.nth, SIGINT, again, c.wait_ms); };
      const RunResult r = sb.run({c.chip, "fw.bin", "b", c.ops});
      EXPECT_EQ(r.code, 130) << r.out;
      EXPECT_EQ(r.final_cmd, 0x40);
      EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
      const std::string flash = sb.read("socket/flash.bin");
      if (!again) {
        EXPECT_EQ(r.violations, 0u) << r.violation_summary;
        if (c.ops[0] == 'e') {
          EXPECT_EQ(flash.find_first_not_of('\xFF'), std::string::npos) << "the erase did not take effect";
        }
        EXPECT_EQ(r.err.find("повторный сигнал"), std::string::npos) << r.err;
      } else {
        EXPECT_NE(r.err.find("pelk: повторный сигнал прервал цикл программирования микросхемы"), std::string::npos) << r.err;
      }
    }
  }
}

// Ctrl-C in the ready wait after an MCS-51 lock PROG pulse (its first 1 ms poll): the
// write cycle runs from PROG rising, and the handler lets it end, RDY/BSY watched, before
// 12 V goes off; the lock bit is programmed. A further signal during that wait ends it
// at once, and the run says the cycle was cut.
TEST(AbnormalEndInALockCycle, TheCycleEndsBeforeTheVoltageGoes) {
  struct Case {
    const char* chip;
    const char* ops;
    unsigned nth;          // which 1 ms wait of the run is the lock's first poll
    const char* lockbits;  // the socket's lock bits after one signal: the first cycle's
  };
  for (const Case& c : {Case{"at89c2051", "l2", 1, "7F"}, Case{"at89c51", "l4", 4, "BF"},
                        Case{"at89s8252", "l2", 3, "7F"}}) {
    for (bool again : {false, true}) {
      SCOPED_TRACE(std::string(c.chip) + " " + c.ops + (again ? ", a second signal" : ", one signal"));
      Sandbox sb;
      sb.ini();
      used_chip(sb, c.chip);
      sb.allow_violations = again;
      std::optional<SignalInAWait> filter;
      sb.port_filter = [&](Platform& board) -> Platform& { return filter.emplace(board, c.nth, SIGINT, again, 1); };
      const RunResult r = sb.run({c.chip, "fw.bin", "b", c.ops});
      EXPECT_EQ(r.code, 130) << r.out;
      EXPECT_EQ(r.final_cmd, 0x40);
      EXPECT_NE(r.err.find(std::string("pelk: остановлено сигналом SIGINT (Ctrl-C) на команде ") + c.ops +
                           ": биты защиты могут быть запрограммированы частично"),
                std::string::npos)
          << r.err;
      if (!again) {
        EXPECT_EQ(r.violations, 0u) << r.violation_summary;
        const std::string ini = sb.read("socket/chip.ini");
        EXPECT_NE(ini.find(std::string("lockbits=") + c.lockbits), std::string::npos) << ini;
        EXPECT_EQ(r.err.find("повторный сигнал"), std::string::npos) << r.err;
      } else {
        EXPECT_NE(r.err.find("pelk: повторный сигнал прервал цикл программирования микросхемы"), std::string::npos) << r.err;
      }
    }
  }
}

}  // namespace

namespace {

// A write of no bytes makes no port access and no wait, so no run is stopped inside it;
// its stop line says all the same that nothing was written.
TEST(StopLine, AnEmptyWriteLeavesTheChipUnchanged) {
  testing_support::TestHost host;
  reset_run_state();
  plat = &host;
  const char ops[] = "wp0cp16";
  b.oper = std::make_unique<char[]>(sizeof ops);
  std::copy(ops, ops + sizeof ops, b.oper.get());
  b.executing = true;
  b.cmdat = 0;
  progress.done = progress.total = 0;
  stop_note(false);
  EXPECT_EQ(host.err, "pelk: остановлено на команде wp0: микросхема не изменена\n");
  reset_run_state();
}

// A fuse command of a part of the part database names its fuse byte: the stop line
// names the command with its letter, and a stopped read leaves the chip unchanged.
TEST(StopLine, DatabaseFuseCommandsNameTheirByte) {
  struct Case {
    device chip;
    const char* ops;
    size_t at;
    const char* said;
  };
  for (const Case& c :
       {Case{device::dbavr, "fl98l3", 0, "pelk: остановлено на команде fl98: байт FUSE мог не записаться; прочитайте его командой fl?\n"},
        Case{device::dbavr, "l1fh?", 2, "pelk: остановлено на команде fh?: микросхема не изменена\n"},
        Case{device::dbavr, "fe5", 0, "pelk: остановлено на команде fe5: байт FUSE мог не записаться; прочитайте его командой fe?\n"},
        Case{device::dbavr, "f98", 0, "pelk: остановлено на команде f98: байт FUSE мог не записаться; прочитайте его командой f?\n"},
        Case{device::mega103, "f43l?", 0, "pelk: остановлено на команде f43: байт FUSE мог не записаться; прочитайте его командой f?\n"},
        Case{device::mega103, "f?", 0, "pelk: остановлено на команде f?: микросхема не изменена\n"}}) {
    SCOPED_TRACE(c.ops);
    testing_support::TestHost host;
    reset_run_state();
    plat = &host;
    const std::string ops = c.ops;
    b.oper = std::make_unique<char[]>(ops.size() + 1);
    std::copy(ops.c_str(), ops.c_str() + ops.size() + 1, b.oper.get());
    b.device = c.chip;
    b.executing = true;
    b.cmdat = c.at;
    stop_note(false);
    EXPECT_EQ(host.err, c.said);
    reset_run_state();
  }
}

}  // namespace
