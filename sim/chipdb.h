// SPDX-License-Identifier: GPL-2.0-or-later
// Facts of the chips that the socket can hold: sizes, identification, shipped state,
// and each family's layout of the raw lock and fuse bits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "driver/runrec.h"  // partdef

namespace sim {

// dbavr: a serial AVR part of the part database (an avrdude.conf file).
// at89s51: the AT89S51 and AT89S52 as sold, with their four-byte serial instructions.
enum class Family { at90s, mega, at89c2051, at89c51, at89s8252, dbavr, at89s51 };

struct ChipType {
  std::string_view name;  // as the chip table spells it
  Family family;
  uint32_t flash;         // bytes
  uint32_t eeprom;        // bytes, 0 = none
  std::array<uint8_t, 3> signature;
  uint8_t fuse_shipped;   // raw fuse byte of a new chip
  const partdef* part = nullptr;  // dbavr: the part's entry
};

// Raw lock bits, 1 = unprogrammed.
//   AVR (at90s, mega): bit 1 LB1, bit 2 LB2, as the serial Write Lock Bits byte and the
//     parallel lock data byte carry them.
//   MCS-51 (at89c2051, at89c51, at89s8252, at89s51): bit 7 LB1, bit 6 LB2, bit 5 LB3, as the
//     AT89S8252's serial Write Lock Bits byte carries them; the AT89C1051/2051/4051 have
//     no LB3.
inline constexpr uint8_t kAvrLb1 = 0x02, kAvrLb2 = 0x04;
inline constexpr uint8_t kMcsLb1 = 0x80, kMcsLb2 = 0x40, kMcsLb3 = 0x20;

// Raw fuse bits, 1 = unprogrammed.
//   at90s: bit 5 SPIEN, bit 0 FSTRT (RCEN on the AT90S1200), as the parallel read shows them.
//   mega: bit 5 SPIEN, bit 3 EESAVE, bit 1 SUT1, bit 0 SUT0.
//   at89s8252: bit 0 the serial programming fuse, 0 = serial programming enabled.
//   at89c2051, at89c51: no fuses (0xFF).
inline constexpr uint8_t kFuseSpien = 0x20, kFuseEesave = 0x08;
inline constexpr uint8_t kAt90sFuses = 0x21, kMegaFuses = 0x2B, kS8252Fuses = 0x01;

inline constexpr std::array<ChipType, 17> kChipTypes{{
    {"mega103", Family::mega, 131072, 4096, {0x1E, 0x97, 0x01}, 0xDF},
    {"mega603", Family::mega, 65536, 2048, {0x1E, 0x96, 0x01}, 0xDF},
    {"at90s1200", Family::at90s, 1024, 64, {0x1E, 0x90, 0x01}, 0xDF},
    {"at90s2313", Family::at90s, 2048, 128, {0x1E, 0x91, 0x01}, 0xDF},
    {"at90s4414", Family::at90s, 4096, 256, {0x1E, 0x92, 0x01}, 0xDF},
    {"at90s8515", Family::at90s, 8192, 512, {0x1E, 0x93, 0x01}, 0xDF},
    {"at89c1051", Family::at89c2051, 1024, 0, {0x1E, 0x11, 0xFF}, 0xFF},
    {"at89c2051", Family::at89c2051, 2048, 0, {0x1E, 0x21, 0xFF}, 0xFF},
    {"at89c4051", Family::at89c2051, 4096, 0, {0x1E, 0x41, 0xFF}, 0xFF},
    {"at89c51", Family::at89c51, 4096, 0, {0x1E, 0x51, 0xFF}, 0xFF},
    {"at89c52", Family::at89c51, 8192, 0, {0x1E, 0x52, 0xFF}, 0xFF},
    {"at89c55", Family::at89c51, 20480, 0, {0x1E, 0x55, 0xFF}, 0xFF},
    {"at89s8252", Family::at89s8252, 8192, 2048, {0x1E, 0x72, 0xFF}, 0xFE},
    {"at89s52", Family::at89s8252, 8192, 0, {0x1E, 0x52, 0xFF}, 0xFE},
    {"at89s53", Family::at89s8252, 12288, 0, {0x1E, 0x53, 0xFF}, 0xFE},
    // Signatures: 2487D p. 15 and 1919C p. 21 (000H, 100H, 200H). at89s52-1919 is the
    // AT89S52 of datasheet 1919, which the chip table's at89s52 name also programs.
    {"at89s51", Family::at89s51, 4096, 0, {0x1E, 0x51, 0x06}, 0xFF},
    {"at89s52-1919", Family::at89s51, 8192, 0, {0x1E, 0x52, 0x06}, 0xFF},
}};

// The row named `name`; nullptr if it is no chip the socket knows.
constexpr const ChipType* chip_type(std::string_view name) {
  for (const ChipType& t : kChipTypes)
    if (t.name == name) return &t;
  return nullptr;
}

// nullptr if `name` is no chip the socket knows: a chip-table name, or the id or desc
// (any case) of a serial AVR part of the part database that PELK_PARTS names, else of
// /etc/avrdude.conf, whose signature is no chip-table chip's. A part's type is named by
// its id.
const ChipType* find_chip_type(std::string_view name);

// dbavr lock bits (raw, 1 = unprogrammed): bit 0 LB1, bit 1 LB2, as the parts' Write Lock
// Bits instruction carries them; the bits above are boot lock bits.
inline constexpr uint8_t kDbLb1 = 0x01, kDbLb2 = 0x02;

// Lock level 1-4 (as the lock command counts them) of raw lock bits, and back. The level
// is set by the highest lock bit programmed; levels above a family's highest are clamped.
int lock_level(Family f, uint8_t lockbits);
uint8_t lockbits_for_level(Family f, int level);
// The level whose pattern the family's lock bits equal exactly (bits the family does not
// have are ignored); 0 when they match none, e.g. LB3 programmed without LB1 and LB2.
int exact_lock_level(Family f, uint8_t lockbits);

}  // namespace sim
