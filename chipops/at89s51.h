// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89S51 and AT89S52 of the four-byte serial protocol (family at89s51): the chip
// operations' sequences.
#pragma once

#include <cstdint>

// Chip Erase and its time.
void s51_erase();
// Read Program Memory (Byte Mode) of the bytes [from, b.counter), each through tscopu.
void s51_read(bool test, bool compare, int32_t& er, int32_t from = 0);
// Write Program Memory (Byte Mode) of the image bytes [from, b.counter), each ended by
// data polling.
void s51_write(int32_t from = 0);
// Write Lock Bits up to level `level` (2-4), one mode after the other; 1 writes none.
void s51_lock_write(uint8_t level);
