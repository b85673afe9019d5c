// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

// Power-up with programming-mode entry and identification (power true), or
// power-down (power false; in serial mode D the chip is left powered).
void ch_off(bool power);

// The exit handler's power-down, from wherever the run was stopped: each programming
// pulse ends alone (an erase, fuse or lock pulse after its time), a started self-timed
// cycle finishes, the chip lets go of its data pins, then 12 V goes off, then the supply,
// as the run's own power-down does them; mode D keeps its own power-down. Then the
// adapter reset zeroes the latches. True when a further signal cut the cycle's wait.
bool ch_abort();
