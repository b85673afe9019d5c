// SPDX-License-Identifier: GPL-2.0-or-later
#include "interp/diginput.h"

bool diginput(const char* s, int32_t& n, int16_t& ndig) {
  n = 0;
  ndig = 0;
  while (ndig < 7 && s[ndig] >= '0' && s[ndig] <= '9') {
    n = n * 10 + (s[ndig] - '0');
    ++ndig;
  }
  return ndig > 0;
}
