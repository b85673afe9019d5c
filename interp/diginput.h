// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

// Reads an unsigned decimal number of at most seven digits starting at s. n gets
// its value (0 without digits), ndig the digits consumed; true if there was one.
bool diginput(const char* s, int32_t& n, int16_t& ndig);
