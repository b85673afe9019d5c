// SPDX-License-Identifier: GPL-2.0-or-later
// The program's access to the outside: every port access, wait and tone goes
// through these, so that a pending signal takes effect between accesses, never
// inside one.
#pragma once

#include <cstdint>

#include "platform/exit.h"
#include "platform/platform.h"

extern Platform* plat;

// The port accesses of the run so far: the waits made of accesses count them, to last
// at least as long as on the reference port (kReferenceAccessNs an access).
inline uint64_t port_accesses = 0;
constexpr uint64_t kReferenceAccessNs = 1000;

inline void port_out(uint16_t addr, uint8_t value) {
  check_signal();
  ++port_accesses;
  plat->port_write(addr, value);
}

inline uint8_t port_in(uint16_t addr) {
  check_signal();
  ++port_accesses;
  return plat->port_read(addr);
}

inline void delay_ms(unsigned ms) {
  check_signal();
  plat->out_flush();
  plat->wait_ms(ms);
  check_signal();
}

inline void sound(unsigned hz, unsigned ms) {
  check_signal();
  plat->out_flush();
  plat->tone(hz, ms);
}
