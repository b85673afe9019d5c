#include "sim/chipdb.h"

namespace sim {

const ChipType* find_chip_type(std::string_view name) { return chip_type(name); }

int lock_level(Family f, uint8_t lockbits) {
  const uint8_t programmed = static_cast<uint8_t>(~lockbits);
  switch (f) {
    case Family::at90s:
    case Family::mega:
      if (programmed & kAvrLb2) return 3;
      return (programmed & kAvrLb1) ? 2 : 1;
    case Family::at89c51:
    case Family::at89s8252:
      if (programmed & kMcsLb3) return 4;
      [[fallthrough]];
    case Family::at89c2051:
      if (programmed & kMcsLb2) return 3;
      return (programmed & kMcsLb1) ? 2 : 1;
  }
  return 1;
}

uint8_t lockbits_for_level(Family f, int level) {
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
  const bool avr = f == Family::at90s || f == Family::mega;
  const uint8_t mask = avr ? (kAvrLb1 | kAvrLb2)
                           : f == Family::at89c2051 ? (kMcsLb1 | kMcsLb2) : (kMcsLb1 | kMcsLb2 | kMcsLb3);
  const int top = (avr || f == Family::at89c2051) ? 3 : 4;
  for (int level = 1; level <= top; ++level)
    if (((lockbits ^ lockbits_for_level(f, level)) & mask) == 0) return level;
  return 0;
}

}  // namespace sim
