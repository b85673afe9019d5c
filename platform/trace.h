// SPDX-License-Identifier: GPL-2.0-or-later
// The text trace: every port access, wait and tone of the run, one a line.
//   W AAA VV   a port write       R AAA VV   a port read and its value
//   T N        a wait of N ms     B HZ MS    a tone
#pragma once

#include <array>
#include <memory>
#include <string>

#include "platform/platform.h"

class TracePlatform : public PlatformForward {
 public:
  // nullptr (and the system's error in err) when the file cannot be created.
  static std::unique_ptr<TracePlatform> open(Platform& inner, const std::string& path, int& err);
  // Writes to the open file descriptor fd, which it owns.
  TracePlatform(Platform& inner, int fd) : PlatformForward(inner), fd_(fd) {}
  ~TracePlatform() override;
  TracePlatform(const TracePlatform&) = delete;
  TracePlatform& operator=(const TracePlatform&) = delete;

  void port_write(uint16_t addr, uint8_t value) override {
    access('W', addr, value);
    inner_.port_write(addr, value);
  }
  uint8_t port_read(uint16_t addr) override {
    uint8_t v = inner_.port_read(addr);
    access('R', addr, v);
    return v;
  }
  void wait_ms(unsigned ms) override;
  void tone(unsigned hz, unsigned ms) override;
  void port_close() override;

  void flush();

 private:
  void access(char kind, uint16_t addr, uint8_t v) {
    static constexpr char hex[] = "0123456789abcdef";
    if (len_ + 16 > buf_.size()) flush();
    char* p = buf_.data() + len_;
    *p++ = kind;
    *p++ = ' ';
    if (addr > 0xFFF) *p++ = hex[(addr >> 12) & 0xF];
    *p++ = hex[(addr >> 8) & 0xF];
    *p++ = hex[(addr >> 4) & 0xF];
    *p++ = hex[addr & 0xF];
    *p++ = ' ';
    *p++ = hex[v >> 4];
    *p++ = hex[v & 0xF];
    *p++ = '\n';
    len_ = static_cast<size_t>(p - buf_.data());
  }
  void text(const char* s, size_t n);

  int fd_;
  size_t len_ = 0;
  std::array<char, 1 << 16> buf_{};
};
