// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <string>
#include <vector>

#include "platform/parport.h"
#include "platform/platform.h"

// pelk-check: the first run on a new adapter. Lists the machine's parallel ports (from
// `sys`; nullptr on the virtual board), opens the port the configuration names, asks for
// the socket to be emptied and runs the adapter's loopback, every line judged by name.
// Exit code: 0 every line checks; 1 a fault, or the port cannot be used; 2 wrong
// arguments.
int check_run(const std::vector<std::string>& argv, Platform& p, ParportSys* sys);
