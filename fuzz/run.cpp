// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of pelk-sim in-process over any sequence against a virtual chip: only
// the exit codes of the program's table, and the adapter powered down at the end.
#include <csignal>
#include <filesystem>
#include <string_view>

#include "common.h"
#include "driver/runrec.h"

namespace {
constexpr const char* kModes[] = {"p", "b", "s", "d", "l", "h", "x"};
// A run longer than this many port accesses is ended by a SIGTERM there: whole-memory
// operations take millions, and each input stays within seconds.
constexpr uint64_t kAccessBudget = 2000000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static testing_support::Sandbox sandbox;  // lives for the whole fuzzing process
  static const bool configured = (sandbox.ini(), sandbox.counts_only = true,
                                     sandbox.term_at_access = kAccessBudget, true);
  (void)configured;
  testing_support::Sandbox* sb = &sandbox;
  std::error_code ec;
  std::filesystem::remove_all(sb->path("socket"), ec);
  const std::string chip(chiptable[data[0] % chiptable.size()].name);
  const char* mode = kModes[data[1] % 7];
  const std::string ops = as_argument(data + 2, size - 2);
  auto r = sb->run({chip, "img.bin", mode, ops});
  switch (r.code) {
    case 0: case 1: case 2: case 10: case 255: break;
    case 128 + SIGTERM: if (r.port_accesses >= kAccessBudget) break; __builtin_trap();
    default: __builtin_trap();
  }
  // Supply and programming voltage off, except where mode D leaves the power on.
  if (std::string_view(mode) != "d" && (r.final_cmd & 0xC0) != 0x40) __builtin_trap();
  return 0;
}
