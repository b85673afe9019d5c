// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/mainflow.h"

#include <functional>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "adapter/power.h"
#include "bufio/fileoper.h"
#include "bufio/imgbuf.h"
#include "bufio/imgfile.h"
#include "driver/cfgread.h"
#include "driver/hints.h"
#include "driver/myexit.h"
#include "driver/options.h"
#include "driver/partdb.h"
#include "driver/runrec.h"
#include "interp/execute.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"

namespace {

constexpr std::array<std::string_view, 23> usage_lines{
    "",
    "Формат командной строки:",
    "pelk.exe  тип_кристалла  имя_файла  режим  выполняемые_операции",
    "Типы кристаллов:",
    " MEGA103,MEGA603,AT90S1200,AT90S2313,AT90S4414,AT90S8515",
    " AT89C1051,AT89C2051,AT89C4051,AT89C51,AT89C52,AT89C55",
    " AT89S8252,AT89S52,AT89S53",
    "Имя файла - только двоичные файлы. При считывании",
    "существующий файл будет переписан",
    "Режим: P-параллельный, B-паралл. без запроса, S-последовательный, "
    "\n\r"
    "       D-последов. при выходе не выключает питание",
    "       L-Vpp=5v, H-Vpp=12v. Режимы L и H только для AT89C51-55",
    "Выполняемые операции:",
    "    E-стирание микросхемы",
    "    T-проверка на чистоту памяти программ",
    "    W[P|D]nnn-запись первых nnn байт в память программ|данных",
    "    C[P|D]nnn-сравнение с буфером первых nnn байт памяти "
    "программ|данных",
    "    L[1..4|?]-установка защиты, ?-считать состояние защиты",
    "    F[nnn|?]-установка FUSE, ?-считать FUSE",
    "    R[P|D]nnn-чтение первых nnn байт памяти "
    "программ|данных",
    "Примеры:",
    " Программирование: pelk.exe at90s1200 test.bin p etwp256cp256l3",
    " Чтение памяти программ: pelk.exe at90s1200 test.bin p rp1024",
    " Чтение памяти данных: pelk.exe at90s1200 dats.bin p rd64",
};

// The short help of --help, beside the usage text of a wrong argument count.
constexpr std::array<std::string_view, 30> help_lines{
    "  КРИСТАЛЛ  mega103, mega603, at90s1200, at90s2313, at90s4414, at90s8515,",
    "            at89c1051, at89c2051, at89c4051, at89c51, at89c52, at89c55,",
    "            at89s8252, at89s52, at89s53, at89s51; AVR из базы микросхем (PARTS= в PELK.INI,",
    "            например /etc/avrdude.conf) - по id или desc: m328p, ATmega328P, t85",
    "  ФАЙЛ      образ: двоичный, Intel HEX, S-записи или ELF",
    "  РЕЖИМ     P-параллельный, B-паралл. без запроса, S-последовательный,",
    "            D-последов. без выключения питания, L и H (AT89C51-55) - Vpp 5 и 12 В;",
    "            микросхемы из базы - только S и D",
    "  ОПЕРАЦИИ  E-стирание, T-проверка на чистоту,",
    "            WPnnn, WDnnn-запись, CPnnn, CDnnn-сравнение, RPnnn, RDnnn-чтение",
    "            nnn байт памяти программ|данных,",
    "            L0..4-защита (L0 ничего не программирует), L?-считать защиту,",
    "            Fnnn-запись FUSE, F?-считать FUSE; у микросхем из базы FLnnn, FHnnn,",
    "            FEnnn, FL?, FH?, FE? - младший, старший и расширенный байты FUSE",
    "",
    "Ключи в записи, принятой для AVR (первый аргумент начинается с -):",
    "  -p КРИСТАЛЛ          кристалл: любое имя из перечисленных, m103, m328p, t85...",
    "  -c ЛИНИИ             hvpp (параллельный) или isp (последовательный)",
    "  -P ПОРТ              1..3 (как LPT_PORT=) или /dev/parportN (как PARPORT=)",
    "  -U ПАМЯТЬ:ОП:ФАЙЛ[:ФОРМАТ]  flash, eeprom, lfuse, hfuse, efuse, fuse, lock,",
    "                       signature; r, w, v; форматы a, i, s, r, e, m, h, d, b, o",
    "  -e -D -V -F -n -v -q стирание, без автостирания, без проверки, без проверки",
    "                       сигнатуры, без записи, подробнее, тише; -B N, -i N - SPIDELAY",
    "",
    "  --help     эта справка",
    "  --version  версия программы",
    "",
    "Конфигурация: PELK.INI (см. man pelk, раздел FILES)",
    "Подробно: man pelk",
    "",
};

// The program's name as it was started (pelk or pelk-sim).
std::string program_name() {
  const std::string& path = args.empty() ? std::string() : args[0];
  const size_t slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  return name.empty() ? "pelk" : name;
}

// The one argument --help or --version: the help or the version on standard output,
// exit code 0, before anything else (no configuration, no port).
void options() {
  if (args.size() != 2 || (args[1] != "--version" && args[1] != "--help")) return;
  note_lang_env();  // no configuration is read: PELK_LANG alone decides the language
  const std::string name = program_name();
  if (args[1] == "--version") {
    con_write(name);
    con_write(" ");
    con_writeln(version);
    halt(0);
  }
  if (args[1] == "--help") {
    con_write("Формат: ");
    con_write(name);
    con_writeln("  кристалл  имя_файла  режим  выполняемые_операции");
    for (std::string_view line : help_lines) con_writeln(line);
    con_write("Пример: ");
    con_write(name);
    con_writeln(" at90s2313 test.bin p etwp256cp256l3");
    con_write("         ");
    con_write(name);
    con_writeln(" -p m328p -U flash:w:main.hex:i -U lfuse:w:0xE2:m");
    halt(0);
  }
}

}  // namespace

