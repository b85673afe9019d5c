// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/violation.h"

namespace sim {

std::string ViolationLog::summary(size_t n) const {
  if (count_ == 0) return "";
  std::string s = std::to_string(count_) + " violations: ";
  size_t shown = 0;
  for (; shown < first_.size() && shown < n; ++shown) {
    if (shown != 0) s += "; ";
    s += first_[shown].rule;
    s += " at access " + std::to_string(first_[shown].access);
  }
  if (count_ > shown) s += "; ...";
  return s;
}

}  // namespace sim
