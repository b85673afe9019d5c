// SPDX-License-Identifier: GPL-2.0-or-later
// Real runs with their port stream altered on the way to the board. Every fault that a
// chip's datasheet says breaks programming must show: as a broken chip rule, a verify
// error or failed write, or a chip left other than the clean run leaves it. Every
// harmless change must leave the run exactly as it was.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chip.h"
#include "sim/chipdb.h"
#include "support/chip_run.h"
#include "support/port_faults.h"
#include "support/run.h"

using testing_support::PortFault;
using testing_support::PortFaults;
using testing_support::Sandbox;
using testing_support::StreamLoad;
using testing_support::StreamWait;

namespace {

// A family and mode, with the lines a fault is aimed at.
struct Scenario {
  const char* name;
  const char* chip;
  const char* mode;
  uint8_t clock;       // the command-latch line whose edge samples the others
  bool clock_rising;   // its sampling edge
  uint8_t sampled;     // the lines it samples
  uint8_t write;       // the line whose edge starts a byte's programming
  bool write_rising;
  bool drop_data;      // the load is made twice (serial bit cells): drop its data write instead
  enum class Swap { previous_load, clock_before, clocks_before } swap;
  int short_wait;      // the wait cut short: the n-th of at least 10 ms in the execution pass
                       // (the erase's), or 0: the write's own wait
  int write_wait = 0;  // the write's own wait: the n-th wait of the execution pass, 0: the
                       // middle one (a byte write's wait or a poll of the write), -1: the
                       // first after the pass's last write start (a run of one write)
  const char* ops = "ewp16cp16";
};

// Command-latch lines: AVR parallel XTAL1 cmd 5 samples XA1 cmd 4, XA0 cmd 3, BS1 cmd 2
// and WR cmd 1 starts a write; serial SCK cmd 5 samples MOSI cmd 0; the AT89C2051's PROG
// is cmd 0 (mode lines cmd 1-4, 12 V cmd 7); the AT89C51's ALE/PROG is cmd 5 (P3.6, P3.7
// cmd 3, 4, 12 V cmd 7).
const Scenario kScenarios[] = {
    {"At90s2313Parallel", "at90s2313", "b", 0x20, true, 0x1C, 0x02, false, false, Scenario::Swap::clock_before, 1},
    // One page write: its wait is the first poll after its WR pulse, the third wait after
    // the erase's two.
    {"Mega103Parallel", "mega103", "b", 0x20, true, 0x1C, 0x02, false, false, Scenario::Swap::clocks_before, 1, 3},
    {"At90s2313Serial", "at90s2313", "s", 0x20, true, 0x01, 0x20, true, true, Scenario::Swap::previous_load, 0},
    {"At89c2051", "at89c2051", "b", 0x01, false, 0x9E, 0x01, false, false, Scenario::Swap::previous_load, 1},
    {"At89c51", "at89c51", "b", 0x20, false, 0x98, 0x20, false, false, Scenario::Swap::previous_load, 1},
    {"At89s8252Serial", "at89s8252", "s", 0x20, true, 0x01, 0x20, true, true, Scenario::Swap::previous_load, 2},
    {"At89s8252Parallel", "at89s8252", "b", 0x20, false, 0x98, 0x20, false, false, Scenario::Swap::previous_load, 1},
    {"At90s1200Serial", "at90s1200", "s", 0x20, true, 0x01, 0x20, true, true, Scenario::Swap::previous_load, 0},
    {"Mega103Serial", "mega103", "s", 0x20, true, 0x01, 0x20, true, true, Scenario::Swap::previous_load, 0, 5},
    {"At90s8515Parallel", "at90s8515", "b", 0x20, true, 0x1C, 0x02, false, false, Scenario::Swap::clock_before, 1},
    // One lock write, with its fixed serial wait: the chip.ini the run leaves shows a
    // lock write that failed.
    {"At90s2313SerialLock", "at90s2313", "s", 0x20, true, 0x01, 0x20, true, true, Scenario::Swap::previous_load, 0, -1, "l3"},
    {"At89s8252SerialLock", "at89s8252", "s", 0x20, true, 0x01, 0x20, true, true, Scenario::Swap::previous_load, 0, -1, "l3"},
};

enum class Change { drop, merge, shorten, swap, supply, longer, idle_read, same_load };
struct ChangeRow {
  Change change;
  const char* name;
  bool harmless;
  bool named;  // it breaks a timing rule outright: the board must record a violation
};
const ChangeRow kChanges[] = {
    {Change::drop, "DropOneAccess", false, false},
    {Change::merge, "MergeSetupIntoClock", false, true},
    {Change::shorten, "ShortenWaitBelowMinimum", false, false},
    {Change::swap, "SwapTwoLoads", false, false},
    {Change::supply, "CutSupplyDuringWrite", false, true},
    {Change::longer, "LongerWait", true, false},
    {Change::idle_read, "ExtraIdleRead", true, false},
    {Change::same_load, "ExtraLoadOfUnchangedLines", true, false},
};

struct Outcome {
  testing_support::RunResult run;
  std::string flash, eeprom, ini;
  std::vector<StreamLoad> loads;
  std::vector<StreamWait> waits;
};

const std::string kImage = chip_run::image(16, 7);

// One run of erase, write and verify on a chip that holds 0x00 everywhere, so that an
// erase that fails shows as well as a write that does.
Outcome run(const Scenario& s, std::vector<PortFault> faults) {
  Sandbox sb;
  sb.ini();
  const sim::ChipType* type = sim::find_chip_type(s.chip);
  chip_run::socket_file(sb, "chip.ini", std::string("type=") + s.chip + "\n");
  chip_run::socket_file(sb, "flash.bin", std::string(type->flash, '\0'));
  sb.write("fw.bin", kImage);
  sb.allow_violations = !faults.empty();  // the harmless changes are checked for none below
  std::optional<PortFaults> filter;
  sb.port_filter = [&](Platform& board) -> Platform& { return filter.emplace(board, faults); };
  Outcome o;
  o.run = sb.run({s.chip, "fw.bin", s.mode, s.ops}, " ");
  o.flash = sb.read("socket/flash.bin");
  o.eeprom = sb.read("socket/eeprom.bin");
  o.ini = sb.read("socket/chip.ini");
  o.loads = filter->loads();
  o.waits = filter->waits();
  return o;
}

// Where the faults are aimed, from the clean run's stream.
struct Targets {
  const Outcome& clean;
  const Scenario& s;

