#include "sim/chipdb.h"

namespace sim {

namespace {

constexpr std::array<ChipType, 15> kChips{{
    {"mega103", Family::mega, 131072, 4096, {0x1E, 0x97, 0x01}, 0xFF},
    {"mega603", Family::mega, 65536, 2048, {0x1E, 0x96, 0x01}, 0xFF},
    {"at90s1200", Family::at90s, 1024, 64, {0x1E, 0x90, 0x01}, 0xFF},
    {"at90s2313", Family::at90s, 2048, 128, {0x1E, 0x91, 0x01}, 0xFF},
    {"at90s4414", Family::at90s, 4096, 256, {0x1E, 0x92, 0x01}, 0xFF},
    {"at90s8515", Family::at90s, 8192, 512, {0x1E, 0x93, 0x01}, 0xFF},
    {"at89c1051", Family::at89c2051, 1024, 0, {0x1E, 0x11, 0xFF}, 0xFF},
    {"at89c2051", Family::at89c2051, 2048, 0, {0x1E, 0x21, 0xFF}, 0xFF},
    {"at89c4051", Family::at89c2051, 4096, 0, {0x1E, 0x41, 0xFF}, 0xFF},
    {"at89c51", Family::at89c51, 4096, 0, {0x1E, 0x51, 0xFF}, 0xFF},
    {"at89c52", Family::at89c51, 8192, 0, {0x1E, 0x52, 0xFF}, 0xFF},
    {"at89c55", Family::at89c51, 20480, 0, {0x1E, 0x55, 0xFF}, 0xFF},
    {"at89s8252", Family::at89s8252, 8192, 2048, {0x1E, 0x72, 0xFF}, 0xFF},
    {"at89s52", Family::at89s8252, 8192, 0, {0x1E, 0x52, 0xFF}, 0xFF},
    {"at89s53", Family::at89s8252, 12288, 0, {0x1E, 0x53, 0xFF}, 0xFF},
}};

// Raw lock bits: bit 0 LB1, bit 1 LB2, bit 2 LB3; a level programs the first
// level - 1 of them.
constexpr uint8_t kLockMask = 0x07;

}  // namespace

const ChipType* find_chip_type(std::string_view name) {
  for (const ChipType& t : kChips)
    if (t.name == name) return &t;
  return nullptr;
}

int lock_level(Family, uint8_t lockbits) {
  uint8_t programmed = static_cast<uint8_t>(~lockbits & kLockMask);
  int level = 1;
  while (programmed & 1) {
    ++level;
    programmed = static_cast<uint8_t>(programmed >> 1);
  }
  return level;
}

uint8_t lockbits_for_level(Family, int level) {
  if (level < 1) level = 1;
  if (level > 4) level = 4;
  return static_cast<uint8_t>(0xFF & ~((1u << (level - 1)) - 1u));
}

}  // namespace sim
