// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/progress.h"

#include <cstdio>

#include "platform/lang.h"

progress_state progress;

void progress_begin(const char* what, int32_t total) {
  progress.what = what;
  progress.label = tr(what);
  progress.format = tr("%s [%s] %d/%d байт %llu.%llu с");
  progress.total = total;
  progress.done = 0;
  if (progress.bar != nullptr) progress.bar->started();
}

void progress_end() {
  if (progress.bar != nullptr) progress.bar->erase();
  progress.what = nullptr;
}

ProgressPlatform::ProgressPlatform(Platform& inner) : PlatformForward(inner) { progress.bar = this; }

ProgressPlatform::~ProgressPlatform() {
  erase();
  if (progress.bar == this) progress.bar = nullptr;
}

void ProgressPlatform::started() {
  start_us_ = inner_.clock_us();
  drawn_us_ = 0;
}

void ProgressPlatform::tick() {
  countdown_ = kAccessesPerLook;
  if (progress.what == nullptr) return;
  const uint64_t now = inner_.clock_us();
  if (now - start_us_ < 1000000u) return;                   // only operations longer than a second
  if (shown_ && now - drawn_us_ < 100000u) return;           // at most ten times a second
  draw(now);
}

void ProgressPlatform::draw(uint64_t now) {
  const int32_t total = progress.total;
  const int32_t done = progress.done < total ? progress.done : total;
  const int width = 30;
  const int filled = total > 0 ? static_cast<int>(static_cast<int64_t>(done) * width / total) : width;
  char bar[width + 1];
  for (int i = 0; i < width; ++i) bar[i] = i < filled ? '#' : '-';
  bar[width] = '\0';
  const uint64_t tenths = (now - start_us_) / 100000u;
  // "\r", the line, and the erase of what an earlier, longer line left.
  constexpr std::string_view erase_rest = "\x1b[K";
  char line[256];
  line[0] = '\r';
  const size_t room = sizeof line - 1 - erase_rest.size();
  const int n = std::snprintf(line + 1, room, progress.format.c_str(), progress.label.c_str(), bar,
                              static_cast<int>(done), static_cast<int>(total),
                              static_cast<unsigned long long>(tenths / 10), static_cast<unsigned long long>(tenths % 10));
  if (n < 0) return;
  size_t len = 1 + (static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room - 1);
  for (char c : erase_rest) line[len++] = c;
  inner_.out_flush();
  inner_.err_write(std::string_view(line, len));
  drawn_us_ = now;
  shown_ = true;
}

void ProgressPlatform::erase() {
  if (!shown_) return;
  inner_.err_write("\r\x1b[K");
  shown_ = false;
}
