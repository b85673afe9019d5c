// SPDX-License-Identifier: GPL-2.0-or-later
// The strict board judges every in-process run of the test suite, whatever its end: a
// run with violations it did not allow fails the test that made it.
#include <gtest/gtest.h>

#include "support/run.h"

namespace testing_support {
namespace {

void fail_test(const std::string& summary) { ADD_FAILURE() << "the run broke the chip's rules: " << summary; }

const bool installed = [] {
  unasked_violations = fail_test;
  return true;
}();

}  // namespace
}  // namespace testing_support
