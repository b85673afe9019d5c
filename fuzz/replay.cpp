// SPDX-License-Identifier: GPL-2.0-or-later
// The trace reader and the replay: any bytes as a trace, through the board and an
// AT90S2313 model. A line the parser takes is given back by its own form; a line it
// refuses has a reason; the replay never counts more findings than it reported.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "sim/chip.h"
#include "sim/chipdb.h"
#include "sim/replay.h"

namespace {

std::string form(const sim::TraceEvent& ev) {
  char b[48];
  switch (ev.kind) {
    case sim::TraceEvent::Kind::write:
    case sim::TraceEvent::Kind::read:
      std::snprintf(b, sizeof b, "%c %x %02x", ev.kind == sim::TraceEvent::Kind::write ? 'W' : 'R', ev.addr, ev.value);
      return b;
    case sim::TraceEvent::Kind::wait:
      return "T " + std::to_string(ev.ms);
    case sim::TraceEvent::Kind::tone:
      return "B " + std::to_string(ev.hz) + " " + std::to_string(ev.ms);
    case sim::TraceEvent::Kind::none:
      break;
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const sim::ChipType* type = sim::find_chip_type("at90s2313");
  sim::ChipState state;
  state.type = "at90s2313";
  state.flash.assign(type->flash, 0xFF);
  state.eeprom.assign(type->eeprom, 0xFF);
  state.signature = type->signature;
  state.fuse = type->fuse_shipped;
  sim::Faults faults;
  std::unique_ptr<sim::Chip> chip = sim::make_chip(state, faults);
  uint64_t reported = 0;
  sim::Replay replay(chip.get(), -1, [&](const sim::ReplayFinding&) { ++reported; });

  // Through a pipe, so that the reader's blocks and its line-length bound are exercised.
  int fds[2];
  if (::pipe(fds) != 0) return 0;
  if (size > 60000) size = 60000;  // within the pipe's buffer
  if (::write(fds[1], data, size) != static_cast<ssize_t>(size)) __builtin_trap();
  ::close(fds[1]);
  sim::TraceReader reader(fds[0]);
  std::string_view line;
  std::string err;
  while (reader.next(line, err)) {
    sim::TraceEvent ev;
    if (!sim::parse_trace_line(line, ev, err)) {
      if (err.empty()) __builtin_trap();
      break;
    }
    if (ev.kind != sim::TraceEvent::Kind::none) {
      sim::TraceEvent again;
      std::string e2;
      if (!sim::parse_trace_line(form(ev), again, e2) || form(again) != form(ev)) __builtin_trap();
    }
    if (ev.ms > 1000) ev.ms = 1000;  // the virtual clock, not the fuzzer, is under test
    replay.feed(ev, reader.line_number());
  }
  ::close(fds[0]);
  if (replay.violations() + replay.mismatches() < reported) __builtin_trap();
  return 0;
}
