// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of the program in-process on the virtual board, each in its own folder.
#pragma once

#include <csignal>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/sim_platform.h"

namespace testing_support {

// Called after a run whose board recorded violations that the run did not allow; the
// test suite makes it a failure of the test (tests/support/strict_board.cpp).
extern void (*unasked_violations)(const std::string& summary);

// A console and keyboard in memory: output captured as bytes, input from a script.
class TestHost : public Platform {
 public:
  std::string input;     // bytes still to be read
  std::string out_raw;   // everything written to the console
  std::string err;       // lines written to standard error
  std::vector<unsigned> waits;
  std::vector<unsigned> tones;  // frequency of each tone
  bool tty = false;
  std::string exe;
  bool err_terminal = false;   // standard error is a terminal
  std::string err_raw;         // bytes written to it as they are
  uint64_t clock_step = 1;     // how far the clock moves at each look, in us
  bool keep_out = true;        // false: console output is only counted (out_bytes)
  uint64_t out_bytes = 0;
  uint64_t out_fails_after = 0;  // standard output closes (EPIPE) after this many bytes

  void port_open(uint16_t, const std::string&) override {}
  void port_close() override {}
  void port_write(uint16_t, uint8_t) override {}
  uint8_t port_read(uint16_t) override { return 0xFF; }
  void wait_ms(unsigned ms) override { waits.push_back(ms); }
  void tone(unsigned hz, unsigned) override { tones.push_back(hz); }
  uint64_t clock_us() override { return clock_ += clock_step; }
  void out(std::string_view bytes) override;
  bool out_utf8() override { return false; }
  bool out_tty() override { return tty; }
  void out_flush() override {}
  void err_line(std::string_view text) override {
    err.append(text);
    err.append("\n");
  }
  bool err_tty() override { return err_terminal; }
  void err_write(std::string_view bytes) override { err_raw.append(bytes); }
  bool read_line() override;
  int read_key() override;
  bool key_waiting() override { return !input.empty(); }
  std::string exe_path() override { return exe; }

 private:
  uint64_t clock_ = 0;
};

// The port speed the suite runs at: PELK_SIM_ACCESS_NS of the test's environment ("":
// the board's default). In-process runs and replays take it as pelk-sim and pelk-replay
// do, so that one suite judges the program at each port speed.
std::string suite_access_ns();
// The board's time per access at that speed.
uint32_t suite_access_time_ns();
// Standard error without pelk-sim's line naming PELK_SIM_ACCESS_NS: the line the suite's
// own setting adds to every run, which no test asked for.
std::string without_access_line(const std::string& err);

// The lines of a text (a trace).
std::vector<std::string> split_lines(const std::string& text);

// The board as a run's trace (on port 2) leaves it: its latches and port lines.
sim::Board replay_trace(const std::vector<std::string>& trace, uint16_t base = 0x278);

// CP866 bytes as UTF-8, for readable comparisons (independent of the program's encoder).
std::string from_cp866(const std::string& bytes);

struct RunResult {
  int code = -1;
  std::string out;  // console output decoded from CP866
  std::string raw;  // console output as written
  std::string err;
  std::string err_raw;             // bytes written to standard error as they are (not as lines)
  std::vector<std::string> trace;  // the text trace, one event a line
  uint64_t out_bytes = 0;          // bytes written to the console
  uint64_t port_accesses = 0;      // counted in a run with counts_only
  uint8_t final_cmd = 0;           // the board's command latch at the end of the run
  uint64_t violations = 0;         // rule breaches the board and the chip recorded
  uint64_t virtual_us = 0;         // the board's clock at the end: the accesses plus the waits
  uint32_t access_ns = 0;          // the board's time per access
  std::string violation_summary;   // the first of them, as pelk-sim reports them
};

// A temporary folder that holds the program's PELK.INI, its socket and the images.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  std::string path(const std::string& rel = "") const;
  void write(const std::string& rel, const std::string& bytes) const;
  std::string read(const std::string& rel) const;
  bool exists(const std::string& rel) const;
  // A PELK.INI with these lines (UTF-8, stored as CP866 with CR LF).
  void ini(const std::string& text = "LPT_PORT=2\nSPIDELAY=0\n") const;

  // Runs the program with `args` (without argument 0) and keyboard `input`.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "");

  sim::SimConfig sim;  // faults, chip etc. for the next runs; socket defaults to path("socket")
  bool tty = false;
  bool trace = true;  // write the text trace of each run (r.trace)
  // Put between the program and the board (below the text trace, which then shows
  // what reaches the board): returns the platform the program is to use.
  std::function<Platform&(Platform& board)> port_filter;
  // Keep nothing that grows with the run: no trace, console output only counted (for
  // the fuzzer, whose runs may make tens of millions of port accesses).
  bool counts_only = false;
  // With counts_only: a SIGTERM arrives at this port access (0: never), so that a long
  // run ends through the signal path in bounded time.
  uint64_t term_at_access = 0;
  // A signal (its number) arrives at this port access (0: never), as the signal
  // handler would raise it, with or without counts_only.
  uint64_t signal_at_access = 0;
  int signal_number = SIGTERM;
  // Standard output fails (EPIPE, as a closed pipe) once this many bytes have been
  // written to it (0: never).
  uint64_t out_fails_after = 0;
  // The board may record rule violations in the next runs; by default a run with any
  // fails the test, whatever its end.
  bool allow_violations = false;
  std::string last_trace_file;

 private:
  std::string dir_;
};

}  // namespace testing_support
