// SPDX-License-Identifier: GPL-2.0-or-later
// A Value Change Dump of the run: the connector's pins at every access (and the
// backend's further signals), one access counted as 1 us, plus the waits.
// Kept simple for every reader: scalar wires, one scope, values of all signals at #0,
// timescale 1 us.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/platform.h"

class VcdPlatform : public PlatformForward {
 public:
  // nullptr (and the system's error in err) when the file cannot be created.
  static std::unique_ptr<VcdPlatform> open(Platform& inner, const std::string& path, int& err);
  VcdPlatform(Platform& inner, int fd) : PlatformForward(inner), fd_(fd) {}
  ~VcdPlatform() override;
  VcdPlatform(const VcdPlatform&) = delete;
  VcdPlatform& operator=(const VcdPlatform&) = delete;

  void port_open(uint16_t base, const std::string& device) override;
  void port_write(uint16_t addr, uint8_t value) override;
  uint8_t port_read(uint16_t addr) override;
  void wait_ms(unsigned ms) override;
  void tone(unsigned hz, unsigned ms) override;
  void port_close() override;

 private:
  void header();
  void var(int i, const char* name);
  void value(int i, bool level);
  void stamp();
  void sample();  // writes what changed at the current time, then advances it 1 us
  void put(const char* s, size_t n);
  void put(const std::string& s) { put(s.data(), s.size()); }
  void flush();

  int fd_;
  std::string path_;  // removed at the end when the run wrote no waveform
  uint16_t base_ = 0;
  bool started_ = false;
  uint64_t now_us_ = 0;
  uint32_t pins_ = 0;      // D0-D7, STROBE, AUTOFEED, INIT, SELECT_IN, ACK, BUSY, PAPER_END, SELECT, ERROR
  uint32_t pins_out_ = 0;  // as last written to the file
  uint64_t extra_out_ = 0;
  int extra_count_ = 0;
  SignalProbe* probe_ = nullptr;
  size_t len_ = 0;
  std::array<char, 1 << 16> buf_{};
};
