// The identification bytes the power-up reads, compared with the chip named on the
// command line.
#pragma once

#include <array>
#include <cstdint>

// The SIGCHECK= line of the configuration: 1 (a mismatch ends every run), 0 (it ends
// none), -1 when there is none (it ends a run that changes the chip).
extern int sigcheck_setting;

// The serial AVR answered its signature read with 00 01 02: it is locked at level 3.
extern bool sig_locked;

// `n` bytes read (2 or 3). A mismatch is one line on standard error: the chip the bytes
// belong to, or that no chip answers; when the setting says so the run then ends with
// exit code 2, before any erase or write. Standard output is never touched.
void sigcheck(const std::array<uint8_t, 3>& sig, int n);

// For an entry that reads no identification (the AT89S8252 in serial mode).
void sigcheck_none();

// The identification bytes the power-up of this run read, and how many (0: none yet).
extern std::array<uint8_t, 3> sig_read;
extern int sig_read_n;
