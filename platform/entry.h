#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// Runs the program on `backend`, wrapped in the text trace when PELK_TRACE names a
// file. Returns the exit code.
int run_with_trace(const std::vector<std::string>& argv, Platform& backend);
