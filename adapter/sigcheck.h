// SPDX-License-Identifier: GPL-2.0-or-later
// The identification bytes the power-up reads, compared with the chip named on the
// command line.
#pragma once

#include <array>
#include <cstdint>

// The SIGCHECK= line of the configuration: 0 (a mismatch ends no run, a warning only),
// 1, or -1 when there is none (it ends every run).
extern int sigcheck_setting;

// The serial AVR answered its signature read with 00 01 02: it is locked at level 3.
extern bool sig_locked;

// `n` bytes read (2 or 3). A mismatch is one line on standard error: the chip the bytes
// belong to, or that no chip answers; unless SIGCHECK=0 the run then ends with exit code
// 2, before any erase, write, read or save. Standard output is never touched.
void sigcheck(const std::array<uint8_t, 3>& sig, int n);

// The signature the serial entry after an erase read. When the power-up's showed nothing
// of the chip (locked, or no answer that SIGCHECK=0 let the run go past), it is checked
// now: a wrong chip is one line saying it was erased and what it is, and unless
// SIGCHECK=0 the run ends with exit code 2 before anything is written.
void sigcheck_after_erase(const std::array<uint8_t, 3>& sig);

// Forgets the run's signature (for repeated runs in one process).
void sigcheck_reset();

// For an entry that reads no identification (the AT89S8252 in serial mode).
void sigcheck_none();

// The identification bytes the power-up of this run read, and how many (0: none yet).
extern std::array<uint8_t, 3> sig_read;
extern int sig_read_n;
