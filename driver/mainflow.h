// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"

// Steps of the main procedure the option form (driver/options.cpp) shares: the chip row
// of args[1], the mode of args[3], each ending the run with its message on a refusal;
// the usage text.
void select_chip();
void select_mode();
[[noreturn]] void usage();

// The main procedure of the program.
void pelk_main();
// The run's end after the chip is powered down: the emergency handler removed, the
// memory released, the totals and their exit code (0, or 10 with the error count).
void run_totals();

// One whole run on platform p with the command line argv (argv[0] the program):
// the main procedure, the exit procedures and the closing of the port. Returns the
// exit code.
int pelk_run(const std::vector<std::string>& argv, Platform& p);

// The frame of a whole run of any of the programs: `main_procedure` on a fresh run
// record, then the exit procedures and the closing of the port, each end keeping its
// exit code. Returns the exit code.
int run_whole(Platform& p, const std::function<void()>& main_procedure);
