#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

// The main procedure of the program.
void pelk_main();

// One whole run on platform p with the command line argv (argv[0] the program):
// the main procedure, the exit procedures and the closing of the port. Returns the
// exit code.
int pelk_run(const std::vector<std::string>& argv, Platform& p);
