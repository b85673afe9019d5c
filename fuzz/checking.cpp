// SPDX-License-Identifier: GPL-2.0-or-later
// The checking pass of the command interpreter over every chip row: it ends with
// code 1 or returns a position inside the sequence, and never touches the adapter.
#include <cstring>

#include "common.h"
#include "driver/runrec.h"
#include "interp/execute.h"
#include "platform/io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const chiprow& row = chiptable[data[0] % chiptable.size()];
  const std::string ops = lower_latin(as_argument(data + 1, size - 1));
  NoPortHost host;
  reset_run_state();
  plat = &host;
  b.device = row.device;
  b.chmaxlenf = row.chmaxlenf;
  b.chmaxlend = row.chmaxlend;
  b.chmaxlock = row.chmaxlock;
  b.chmaxfuse = row.chmaxfuse;
  b.oper = std::make_unique<char[]>(ops.size() + 1);
  std::memcpy(b.oper.get(), ops.c_str(), ops.size() + 1);
  try {
    const size_t at = execute(true);
    if (at > ops.size()) __builtin_trap();
    if (at < ops.size() && ops[at] != 'f' && ops[at] != '?') __builtin_trap();  // only the two early returns
  } catch (const ProgramEnd& e) {
    if (e.code != 1) __builtin_trap();
  }
  b = bufer{};
  return 0;
}
