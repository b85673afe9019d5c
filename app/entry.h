// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// Runs the program on `backend`, in the console encoding PELK_CHARSET names and wrapped
// in the waveform (PELK_VCD) and the text trace (PELK_TRACE) when they name a file.
// Returns the exit code.
int run_with_trace(const std::vector<std::string>& argv, Platform& backend);

// The same decorators around `backend` for another program on the port (pelk-check).
int run_decorated(Platform& backend, const std::function<int(Platform&)>& run);
