// SPDX-License-Identifier: GPL-2.0-or-later
// The one interface through which the program reaches everything outside it.
//
// Backends: the Linux host (console, keys, real waits, tone, clock) with or without a
// hardware port, and the virtual board of sim/. Decorators (the trace) derive from
// PlatformForward and see port accesses, waits and tones as the program makes them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Further signals a backend can show in a waveform (the virtual board's latches and
// the chip's lines): up to 64, bit i of levels() the level of signal i.
class SignalProbe {
 public:
  virtual ~SignalProbe() = default;
  virtual int signal_count() = 0;
  virtual const char* signal_name(int i) = 0;
  virtual uint64_t levels() = 0;
};

class Platform {
 public:
  virtual ~Platform() = default;

  // The port, opened once the configuration has named its base (and, optionally,
  // the device that has it). A failure is one clear line on standard error and
  // exit code 1 (it ends the program itself).
  virtual void port_open(uint16_t base, const std::string& device) = 0;
  // Called once at the very end of the run, after the exit procedures.
  virtual void port_close() = 0;
  // Exactly one register access each, in program order.
  virtual void port_write(uint16_t addr, uint8_t value) = 0;
  virtual uint8_t port_read(uint16_t addr) = 0;

  virtual void wait_ms(unsigned ms) = 0;
  virtual void tone(unsigned hz, unsigned ms) = 0;
  virtual uint64_t clock_us() = 0;  // monotonic
  // The time base of the port and the chip, in us: the host's clock, or the virtual
  // clock of a simulated board.
  virtual uint64_t port_clock_us() { return clock_us(); }
  // The same clock in ns: the minimum times of a few microseconds between two port
  // accesses are measured on it.
  virtual uint64_t port_clock_ns() { return port_clock_us() * 1000u; }

  // Console output, already encoded. out_utf8() says whether the console takes UTF-8
  // (a UTF-8 terminal) or CP866; out_tty() whether it is a terminal at all.
  virtual void out(std::string_view bytes) = 0;
  virtual bool out_utf8() = 0;
  virtual bool out_tty() = 0;
  virtual void out_flush() = 0;
  // One line on standard error (fatal reports, platform errors), UTF-8; the host
  // writes it in the console's encoding.
  virtual void err_line(std::string_view text) = 0;
  // Standard error as a terminal, for the progress line: whether it is one, and
  // text written to it as it is (UTF-8, encoded as err_line's).
  virtual bool err_tty() { return false; }
  virtual void err_write(std::string_view) {}

  // Console input. read_line: up to and including '\n'; false at end of input.
  // read_key: one byte without echo, -1 at end of input. key_waiting never blocks.
  virtual bool read_line() = 0;
  virtual int read_key() = 0;
  virtual bool key_waiting() = 0;

  // Full path of the running executable, symlinks resolved ("" if unknown).
  virtual std::string exe_path() = 0;

  // Signals beyond the connector's pins, for waveforms; nullptr if there are none.
  virtual SignalProbe* probe() { return nullptr; }
};

// Passes everything to an inner platform; decorators override what they watch.
class PlatformForward : public Platform {
 public:
  explicit PlatformForward(Platform& inner) : inner_(inner) {}
  void port_open(uint16_t base, const std::string& device) override { inner_.port_open(base, device); }
  void port_close() override { inner_.port_close(); }
  void port_write(uint16_t addr, uint8_t value) override { inner_.port_write(addr, value); }
  uint8_t port_read(uint16_t addr) override { return inner_.port_read(addr); }
  void wait_ms(unsigned ms) override { inner_.wait_ms(ms); }
  void tone(unsigned hz, unsigned ms) override { inner_.tone(hz, ms); }
  uint64_t clock_us() override { return inner_.clock_us(); }
  uint64_t port_clock_us() override { return inner_.port_clock_us(); }
  uint64_t port_clock_ns() override { return inner_.port_clock_ns(); }
  void out(std::string_view bytes) override { inner_.out(bytes); }
  bool out_utf8() override { return inner_.out_utf8(); }
  bool out_tty() override { return inner_.out_tty(); }
  void out_flush() override { inner_.out_flush(); }
  void err_line(std::string_view text) override { inner_.err_line(text); }
  bool err_tty() override { return inner_.err_tty(); }
  void err_write(std::string_view bytes) override { inner_.err_write(bytes); }
  bool read_line() override { return inner_.read_line(); }
  int read_key() override { return inner_.read_key(); }
  bool key_waiting() override { return inner_.key_waiting(); }
  std::string exe_path() override { return inner_.exe_path(); }
  SignalProbe* probe() override { return inner_.probe(); }

 protected:
  Platform& inner_;
};
