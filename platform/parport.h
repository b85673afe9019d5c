// SPDX-License-Identifier: GPL-2.0-or-later
// The parallel port on Linux: the ppdev device of the kernel's port with the
// configured base, claimed exclusively; or, where the kernel has no port at that
// base and the process may, the three registers directly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

// Every system call the port backend makes, so that tests can play the kernel.
class ParportSys {
 public:
  virtual ~ParportSys() = default;
  // File contents (procfs); false if it cannot be read.
  virtual bool read_file(const std::string& path, std::string& text) = 0;
  // Names in a folder; empty if there is none.
  virtual std::vector<std::string> list_dir(const std::string& path) = 0;
  // The device's group name, "" if unknown.
  virtual std::string group_of(const std::string& path) = 0;
  // open/ioctl/close: the result, or -errno.
  virtual int open(const std::string& path) = 0;
  virtual int ioctl(int fd, unsigned long request, void* arg) = 0;
  virtual void close(int fd) = 0;
  // PPCLAIM, given up after timeout_ms: 0, or -errno (-ETIMEDOUT when it waited too long).
  virtual int claim(int fd, unsigned timeout_ms) = 0;
  // Direct access: ioperm for exactly [from, from + count), then inb/outb.
  virtual int ioperm(uint16_t from, unsigned count) = 0;
  virtual void outb(uint16_t addr, uint8_t value) = 0;
  virtual uint8_t inb(uint16_t addr) = 0;
};

// The real system.
ParportSys& linux_parport_sys();

// The port of `pelk`: everything but the port is the host's.
class HardwarePort : public PlatformForward {
 public:
  HardwarePort(Platform& host, ParportSys& sys) : PlatformForward(host), sys_(sys) {}
  ~HardwarePort() override { release(); }
  HardwarePort(const HardwarePort&) = delete;
  HardwarePort& operator=(const HardwarePort&) = delete;

  void port_open(uint16_t base, const std::string& device) override;
  void port_close() override { release(); }
  void port_write(uint16_t addr, uint8_t value) override;
  uint8_t port_read(uint16_t addr) override;

 private:
  [[noreturn]] void fail(const std::string& line);
  void open_device(const std::string& device, const std::string& procdir);
  void release();

  ParportSys& sys_;
  uint16_t base_ = 0;
  int fd_ = -1;  // the claimed ppdev device
  bool direct_ = false;
};

// Shared with the port listing: a port base as the messages write it ("0x378"), and
// the text of a /proc file without its line end and trailing blanks.
std::string base_hex(unsigned v);
std::string trim_end(std::string s);
