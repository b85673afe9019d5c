// SPDX-License-Identifier: GPL-2.0-or-later
// The chip facts table, its agreement with the program's chip table, and the sockets' wiring
// as the board's port registers reach it.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "driver/runrec.h"
#include "sim/board.h"
#include "sim/chipdb.h"
#include "support/sim_pins.h"

namespace {

struct LockCase {
  sim::Family family;
  int level;
  uint8_t raw;
};
std::string family_name(sim::Family f) {
  switch (f) {
    case sim::Family::at90s: return "at90s";
    case sim::Family::mega: return "mega";
    case sim::Family::at89c2051: return "at89c2051";
    case sim::Family::at89c51: return "at89c51";
    case sim::Family::at89s8252: return "at89s8252";
    case sim::Family::dbavr: return "dbavr";
    case sim::Family::at89s51: return "at89s51";
  }
  return "?";
}
void PrintTo(const LockCase& c, std::ostream* os) { *os << family_name(c.family) << " level " << c.level; }

class SimChipDbLock : public ::testing::TestWithParam<LockCase> {};

TEST_P(SimChipDbLock, LevelsAndRawBitsInTheFamilysLayout) {
  const LockCase& c = GetParam();
  EXPECT_EQ(sim::lockbits_for_level(c.family, c.level), c.raw);
  EXPECT_EQ(sim::lock_level(c.family, c.raw), c.level);
}

INSTANTIATE_TEST_SUITE_P(
    Families, SimChipDbLock,
    ::testing::Values(LockCase{sim::Family::at90s, 1, 0xFF}, LockCase{sim::Family::at90s, 2, 0xFD},
                      LockCase{sim::Family::mega, 3, 0xF9}, LockCase{sim::Family::at89c2051, 2, 0x7F},
                      LockCase{sim::Family::at89c2051, 3, 0x3F}, LockCase{sim::Family::at89c51, 4, 0x1F},
                      LockCase{sim::Family::at89s8252, 3, 0x3F}, LockCase{sim::Family::dbavr, 2, 0xFE},
                      LockCase{sim::Family::dbavr, 3, 0xFC}, LockCase{sim::Family::at89s51, 4, 0x1F}),
    [](const ::testing::TestParamInfo<LockCase>& i) {
      return family_name(i.param.family) + "_level" + std::to_string(i.param.level);
    });

TEST(SimChipDb, LevelsOutsideAFamilysRangeAndUndocumentedStates) {
  EXPECT_EQ(sim::lockbits_for_level(sim::Family::at90s, 4), 0xF9);      // AVR chips have LB1, LB2
  EXPECT_EQ(sim::lockbits_for_level(sim::Family::at89c2051, 4), 0x3F);  // no LB3
  EXPECT_EQ(sim::lock_level(sim::Family::mega, 0xFB), 3);                // LB2 alone
  EXPECT_EQ(sim::lock_level(sim::Family::at89c51, 0xDF), 4);             // LB3 alone
  EXPECT_EQ(sim::lock_level(sim::Family::at89c2051, 0xDF), 1);           // no LB3 there
}

// chip.ini's lock= names a level only for that level's exact pattern.
TEST(SimChipDb, ExactLevelOnlyForALevelsPattern) {
  struct Case {
    sim::Family family;
    uint8_t lockbits;
    int level;  // 0: none
  };
  const Case cases[] = {
      {sim::Family::at89c51, 0x1F, 4},   {sim::Family::at89c51, 0xDF, 0},  // LB3 without LB1, LB2
      {sim::Family::at89c51, 0x9F, 0},   {sim::Family::at89s8252, 0x3F, 3},
      {sim::Family::at89c2051, 0xDF, 1}, {sim::Family::at89c2051, 0xBF, 0},  // LB2 without LB1
      {sim::Family::mega, 0xF9, 3},      {sim::Family::mega, 0xFB, 0},       // LB2 alone
      {sim::Family::at90s, 0xFD, 2},     {sim::Family::at90s, 0x01, 3},      // other bits ignored
  };
  for (const Case& c : cases)
    EXPECT_EQ(sim::exact_lock_level(c.family, c.lockbits), c.level) << int(c.lockbits);
}

TEST(SimChipDb, EveryTableRowHasAModelAndAnAbsentChipHasNone) {
  for (const sim::ChipType& t : sim::kChipTypes) {
    sim_pins::Bench b(std::string(t.name));  // throws without a model
    EXPECT_EQ(b.state.flash.size(), t.flash);
  }
  sim::ChipState st;
  st.type = "at90s2313";
  st.flash.assign(2048, 0xFF);
  st.eeprom.assign(128, 0xFF);
  sim::Faults absent;
  absent.absent = true;
  EXPECT_EQ(sim::make_chip(st, absent), nullptr);
  st.flash.resize(100);  // a state that does not fit the type
  EXPECT_EQ(sim::make_chip(st, {}), nullptr);
}

// The socket keeps its own table so that no model borrows from the program; the two
// must still describe the same chips.
TEST(SimChipDb, EveryChipOfTheProgramsTableIsInTheSocketsWithTheSameMemories) {
  auto family_of = [](device d) {
    switch (d) {
      case device::mega103:
      case device::mega603: return sim::Family::mega;
      case device::at90s1200:
      case device::at90s2313:
      case device::at90s4414:
      case device::at90s8515: return sim::Family::at90s;
      case device::at89c1051:
      case device::at89c2051:
      case device::at89c4051: return sim::Family::at89c2051;
      case device::at89c51:
      case device::at89c52:
      case device::at89c55: return sim::Family::at89c51;
      case device::at89s51: return sim::Family::at89s51;
      default: return sim::Family::at89s8252;
    }
  };
  for (const chiprow& row : chiptable) {
    SCOPED_TRACE(std::string(row.name));
    const sim::ChipType* t = sim::find_chip_type(row.name);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flash, static_cast<uint32_t>(row.chmaxlenf));
    EXPECT_EQ(t->eeprom, static_cast<uint32_t>(row.chmaxlend));
    EXPECT_EQ(family_name(t->family), family_name(family_of(row.device)));
    // The highest level the program sets is one the chip's lock bits can hold.
    EXPECT_EQ(sim::lock_level(t->family, sim::lockbits_for_level(t->family, row.chmaxlock)), row.chmaxlock);
  }
}

