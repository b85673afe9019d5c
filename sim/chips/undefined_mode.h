// SPDX-License-Identifier: GPL-2.0-or-later
// Programming pulses in a mode the chip's datasheet does not list. The mode tables
// give the pins of every operation; a pulse outside them has no defined effect on
// silicon (it may program, erase or do nothing), so the models record it by name and
// do nothing.
#pragma once

#include <cstdint>

namespace sim::chips {

// MCS-51: PROG falls with 12 V on the programming-voltage pin and the mode pins in no
// programming row of the part's table ("Flash Programming Modes": 0265G p. 7, 0313H
// p. 14, 0368E p. 7, 0401G p. 27).
inline constexpr const char* kUndefinedProgMode =
    "undefined mode: PROG pulse at 12 V in mode pins the datasheet does not list";

// AVR parallel: WR falls after a command byte that no write operation of the
// datasheet loads (0838D Table 15 p. 27, 0839I Table 25 p. 62: Chip Erase 1000 0000,
// Write Fuse Bits 0100 0000, Write Lock Bits 0010 0000, Write Flash 0001 0000, Write
// EEPROM 0001 0001).
inline constexpr const char* kUndefinedWrMode =
    "undefined mode: WR pulse after a command byte the datasheet does not list";

constexpr bool avr_write_command(uint8_t command) {
  return command == 0x80 || command == 0x40 || command == 0x20 || command == 0x10 || command == 0x11;
}

}  // namespace sim::chips
