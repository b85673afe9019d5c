// The identification bytes the power-up reads, compared with the chip named on the
// command line.
#pragma once

#include <array>
#include <cstdint>

// Set by a SIGCHECK=1 line of the configuration: a mismatch ends the run.
extern bool sigcheck_stop;

// `n` bytes read (2 or 3). A mismatch is one line on standard error: the chip the bytes
// belong to, or that no chip answers; with SIGCHECK=1 the run then ends with exit
// code 2, before any erase or write. Standard output is never touched.
void sigcheck(const std::array<uint8_t, 3>& sig, int n);

// For an entry that reads no identification (the AT89S8252 in serial mode).
void sigcheck_none();
