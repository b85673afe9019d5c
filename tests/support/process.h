// SPDX-License-Identifier: GPL-2.0-or-later
// The built programs as separate processes: pipes, a pseudo-terminal, signals.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

struct Proc {
  int code = -1;  // exit code; 128 + n when killed by signal n
  bool timed_out = false;  // still running at the deadline, then killed
  std::string out, err;  // out as written; err of the project's programs decoded from CP866
  std::string err_bytes;  // standard error as written
};

struct Spawn {
  std::vector<std::string> argv;       // argv[0]: the program's path
  std::vector<std::string> env;        // NAME=VALUE added to the environment
  std::string cwd;
  std::string input;                   // written to standard input, then it is closed
  bool keep_stdin_open = false;        // standard input stays open (and empty)
  bool close_stdout = false;           // standard output is a pipe nobody reads
  int signal = 0;                      // sent once `signal_after` appears on standard output
  std::string signal_after;
  unsigned signal_delay_ms = 0;        // ... this long after it appeared
  std::function<void()> on_signal_point;  // runs at that point, before the signal
  unsigned user = 0;                   // run as this user id (and group), when not 0
  unsigned closed = 0;                 // bit n set: descriptor n (0-2) is closed in the program
  std::string stdout_path;             // standard output opened for writing on this file instead
  unsigned timeout_ms = 30000;         // killed when still running after this long
  // pelk-sim may report rule violations; by default its "violations" line on standard
  // error fails the test, whatever the end of the run.
  bool allow_violations = false;
};

Proc run_process(const Spawn& s);

// The full path of a program on PATH, "" when there is none.
std::string tool(const std::string& name);

class Sandbox;
// Runs a tool (argv[0] a name on PATH) in the sandbox's folder; the test fails with its
// output when it fails.
void run_tool(const Sandbox& sb, std::vector<std::string> argv);

// Places a hard link (or a copy) of `program` in `dir`; returns its path.
std::string install_program(const std::string& program, const std::string& dir);

}  // namespace testing_support