  uint64_t execution_start() const {
    for (const StreamWait& w : clean.waits)
      if (w.ms == 10) return w.access;  // the 10 ms after the power-up
    return 0;
  }
  bool edge(size_t k, uint8_t line, bool rising) const {
    if (k == 0) return false;
    const uint8_t a = clean.loads[k - 1].value, b = clean.loads[k].value;
    return ((a ^ b) & line) && (((b & line) != 0) == rising);
  }
  std::vector<size_t> edges(uint8_t line, bool rising) const {
    std::vector<size_t> v;
    for (size_t k = 1; k < clean.loads.size(); ++k)
      if (clean.loads[k].access > execution_start() && edge(k, line, rising)) v.push_back(k);
    return v;
  }
  // The start of the byte (or page) written just before the write's own wait.
  size_t write_start() const {
    const std::vector<size_t> v = edges(s.write, s.write_rising);
    if (s.write_wait < 0) return v.back();
    size_t last = 0;
    for (size_t k : v)
      if (clean.loads[k].access < clean.waits[write_wait()].access) last = k;
    return last;
  }
  // The last setup load before the write's own wait that changes sampled lines and is
  // followed by a load that only makes the sampling edge.
  size_t setup_before_clock() const {
    size_t last = 0;
    for (size_t k : edges(s.clock, s.clock_rising)) {
      const auto& L = clean.loads;
      if (k >= 2 && (L[k].value ^ L[k - 1].value) == s.clock && ((L[k - 1].value ^ L[k - 2].value) & s.sampled) &&
          L[k - 2].access > execution_start() && L[k].access < clean.waits[write_wait()].access)
        last = k - 1;
    }
    return last;
  }
  // The n-th sampling edge before load k (1: the nearest).
  size_t clock_before(size_t k, int n) const {
    std::vector<size_t> before;
    for (size_t c : edges(s.clock, s.clock_rising))
      if (c < k) before.push_back(c);
    return before.at(before.size() - static_cast<size_t>(n));
  }
  std::vector<size_t> waits_after_start(unsigned at_least) const {
    std::vector<size_t> v;
    for (size_t i = 0; i < clean.waits.size(); ++i)
      if (clean.waits[i].access > execution_start() && clean.waits[i].ms >= at_least) v.push_back(i);
    return v;
  }
  size_t short_wait() const {
    return s.short_wait == 0 ? write_wait() : waits_after_start(10).at(static_cast<size_t>(s.short_wait - 1));
  }
  size_t write_wait() const {
    const std::vector<size_t> v = waits_after_start(0);
    if (s.write_wait < 0) {
      for (size_t i : v)
        if (clean.waits[i].access > clean.loads[write_start()].access) return i;
      ADD_FAILURE() << "no wait after the last write start";
      return v.at(0);
    }
    return s.write_wait == 0 ? v.at(v.size() / 2) : v.at(static_cast<size_t>(s.write_wait - 1));
  }

