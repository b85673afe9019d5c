// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/exit.h"

#include <cstring>
#include <string>

#include "platform/io.h"
#include "platform/lang.h"

ExitProc exitproc = nullptr;
volatile std::sig_atomic_t pending_signal = 0;
volatile std::sig_atomic_t signal_count = 0;
bool exiting = false;

void halt(int code) { throw ProgramEnd{code}; }

void take_signal() {
  if (exiting) return;
  int sig = pending_signal;
  halt(128 + sig);
}

int run_exit_procedures(int code) {
  exiting = true;
  while (exitproc != nullptr) {
    ExitProc p = exitproc;
    exitproc = nullptr;
    try {
      p();
    } catch (const ProgramEnd&) {
      // An end requested inside an exit procedure keeps the code already set.
    }
  }
  try {
    plat->out_flush();
  } catch (const ProgramEnd&) {
  }
  return code;
}

void fatal_file_error(std::string_view name, int err) {
  std::string line = "pelk: ";
  line += name.empty() ? tr("имя файла не задано") : std::string(name);
  line += ": ";
  line += sys_error(err);
  plat->out_flush();
  plat->err_line(line);
  halt(err);
}
