// SPDX-License-Identifier: GPL-2.0-or-later
// The progress line of a long memory operation: on standard error, only when it is
// a terminal, from one second into the operation, redrawn at most ten times a
// second and erased before standard output goes on. Standard output never changes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

class ProgressPlatform;

struct progress_state {
  const char* what = nullptr;  // the operation running; nullptr between operations
  std::string label;           // its name and the line's format, in the run's language,
  std::string format;          // looked up once at the operation's start
  int32_t total = 0;
  int32_t done = 0;
  ProgressPlatform* bar = nullptr;
};

extern progress_state progress;

void progress_begin(const char* what, int32_t total);
void progress_end();
// One more byte of the operation done: called once per byte, by the per-byte rule of
// the readouts and by the write loops.
inline void progress_step() { ++progress.done; }

// The progress of one memory command, from its start to every way out of it: a halt
// inside the operation unwinds through here and leaves no operation set.
class progress_scope {
 public:
  progress_scope(const char* what, int32_t total) { progress_begin(what, total); }
  ~progress_scope() { progress_end(); }
  progress_scope(const progress_scope&) = delete;
  progress_scope& operator=(const progress_scope&) = delete;
};

class ProgressPlatform : public PlatformForward {
 public:
  explicit ProgressPlatform(Platform& inner);
  ~ProgressPlatform() override;
  ProgressPlatform(const ProgressPlatform&) = delete;
  ProgressPlatform& operator=(const ProgressPlatform&) = delete;

  void port_write(uint16_t addr, uint8_t value) override {
    inner_.port_write(addr, value);
    if (--countdown_ == 0) tick();
  }
  uint8_t port_read(uint16_t addr) override {
    if (--countdown_ == 0) tick();
    return inner_.port_read(addr);
  }
  void wait_ms(unsigned ms) override {
    inner_.wait_ms(ms);
    tick();
  }
  void out(std::string_view bytes) override {
    erase();
    inner_.out(bytes);
  }

  void started();  // a new operation
  void erase();

 private:
  void tick();
  void draw(uint64_t now);

  static constexpr unsigned kAccessesPerLook = 4096;
  unsigned countdown_ = kAccessesPerLook;
  uint64_t start_us_ = 0;
  uint64_t drawn_us_ = 0;
  bool shown_ = false;
};
