// Facts of the chips that the socket can hold: sizes, identification, shipped state.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace sim {

enum class Family { at90s, mega, at89c2051, at89c51, at89s8252 };

struct ChipType {
  std::string_view name;  // as the chip table spells it
  Family family;
  uint32_t flash;         // bytes
  uint32_t eeprom;        // bytes, 0 = none
  std::array<uint8_t, 3> signature;
  uint8_t fuse_shipped;   // raw fuse byte of a new chip
};

// nullptr if `name` is no chip the socket knows.
const ChipType* find_chip_type(std::string_view name);

// Lock level 1-4 (as the lock command counts them) of raw lock bits, and back.
int lock_level(Family f, uint8_t lockbits);
uint8_t lockbits_for_level(Family f, int level);

}  // namespace sim
