// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/myexit.h"

#include "adapter/power.h"
#include "bufio/imgbuf.h"
#include "driver/runrec.h"
#include "interp/execute.h"
#include "platform/console.h"
#include "platform/exit.h"

void myexit() {
  exitproc = exitvec;
  stop_note(ch_abort());
  con_writeln("Вызван обработчик аварийного завершения программы.");
  release_banks();
  b.oper.reset();
  con_char('\a');
}
