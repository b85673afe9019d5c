// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/cycle.h"

#include "adapter/lpt.h"
#include "platform/exit.h"
#include "platform/io.h"

chipcycle cycle;

void cycle_begin(unsigned longest_ms, cycle_kind kind, bool ready_line) {
  cycle.active = true;
  cycle.kind = kind;
  cycle.ready_line = ready_line;
  cycle.until_us = plat->port_clock_us() + uint64_t{longest_ms} * 1000u;
}

bool cycle_finish() {
  if (!cycle.active) return false;
  cycle.active = false;
  const int signals = signal_count;
  const uint16_t status = static_cast<uint16_t>(lptvar.por + 1);
  constexpr uint8_t ready = 0x08;
  // 1 ms steps, so that a further signal ends the wait at once: the user insists.
  while (plat->port_clock_us() < cycle.until_us) {
    if (signal_count != signals) return true;
    if (cycle.ready_line && (port_in(status) & ready)) return false;
    delay_ms(1);
  }
  return false;
}