[[noreturn]] void usage() {
  for (std::string_view line : usage_lines) con_writeln(line);
  con_read_line();
  halt(1);
}

void select_chip() {
  const std::string name = lower_latin(args[1]);
  con_write("Кристалл: ");
  con_write(name);
  for (const chiprow& row : chiptable) {
    if (row.name == name) {
      b.device = row.device;
      b.chmaxlenf = row.chmaxlenf;
      b.chmaxlend = row.chmaxlend;
      b.chpmode = row.chpmode;
      b.chsmode = row.chsmode;
      b.chmaxlock = row.chmaxlock;
      b.chmaxfuse = row.chmaxfuse;
      return;
    }
  }
  if (select_part(name)) return;  // the built-in table always wins
  con_writeln(" *** Ошибка! ***  Такой тип не поддерживается");
  hint_unknown_chip(name);
  con_read_line();
  halt(1);
}

void select_mode() {
  const std::string_view m = mode_arg();
  if (m == "p" || m == "P" || m == "b" || m == "B") {
    b.serial = false;
    if (!b.chpmode) {
      con_write("\n\r");
      con_write("Данный тип микросхем не поддерживает режим ");
      con_writeln("параллельного программирования");
      hint_modes(lower_latin(args[1]), m);
      halt(1);
    }
  } else if (m == "s" || m == "S" || m == "d" || m == "D") {
    b.serial = true;
    if (!b.chsmode) {
      con_write("\n\r");
      con_write("Данный кристалл не поддерживает режим");
      con_writeln(" последовательного программирования");
      hint_modes(lower_latin(args[1]), m);
      halt(1);
    }
  } else if (m == "l" || m == "L" || m == "h" || m == "H") {
    if (b.device == device::at89c51 || b.device == device::at89c52 || b.device == device::at89c55) {
      b.serial = false;
    } else {
      con_write("\n\r");
      con_write(m);
      con_writeln(" *** Этот режим может использоваться только для 8xx51");
      hint_modes(lower_latin(args[1]), m);
      halt(1);
    }
  } else {
    con_write("\n\r");
    con_write(m);
    con_writeln(" *** Ошибка в параметре посл. программирования");
    hint_modes(lower_latin(args[1]), m);
    halt(1);
  }
}

void pelk_main() {
  // A PELK_LANG that names no language is noted once the language is decided (the
  // configuration file may set it).
  lang_from_env();
  options();
  con_clear();
  cfgread();
  plat->port_open(lptvar.por, parport);
  if (!mode_is('d')) adapter_reset(reset_form::start);
  exitvec = exitproc;
  exitproc = myexit;

  if (args.size() != 5) usage();
  select_chip();
  b.fnm = args[2];
  select_mode();
  con_writeln(b.serial ? "   Последовательный режим" : "   Параллельный режим");

  const std::string ops = lower_latin(args[4]);
  b.oper = std::make_unique<char[]>(ops.size() + 1);
  std::memcpy(b.oper.get(), ops.c_str(), ops.size() + 1);
  con_write("Командная последовательность=");
  con_writeln(b.oper.get());

  alloc_banks();
  fileoper(false);

  b.operpos = 0;
  con_writeln("проверка корректности командной последовательности :");
  bi = execute(true);
  if (bi < std::strlen(b.oper.get())) halt(1);
  img_before_chip();

  // PREFLIGHT=1: the adapter's own loopback, before the chip is asked for and powered.
  // Mode D leaves it out: the chip may still be powered from the run before.
  if (preflight) {
    if (mode_is('d'))
      plat->err_line(tr("pelk: PREFLIGHT=1: в режиме D проверки адаптера (петли) нет: микросхема может быть ещё под "
                        "питанием"));
    else
      preflight_check();
  }

  if (!mode_is('d') && !mode_is('b')) {
    con_writeln("Вставьте микросхему в панельку и нажмите любую клавишу");
    con_read_key();
  }

  con_writeln("исполнение:");
  b.executing = true;
  ch_off(true);
  delay_ms(10);
  b.operpos = 0;
  execute(false);
  ch_off(false);
  run_totals();
}

void run_totals() {
  exitproc = exitvec;
  b.oper.reset();
  release_banks();

  if (totalerrors != 0) {
    con_write("\a\a");
    con_write("Всего ");
    con_num(totalerrors);
    con_writeln(" ошибок");
    halt(10);
  }
  con_writeln("Ошибок не зарегистрировано.");
  halt(0);
}

int run_whole(Platform& p, const std::function<void()>& main_procedure) {
  plat = &p;
  reset_run_state();
  lang_set_english(false);
  int code = 0;
  try {
    main_procedure();
  } catch (const ProgramEnd& e) {
    code = e.code;
  }
  // Output still buffered belongs to the run: a closed standard output ends it
  // here as it would have at the write.
  try {
    p.out_flush();
  } catch (const ProgramEnd& e) {
    code = e.code;
  }
  code = run_exit_procedures(code);
  // A port (or virtual socket) that cannot be closed properly ends the run with its
  // own code, whatever the run's was: the chip may not be as the transcript says.
  try {
    p.port_close();
  } catch (const ProgramEnd& e) {
    code = e.code;
  }
  b = bufer{};
  return code;
}

int pelk_run(const std::vector<std::string>& argv, Platform& p) {
  if (option_form(argv)) return avr_run(argv, p);
  return run_whole(p, [&argv] {
    args = argv;
    pelk_main();
  });
}
