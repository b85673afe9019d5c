// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/chipdb.h"

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <string>

namespace sim {

namespace {

// The parts of the database the sim has looked at, kept for the whole process: a
// ChipType points into them.
struct dbtypes {
  bool loaded = false;
  partdb db;
  std::deque<ChipType> types;
};

dbtypes& database() {
  static dbtypes d;
  if (!d.loaded) {
    d.loaded = true;
    const char* env = std::getenv("PELK_PARTS");
    const std::string file = env != nullptr && *env != '\0' ? env : "/etc/avrdude.conf";
    std::string err;
    if (!load_partdb(file, d.db, err)) d.db.parts.clear();
  }
  return d;
}

}  // namespace

const ChipType* find_chip_type(std::string_view name) {
  if (const ChipType* t = chip_type(name)) return t;
  if (name.empty()) return nullptr;
  dbtypes& d = database();
  const partdef* p = d.db.find(name);
  if (p == nullptr || !p->unusable().empty()) return nullptr;
  for (const ChipType& t : kChipTypes)
    if (t.signature == p->signature) return nullptr;  // the chip table's own chip
  for (const ChipType& t : d.types)
    if (t.part == p) return &t;
  const partmem* e = p->mem("eeprom");
  d.types.push_back(ChipType{p->id, Family::dbavr, static_cast<uint32_t>(p->mem("flash")->size),
                             e != nullptr ? static_cast<uint32_t>(e->size) : 0u, p->signature, 0xFF, p});
  return &d.types.back();
}

int lock_level(Family f, uint8_t lockbits) {
  const uint8_t programmed = static_cast<uint8_t>(~lockbits);
  switch (f) {
    case Family::dbavr:
      if (programmed & kDbLb2) return 3;
      return (programmed & kDbLb1) ? 2 : 1;
    case Family::at90s:
    case Family::mega:
      if (programmed & kAvrLb2) return 3;
      return (programmed & kAvrLb1) ? 2 : 1;
    case Family::at89c51:
    case Family::at89s8252:
    case Family::at89s51:
      if (programmed & kMcsLb3) return 4;
      [[fallthrough]];
    case Family::at89c2051:
      if (programmed & kMcsLb2) return 3;
      return (programmed & kMcsLb1) ? 2 : 1;
  }
  return 1;
}

uint8_t lockbits_for_level(Family f, int level) {
  if (f == Family::dbavr) {
    constexpr uint8_t kDb[3] = {0xFF, 0xFF & ~kDbLb1, 0xFF & ~(kDbLb1 | kDbLb2)};
    return kDb[std::clamp(level, 1, 3) - 1];
  }
  const bool avr = f == Family::at90s || f == Family::mega;
  const int top = (avr || f == Family::at89c2051) ? 3 : 4;
  if (level < 1) level = 1;
  if (level > top) level = top;
  if (avr) {
    constexpr uint8_t kAvr[3] = {0xFF, 0xFF & ~kAvrLb1, 0xFF & ~(kAvrLb1 | kAvrLb2)};
    return kAvr[level - 1];
  }
  constexpr uint8_t kMcs[4] = {0xFF, 0xFF & ~kMcsLb1, 0xFF & ~(kMcsLb1 | kMcsLb2),
                               0xFF & ~(kMcsLb1 | kMcsLb2 | kMcsLb3)};
  return kMcs[level - 1];
}

int exact_lock_level(Family f, uint8_t lockbits) {
  if (f == Family::dbavr) {
    for (int level = 1; level <= 3; ++level)
      if (((lockbits ^ lockbits_for_level(f, level)) & (kDbLb1 | kDbLb2)) == 0) return level;
    return 0;
  }
  const bool avr = f == Family::at90s || f == Family::mega;
  const uint8_t mask = avr ? (kAvrLb1 | kAvrLb2)
                           : f == Family::at89c2051 ? (kMcsLb1 | kMcsLb2) : (kMcsLb1 | kMcsLb2 | kMcsLb3);
  const int top = (avr || f == Family::at89c2051) ? 3 : 4;
  for (int level = 1; level <= top; ++level)
    if (((lockbits ^ lockbits_for_level(f, level)) & mask) == 0) return level;
  return 0;
}

}  // namespace sim
