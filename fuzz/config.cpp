// SPDX-License-Identifier: GPL-2.0-or-later
// The configuration reader over any file contents: a port of 1-3 with its base, or
// the wrong-port end with code 1.
#include "adapter/lpt.h"
#include "common.h"
#include "driver/cfgread.h"
#include "driver/runrec.h"
#include "platform/io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = scratch_dir();
  {
    FILE* f = std::fopen((dir + "/PELK.INI").c_str(), "wb");
    if (f == nullptr) __builtin_trap();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  NoPortHost host;
  host.exe = dir + "/pelk-sim";
  reset_run_state();
  plat = &host;
  try {
    cfgread();
    if (lptvar.por != 0x378 && lptvar.por != 0x278 && lptvar.por != 0x3BC) __builtin_trap();
  } catch (const ProgramEnd& e) {
    if (e.code != 1) __builtin_trap();
  }
  return 0;
}
