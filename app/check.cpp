// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/check.h"

#include <cstdio>
#include <cstdlib>

#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "driver/cfgread.h"
#include "driver/mainflow.h"
#include "driver/myexit.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/portlist.h"

namespace {

constexpr const char* kUsage =
    "использование: pelk-check [--no-prompt]\n"
    "Перечисляет параллельные порты, затем проверяет адаптер на порту из PELK.INI его петлёй\n"
    "при пустой панельке; питание и 12 В остаются выключенными.\n"
    "  --no-prompt  панелька заведомо пуста: не ждать нажатия клавиши";

void check_main(const std::vector<std::string>& argv, ParportSys* sys) {
  // The language as pelk takes it: PELK_LANG here, PELK.INI's LANG= once it is read;
  // the configuration's reading notes a PELK_LANG that names no language, once.
  lang_from_env();
  bool prompt = true;
  for (size_t i = 1; i < argv.size(); ++i) {
    if (argv[i] == "--no-prompt") {
      prompt = false;
    } else if (argv[i] == "--help" || argv[i] == "-h") {
      // The usage line names the program as it was invoked (pelk-check or pelk-check-sim).
      std::string usage = tr(kUsage);
      const std::string invoked = argv[0].substr(argv[0].rfind('/') + 1);
      if (const size_t at = usage.find("pelk-check"); at != std::string::npos && !invoked.empty())
        usage.replace(at, 10, invoked);
      for (const char* line = usage.c_str(); *line != '\0';) {
        const char* end = line;
        while (*end != '\0' && *end != '\n') ++end;
        con_writeln(std::string_view(line, static_cast<size_t>(end - line)));
        line = *end == '\n' ? end + 1 : end;
      }
      halt(0);
    } else {
      plat->err_line(trf("pelk-check: неизвестный аргумент %s (pelk-check --help)", argv[i].c_str()));
      halt(2);
    }
  }

  // The configuration as the programmer reads it; a missing one gets its template.
  try {
    cfgread();
  } catch (const ProgramEnd& e) {
    if (e.code != 0) throw;
    plat->err_line(tr("pelk-check: файла конфигурации не было; его шаблон указывает порт 2 (0x278): проверьте в нём "
                      "LPT_PORT= и запустите pelk-check снова"));
    halt(1);
  }
  con_ln();
  if (sys != nullptr) {
    con_writeln("Параллельные порты:");
    for (const std::string& line : parport_survey(*sys, lptvar.por, parport)) con_writeln("  " + line);
  } else {
    char base[8];
    std::snprintf(base, sizeof base, "0x%X", lptvar.por);
    con_writeln(trf("Виртуальный адаптер: плата pelk-sim по адресу %s, её панелька освобождена для проверки", base));
  }
  con_ln();

  plat->port_open(lptvar.por, parport);
  // From here every end but the normal one goes through the programmer's exit handler,
  // which leaves the latches safe.
  exitvec = exitproc;
  exitproc = myexit;
  // Address 0, supply and 12 V off, data latch 0, and the control lines as their shadow
  // says. No latch ever takes a value that powers the socket or addresses it: the data
  // lines are at 0 before the address latch's first edge.
  lptout(0x00);
  sea(0);
  cmreg(cm_off);
  lptout(0x00);
  strobe();

  if (prompt) {
    con_writeln("Выньте микросхему из панельки, оставьте панельку пустой и нажмите любую клавишу.");
    con_writeln("(Питание и 12 В всё это время остаются выключенными.)");
    con_read_key();
  }
  con_writeln("Проверка адаптера (петля): коды в регистре данных, обратное чтение через обе половины:");
  loopreport r;
  loopback(r);
  if (r.answers) {
    for (int i = 0; i < loop_items; ++i)
      con_writeln(trf(r.ok[static_cast<size_t>(i)] ? "  исправно    %s" : "  НЕИСПРАВНО  %s", loop_item_name(i).c_str()));
  }
  for (const std::string& f : r.faults) con_writeln(trf("НЕИСПРАВНОСТЬ: %s", f.c_str()));
  exitproc = exitvec;
  if (r.faults.empty()) {
    con_writeln("Все линии исправны: адаптер готов к работе.");
    halt(0);
  }
  if (r.faults.size() == 1)
    con_writeln("Найдена 1 неисправность.");
  else
    con_writeln(trf("Найдено неисправностей: %d.", static_cast<int>(r.faults.size())));
  halt(1);
}

}  // namespace

int check_run(const std::vector<std::string>& argv, Platform& p, ParportSys* sys) {
  return run_whole(p, [&argv, sys] {
    // The exit handler reads the mode from the arguments: pelk-check has none.
    args = {argv.empty() ? std::string("pelk-check") : argv[0]};
    check_main(argv, sys);
  });
}
