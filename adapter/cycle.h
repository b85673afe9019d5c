// SPDX-License-Identifier: GPL-2.0-or-later
// The chip's programming cycle in flight: each chip operation names it just before the
// load or instruction that starts it, so that an end of the run in the middle (a signal,
// a failed write to standard output) lets it finish before the chip leaves programming
// mode or loses its supply.
#pragma once

#include <cstdint>

// The longest self-timed writes that the chip's RDY/BSY or data polling ends, for the
// exit handler's wait: the AVR parallel byte, EEPROM byte and page write (tWLRH 0.9 ms
// max, ATmega103 datasheet 0945G Table 41, whole milliseconds), the MCS-51 byte write
// (tWC 2.0 ms max, the AT89C and AT89S8252 parallel programming characteristics) and the
// AT89S8252 serial byte write ("typically less than 2.5 ms at 5V": twice that, as the
// datasheet gives no maximum).
constexpr unsigned kAvrParallelWriteMs = 1;
constexpr unsigned kMcs51WriteMs = 2;
constexpr unsigned kAt89s8252SerialWriteMs = 5;

enum class cycle_kind : uint8_t {
  timed,  // self-timed once started: it runs on when its pulse ends
  pulse,  // lasts as long as its programming pulse (an erase, a fuse or lock pulse)
};

struct chipcycle {
  bool active = false;
  cycle_kind kind = cycle_kind::timed;
  bool ready_line = false;  // RDY/BSY (status bit 3) shows its end
  uint64_t until_us = 0;    // port clock: its longest time is over
};
extern chipcycle cycle;

// A cycle of at most `longest_ms` starts with the next load or instruction.
void cycle_begin(unsigned longest_ms, cycle_kind kind = cycle_kind::timed, bool ready_line = false);

// The exit handler's wait for the cycle in flight: until its longest time is over, RDY/BSY
// is seen high (where the chip has it), or a further signal arrives (then true: the cycle
// was cut). The cycle is over afterwards.
bool cycle_finish();
