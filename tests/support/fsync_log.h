// SPDX-License-Identifier: GPL-2.0-or-later
// Every fsync the program makes in the test binary, by the path of its descriptor, in
// order (the test binary is linked with --wrap=fsync).
#pragma once

#include <string>
#include <vector>

namespace testing_support {

std::vector<std::string>& fsynced_paths();

}  // namespace testing_support
