// SPDX-License-Identifier: GPL-2.0-or-later
// The Linux host: console, keyboard, waits, tone, clock and the executable's path.
// It has no port of its own; the hardware or the virtual board supplies one.
#pragma once

#include <termios.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wait_tuner.h"

// Opens each of descriptors 0-2 that is closed on /dev/null, for reading only, so
// that nothing the program opens later lands there: a closed input then reads as end
// of input, and a write to a closed output still fails (EBADF). Call it first.
void reserve_std_descriptors();

class LinuxHost : public Platform {
 public:
  // Installs the signal handlers (SIGINT, SIGTERM, SIGHUP; SIGPIPE ignored), takes
  // the locale's codeset and sets the smallest timer slack.
  LinuxHost();
  // Flushes the console and restores the terminal.
  ~LinuxHost() override;
  LinuxHost(const LinuxHost&) = delete;
  LinuxHost& operator=(const LinuxHost&) = delete;

  void port_open(uint16_t base, const std::string& device) override;
  void port_close() override {}
  void port_write(uint16_t, uint8_t) override {}
  uint8_t port_read(uint16_t) override { return 0xFF; }

  void wait_ms(unsigned ms) override;
  void tone(unsigned hz, unsigned ms) override;
  uint64_t clock_us() override;
  uint64_t port_clock_ns() override;

  void out(std::string_view bytes) override;
  bool out_utf8() override { return utf8_; }
  bool out_tty() override { return tty_out_; }
  void out_flush() override;
  void err_line(std::string_view text) override;
  bool err_tty() override { return tty_err_; }
  void err_write(std::string_view bytes) override;

  bool read_line() override;
  int read_key() override;
  bool key_waiting() override;

  std::string exe_path() override;

  // Puts the terminal back as it was (also done by the destructor).
  void restore_terminal();

  // Where the process may use real-time scheduling (CAP_SYS_NICE, which root has, or
  // an RLIMIT_RTPRIO above 0), runs it under SCHED_FIFO with its memory locked, and
  // under normal scheduling whenever it waits for the console. Without that right
  // nothing changes. True if it runs under SCHED_FIFO.
  bool realtime_begin();

 protected:
  // Sleeps until ns on CLOCK_MONOTONIC (a signal in between is taken). A benchmark
  // gives it the late wake-ups of another kind of machine.
  virtual void sleep_until(int64_t ns);

 private:
  void key_mode();
  // Waits until standard input can be read or a signal arrives; false if the input
  // is gone.
  bool wait_input();
  int read_byte();
  // Standard error's lines held while standard output, going to the same place, is in
  // the middle of a line: written once that line has ended.
  void release_held(bool own_line);


  WaitTuner tuner_;
  int rt_priority_ = 0;  // the SCHED_FIFO priority while not at the console; 0: none
  std::string outbuf_;
  bool tty_out_ = false;
  bool utf8_ = false;
  bool tty_in_ = false;
  bool tty_err_ = false;
  bool err_utf8_ = false;  // standard error a UTF-8 terminal
  bool key_mode_set_ = false;
  bool out_failed_ = false;  // a write to standard output failed: the rest is dropped
  termios saved_{};
  // Standard output and error are one file, pipe or terminal: an error line then waits
  // for the end of the output line it would split.
  bool one_stream_ = false;
  std::string tail_;                 // standard output since its last line feed
  std::string last_line_;            // the last whole line of standard output
  std::vector<std::string> held_;    // standard error lines waiting for that line's end
};
