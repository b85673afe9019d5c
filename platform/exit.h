// SPDX-License-Identifier: GPL-2.0-or-later
// The one way the program ends: halt() unwinds to the run wrapper, which runs the
// installed exit procedures exactly once and returns the exit code.
#pragma once

#include <csignal>
#include <string_view>

struct ProgramEnd {
  int code;
};

[[noreturn]] void halt(int code);

// The current exit procedure. Each one that runs makes its predecessor current
// again (as myexit does), so the chain unwinds one procedure at a time.
using ExitProc = void (*)();
extern ExitProc exitproc;

// Set by the signal handlers (SIGINT, SIGTERM, SIGHUP); taken at the next port
// access or wait, and at once while the console is awaited.
extern volatile std::sig_atomic_t pending_signal;
// Every such signal counts here, the held ones too: the exit handler's waits end at the
// next one.
extern volatile std::sig_atomic_t signal_count;
// True while the exit procedures run: signals are held, the code already set stands.
extern bool exiting;

// Ends the run with 128 + signal, unless the exit procedures are already running.
void take_signal();
inline void check_signal() {
  if (pending_signal != 0) take_signal();
}

// Runs the exit procedure chain after an end with `code`; returns the exit code.
int run_exit_procedures(int code);

// The platform's fatal file error: one line on standard error naming the file and
// the system's message, then the end with the error number as exit code.
[[noreturn]] void fatal_file_error(std::string_view name, int err);
