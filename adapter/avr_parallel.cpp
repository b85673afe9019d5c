// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/avr_parallel.h"

#include "adapter/latch_values.h"
#include "adapter/lpt.h"

// XA1, XA0 and BS1 settle before XTAL1 rises (tDVXH) and hold after it falls (tXLDX):
// the lines of the pulse are loaded on their own before XTAL1 rises, and kept while it
// falls, wherever the neighbouring latch values differ from them.
void avr_load(uint8_t setup, uint8_t value, uint8_t clock, uint8_t after) {
  const uint8_t lines = clock & _inc_lo;
  cmreg(setup);
  lptout(value);
  strobe();
  if (prg.control != lines) cmreg(lines);
  cmreg(clock);
  if (after != lines) cmreg(lines);
  cmreg(after);
}

// The Load Command lines come first, before the strobe: the last operation may have
// left OE low, and the data latch must not drive the bus against the chip.
void avr_command(uint8_t value) {
  if (prg.control != avr_load_command) cmreg(avr_load_command);
  lptout(value);
  strobe();
  cmreg(avr_load_command_xtal1);
  cmreg(avr_load_command);
}
