// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/vcd.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "platform/files.h"

namespace {

constexpr int kPinCount = 17;
constexpr const char* kPinNames[kPinCount] = {"D0", "D1", "D2",     "D3",        "D4",        "D5",
                                              "D6", "D7", "STROBE", "AUTOFEED",  "INIT",      "SELECT_IN",
                                              "ACK", "BUSY", "PAPER_END", "SELECT", "ERROR"};

// Identifier of signal i (at most 64 signals): one printable character from '!'.
std::string ident(int i) { return std::string(1, static_cast<char>('!' + i)); }

// Pin levels of a control-register value: STROBE, AUTOFEED and SELECT IN inverted.
uint32_t control_pins(uint8_t v) {
  uint32_t p = 0;
  if (!(v & 0x01)) p |= 1u << 8;
  if (!(v & 0x02)) p |= 1u << 9;
  if (v & 0x04) p |= 1u << 10;
  if (!(v & 0x08)) p |= 1u << 11;
  return p;
}

// Pin levels of a status value: BUSY inverted.
uint32_t status_pins(uint8_t v) {
  uint32_t p = 0;
  if (v & 0x40) p |= 1u << 12;
  if (!(v & 0x80)) p |= 1u << 13;
  if (v & 0x20) p |= 1u << 14;
  if (v & 0x10) p |= 1u << 15;
  if (v & 0x08) p |= 1u << 16;
  return p;
}

}  // namespace

std::unique_ptr<VcdPlatform> VcdPlatform::open(Platform& inner, const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  auto vcd = std::make_unique<VcdPlatform>(inner, fd);
  vcd->path_ = path;
  return vcd;
}

VcdPlatform::~VcdPlatform() {
  if (started_) stamp();
  flush();
  ::close(fd_);
  // A run that never opened the port (the template written, --help, a configuration
  // error) leaves no empty waveform behind.
  if (!started_ && !path_.empty()) ::unlink(path_.c_str());
}

void VcdPlatform::put(const char* s, size_t n) {
  if (len_ + n > buf_.size()) flush();
  for (size_t i = 0; i < n; ++i) buf_[len_ + i] = s[i];
  len_ += n;
}

void VcdPlatform::flush() {
  if (len_ > 0) (void)write_full(fd_, buf_.data(), len_);
  len_ = 0;
}

void VcdPlatform::port_open(uint16_t base, const std::string& device) {
  base_ = base;
  inner_.port_open(base, device);
  probe_ = inner_.probe();
  extra_count_ = probe_ ? probe_->signal_count() : 0;
  if (extra_count_ > 63 - kPinCount) extra_count_ = 63 - kPinCount;
  header();
}

void VcdPlatform::stamp() {
  char line[24];
  line[0] = '#';
  char* end = std::to_chars(line + 1, line + sizeof line - 1, now_us_).ptr;
  *end++ = '\n';
  put(line, static_cast<size_t>(end - line));
}

void VcdPlatform::var(int i, const char* name) {
  put("$var wire 1 ");
  put(ident(i));
  put(" ");
  put(name, std::strlen(name));
  put(" $end\n");
}

void VcdPlatform::value(int i, bool level) {
  const char line[3] = {level ? '1' : '0', static_cast<char>('!' + i), '\n'};
  put(line, 3);
}

void VcdPlatform::header() {
  put("$version pelk 1.6e $end\n$timescale 1 us $end\n$scope module adapter $end\n");
  for (int i = 0; i < kPinCount; ++i) var(i, kPinNames[i]);
  for (int i = 0; i < extra_count_; ++i) var(kPinCount + i, probe_->signal_name(i));
  put("$upscope $end\n$enddefinitions $end\n#0\n");
  // Every line as the port and board start (registers at 0: STROBE, AUTOFEED and
  // SELECT IN high, INIT low; the inputs high until read).
  pins_ = control_pins(0) | status_pins(0x78);
  pins_out_ = pins_;
  extra_out_ = probe_ ? probe_->levels() : 0;
  for (int i = 0; i < kPinCount; ++i) value(i, (pins_ >> i) & 1);
  for (int i = 0; i < extra_count_; ++i) value(kPinCount + i, (extra_out_ >> i) & 1);
  started_ = true;
}

void VcdPlatform::sample() {
  const uint64_t extra = probe_ ? probe_->levels() : 0;
  const uint64_t extra_changes = (extra ^ extra_out_) & ((1ull << extra_count_) - 1);
  // All signals in one mask: the pins in bits 0-16, the probe's above them.
  const uint64_t changes = (pins_ ^ pins_out_) | (extra_changes << kPinCount);
  if (started_ && changes != 0) {
    const uint64_t levels = pins_ | (extra << kPinCount);
    stamp();
    for (int i = 0; i < kPinCount + extra_count_; ++i)
      if ((changes >> i) & 1) value(i, (levels >> i) & 1);
    pins_out_ = pins_;
    extra_out_ = extra;
  }
  ++now_us_;
}

void VcdPlatform::port_write(uint16_t addr, uint8_t value) {
  inner_.port_write(addr, value);
  if (addr == base_) pins_ = (pins_ & ~0xFFu) | value;
  if (addr == base_ + 2) pins_ = (pins_ & ~(0xFu << 8)) | control_pins(value);
  sample();
}

uint8_t VcdPlatform::port_read(uint16_t addr) {
  const uint8_t v = inner_.port_read(addr);
  if (addr == base_ + 1) pins_ = (pins_ & ~(0x1Fu << 12)) | status_pins(v);
  sample();
  return v;
}

void VcdPlatform::wait_ms(unsigned ms) {
  inner_.wait_ms(ms);
  now_us_ += static_cast<uint64_t>(ms) * 1000u;
}

void VcdPlatform::tone(unsigned hz, unsigned ms) {
  inner_.tone(hz, ms);
  now_us_ += static_cast<uint64_t>(ms) * 1000u;
}

void VcdPlatform::port_close() {
  inner_.port_close();
  flush();
}
