// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/trace.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/files.h"

std::unique_ptr<TracePlatform> TracePlatform::open(Platform& inner, const std::string& path, int& err) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    err = errno;
    return nullptr;
  }
  return std::make_unique<TracePlatform>(inner, fd);
}

TracePlatform::~TracePlatform() {
  flush();
  ::close(fd_);
}

void TracePlatform::flush() {
  if (len_ > 0) (void)write_full(fd_, buf_.data(), len_);
  len_ = 0;
}

void TracePlatform::text(const char* s, size_t n) {
  if (len_ + n > buf_.size()) flush();
  for (size_t i = 0; i < n; ++i) buf_[len_ + i] = s[i];
  len_ += n;
}

void TracePlatform::wait_ms(unsigned ms) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "T %u\n", ms);
  text(line, static_cast<size_t>(n));
  inner_.wait_ms(ms);
}

void TracePlatform::tone(unsigned hz, unsigned ms) {
  char line[48];
  int n = std::snprintf(line, sizeof line, "B %u %u\n", hz, ms);
  text(line, static_cast<size_t>(n));
  inner_.tone(hz, ms);
}

void TracePlatform::port_close() {
  inner_.port_close();
  flush();
}