  std::vector<PortFault> faults(Change c) const {
    using K = PortFault::Kind;
    const auto& L = clean.loads;
    switch (c) {
      case Change::drop: {
        const StreamLoad& l = L[write_start()];
        return {{K::drop_access, s.drop_data ? l.data_access : l.access}};
      }
      case Change::merge: {
        // The setup load keeps the sampled lines as they were (only the clock line
        // moves, to its idle level): they change with the sampling edge instead.
        const size_t k = setup_before_clock();
        return {{K::load_value, k, static_cast<uint8_t>((L[k - 1].value & ~s.clock) | (L[k].value & s.clock))}};
      }
      case Change::shorten:
        return {{K::wait_ms, short_wait(), 0, 1}};
      case Change::swap: {
        size_t a = write_start(), b = a - 1;
        if (s.swap == Scenario::Swap::clock_before) b = clock_before(a, 1);
        if (s.swap == Scenario::Swap::clocks_before) a = clock_before(a, 1), b = clock_before(a, 1);
        return {{K::load_value, a, L[b].value}, {K::load_value, b, L[a].value}};
      }
      case Change::supply:
        return {{K::supply_off, write_wait()}};
      case Change::longer:
        return {{K::wait_ms, short_wait(), 0, clean.waits[short_wait()].ms + 50}};
      case Change::idle_read:
        return {{K::extra_read, L[write_start()].access}};
      case Change::same_load:
        return {{K::extra_load, write_start()}};
    }
    return {};
  }
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }
void PrintTo(const ChangeRow& c, std::ostream* os) { *os << c.name; }

class PortStreamFaults : public ::testing::TestWithParam<std::tuple<Scenario, ChangeRow>> {};

TEST_P(PortStreamFaults, AreCaughtAndHarmlessChangesPass) {
  const auto& [s, row] = GetParam();
  SKIP_WITHOUT_MODEL(s.chip);
  const Outcome clean = run(s, {});
  ASSERT_EQ(clean.run.code, 0) << clean.run.out;
  ASSERT_EQ(clean.run.violations, 0u) << clean.run.violation_summary;
  if (std::string(s.ops).find("wp") != std::string::npos) {
    ASSERT_EQ(clean.flash.substr(0, kImage.size()), kImage);
  }

  const std::vector<PortFault> faults = Targets{clean, s}.faults(row.change);
  const Outcome o = run(s, faults);
  const bool same_chip = o.flash == clean.flash && o.eeprom == clean.eeprom && o.ini == clean.ini;
  // The trace shows what reached the board: replayed, it finds what the run's board found.
  const chip_run::Replayed again = chip_run::replay(s.chip, 0x00, 0xFF, o.run.trace);
  EXPECT_EQ(again.violations, o.run.violations);
  EXPECT_EQ(again.mismatches, 0u);
  EXPECT_EQ(again.flash, o.flash);
  if (row.harmless) {
    EXPECT_EQ(o.run.violations, 0u) << o.run.violation_summary;
    EXPECT_EQ(o.run.code, clean.run.code);
    EXPECT_EQ(chip_run::execution(o.run), chip_run::execution(clean.run));
    EXPECT_TRUE(same_chip);
  } else {
    EXPECT_TRUE(o.run.violations != 0 || o.run.code != clean.run.code || !same_chip)
        << "not caught: exit " << o.run.code << ", the same chip, no violation\n"
        << chip_run::execution(o.run);
    if (row.named) {
      EXPECT_NE(o.run.violations, 0u) << "the board names no rule";
    }
  }
}

// The decorator itself: each change reaches the board as described, and nothing else.
TEST(PortFaultsDecorator, RecordsTheProgramsLoadsAndWaitsAsItMadeThem) {
  const Scenario& s = kScenarios[0];
  const Outcome clean = run(s, {});
  const Outcome same = run(s, {{PortFault::Kind::extra_read, 5}, {PortFault::Kind::extra_load, 3}});
  ASSERT_FALSE(clean.loads.empty());
  ASSERT_EQ(same.loads.size(), clean.loads.size());
  for (size_t i = 0; i < clean.loads.size(); ++i) EXPECT_EQ(same.loads[i].value, clean.loads[i].value) << i;
  // The trace lies below the decorator: it shows the extra read and load.
  EXPECT_EQ(same.run.trace.size(), clean.run.trace.size() + 3);
}

// What reaches the board below the decorator: the command latch after each access and
// the waits, from a stream of three loads and a wait, each one changed.
class BoardBelow : public testing_support::TestHost {
 public:
  void port_write(uint16_t addr, uint8_t v) override {
    if (addr == 0x278) board.write_data(v);
    if (addr == 0x27A) board.write_control(v);
    if (latches.empty() || board.outputs().cmd != latches.back()) latches.push_back(board.outputs().cmd);
  }
  uint8_t port_read(uint16_t) override {
    ++reads;
    return board.read_status();
  }
  sim::Board board;
  std::vector<uint8_t> latches;  // the command latch each time it changed
  int reads = 0;
};

TEST(PortFaultsDecorator, EachChangeReachesTheBoardAsDescribed) {
  BoardBelow below;
  below.board.reset();
  using K = PortFault::Kind;
  // Loads 0x11, 0x22, 0x33 at accesses 2, 5, 8 (data, INIT low, INIT high each).
  PortFaults pf(below, {{K::load_value, 1, 0x99}, {K::drop_access, 8}, {K::supply_off, 0}, {K::wait_ms, 0, 0, 7},
                        {K::extra_read, 2}, {K::extra_load, 0}});
  pf.port_open(0x278, "");
  for (uint8_t v : {0x11, 0x22, 0x33}) {
    pf.port_write(0x278, v);
    pf.port_write(0x27A, 0x00);
    pf.port_write(0x27A, 0x04);
  }
  pf.port_write(0x27A, 0x00);
  pf.wait_ms(3);
  // 0x11 (twice: the extra load leaves it as it was), 0x99 for 0x22, nothing for the
  // dropped INIT edge of 0x33, then the supply off with the program's last lines.
  EXPECT_EQ(below.latches, (std::vector<uint8_t>{0x40, 0x11, 0x99, 0x73}));
  EXPECT_EQ(below.board.command_loads(), 4u);
  EXPECT_EQ(below.board.data_lines(), 0x33);  // the data register as the program left it
  EXPECT_EQ(below.reads, 1);
  EXPECT_EQ(below.waits, (std::vector<unsigned>{7}));
  ASSERT_EQ(pf.loads().size(), 3u);  // the program's own loads, as it made them
  EXPECT_EQ(pf.loads()[1].value, 0x22);
  EXPECT_EQ(pf.loads()[2].access, 8u);
  EXPECT_EQ(pf.loads()[2].data_access, 6u);
  ASSERT_EQ(pf.waits().size(), 1u);
  EXPECT_EQ(pf.waits()[0].ms, 3u);
}

std::string name(const ::testing::TestParamInfo<std::tuple<Scenario, ChangeRow>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(RealRuns, PortStreamFaults,
                         ::testing::Combine(::testing::ValuesIn(kScenarios), ::testing::ValuesIn(kChanges)), name);

}  // namespace