// Through the board's port registers: control bits 0 STROBE, 1 AUTOFEED and 3 SELECT IN
// are inverted at the pins, bit 2 INIT is not.
uint8_t spi(sim::Board& b, uint8_t byte, uint8_t base) {
  uint8_t in = 0;
  for (int i = 7; i >= 0; --i) {
    const uint8_t line = static_cast<uint8_t>(base | (((byte >> i) & 1) ? 0x01 : 0));
    for (uint8_t v : {line, static_cast<uint8_t>(line | 0x20)}) {
      b.write_data(v);
      b.write_control(0x0C);  // INIT high, SELECT IN low
      b.write_control(0x08);
      b.read_status();
    }
    in = static_cast<uint8_t>(in << 1 | ((b.read_status() >> 4) & 1));
  }
  b.write_data(base);
  b.write_control(0x0C);
  b.write_control(0x08);
  return in;
}

TEST(SimSocketWiring, MisoReachesSelectWhileSelectInIsLow) {
  sim::ChipState st;
  const sim::ChipType* t = sim::find_chip_type("at90s2313");
  st.type = "at90s2313";
  st.flash.assign(t->flash, 0xFF);
  st.eeprom.assign(t->eeprom, 0xFF);
  st.fuse = t->fuse_shipped;
  st.signature = t->signature;
  auto chip = sim::make_chip(st, {});
  sim::Board board;
  board.reset();
  board.attach(chip.get());
  board.write_data(0x00);
  board.write_control(0x0C);  // supply on, RESET, SCK and MOSI low
  board.write_control(0x08);
  board.advance_ms(20);
  spi(board, 0xAC, 0x00);
  spi(board, 0x53, 0x00);
  EXPECT_EQ(spi(board, 0x00, 0x00), 0x53);
  spi(board, 0x00, 0x00);
  for (uint8_t b : {0x30, 0x00, 0x01}) spi(board, b, 0x00);
  EXPECT_EQ(spi(board, 0x00, 0x00), 0x91);
  // With SELECT IN high the same input shows read-back line 4, which nothing drives.
  board.write_control(0x00);
  EXPECT_EQ(board.read_status() & 0x10, 0x10);
}

TEST(SimSocketWiring, DataBusNibblesAndTheReadyLineOnError) {
  sim::ChipState st;
  const sim::ChipType* t = sim::find_chip_type("at89c2051");
  st.type = "at89c2051";
  st.flash.assign(t->flash, 0xFF);
  st.flash[0] = 0xA5;
  st.signature = t->signature;
  auto chip = sim::make_chip(st, {});
  sim::Board board;
  board.reset();
  board.attach(chip.get());
  uint8_t ctl = 0x08;  // SELECT IN low
  auto cmd = [&](uint8_t v) {  // the command latch takes the data lines as INIT rises
    board.write_data(v);
    board.write_control(ctl | 0x04);
    board.write_control(ctl);
  };
  auto address_high = [&](uint8_t hi) {  // AUTOFEED rising takes the high byte
    board.write_data(hi);
    board.write_control(0x0A);
    board.write_control(0x08);
  };
  cmd(0x19);           // supply on, PROG high, read-code mode
  address_high(0x80);  // RST high: counter at 0
  board.write_control(0x00);  // SELECT IN high: lines 7-4
  const uint8_t hi = static_cast<uint8_t>((board.read_status() ^ 0x80) & 0xF0);
  board.write_control(0x08);  // SELECT IN low: lines 3-0
  const uint8_t lo = static_cast<uint8_t>(((board.read_status() ^ 0x80) & 0xF0) >> 4);
  EXPECT_EQ(hi | lo, 0xA5);
  EXPECT_EQ(board.read_status() & 0x08, 0x08);  // ready

  cmd(0x9D);  // 12 V, write-code mode
  board.write_data(0x00);
  ctl = 0x09;  // STROBE low: the data latch takes 0x00 and drives the bus
  board.write_control(ctl);
  board.advance_ms(1);
  cmd(0x9C);  // PROG low
  cmd(0x9D);
  EXPECT_EQ(board.read_status() & 0x08, 0x00);  // RDY/BSY low on ERROR
  board.advance_ms(2);
  EXPECT_EQ(board.read_status() & 0x08, 0x08);
  EXPECT_EQ(st.flash[0], 0x00);
}

}  // namespace
