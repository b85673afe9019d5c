// SPDX-License-Identifier: GPL-2.0-or-later
// The decimal number reader: at most seven digits, their value, nothing else taken.
#include "common.h"
#include "interp/diginput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s = as_argument(data, size);
  int32_t n = -1;
  int16_t ndig = -1;
  const bool ok = diginput(s.c_str(), n, ndig);
  int32_t value = 0;
  int16_t digits = 0;
  while (digits < 7 && static_cast<size_t>(digits) < s.size() && s[digits] >= '0' && s[digits] <= '9')
    value = value * 10 + (s[digits++] - '0');
  if (ok != (digits > 0) || n != value || ndig != digits) __builtin_trap();
  return 0;
}
