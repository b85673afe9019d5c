// SPDX-License-Identifier: GPL-2.0-or-later
#include "interp/execute.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>

#include "bufio/fileoper.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "chipops/fusenames.h"
#include "driver/runrec.h"
#include "interp/diginput.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"
#include "platform/progress.h"

void (*read_saver)() = nullptr;
int exec_last_read = -1;

namespace {

// The memory just read goes to its file.
void save_read() {
  if (read_saver != nullptr)
    read_saver();
  else
    fileoper(true);
}

[[noreturn]] void fail(const char* text) {
  con_writeln(text);
  halt(1);
}

bool lock_unreadable(device d) {
  switch (d) {
    case device::at89c1051:
    case device::at89c2051:
    case device::at89c4051:
    case device::at89c51:
    case device::at89c52:
    case device::at89c55:
      return true;
    default:
      return false;
  }
}

// A part of the part database: the letter l, h or e after f names the fuse byte
// (b.fusemem), echoed and passed over; a fuse byte the part lacks ends the run. The
// character the f command goes on with.
char fuse_byte_letter() {
  char k = b.oper[b.operpos];
  b.fusemem = 0;
  if (b.device != device::dbavr || (k != 'l' && k != 'h' && k != 'e')) return k;
  con_char(k);
  if (!dbavr_fuse_known(k)) {
    note(trf("у микросхемы нет байта %cfuse с командами последовательного режима", k));
    con_ln();
    halt(1);
  }
  b.fusemem = k;
  ++b.operpos;
  return b.oper[b.operpos];
}

// The number at the current position; false if there is none.
bool number_here(int32_t& wii, int16_t& ls) { return diginput(&b.oper[b.operpos], wii, ls); }

// Before a memory command of the execution pass: the image region it works on, and
// the lock level, read once before the first command a level forbids unless an erase
// came first (`lock` 0 until known), and at least the level of the run's own lock
// writes since (`written`). A chip whose level forbids the command ends the run with
// exit code 2 before it: a write or read there would do nothing and tell nothing.
void before_memory_command(char k, uint8_t& lock, uint8_t& written) {
  if (k == 'e') {
    lock = 1;  // the erase clears the lock bits
    written = 0;
    return;
  }
  if (k != 'w' && k != 'c' && k != 'r' && k != 't') return;
  const char sel = k == 't' ? 'p' : b.oper[b.operpos + 1];
  if (sel != 'p' && sel != 'd') return;
  select_region(sel == 'd');
  if (lock == 0) {
    lock = lock_level_now();
    if (lock == 0) lock = 1;  // not readable here: taken as it comes
  }
  lock = std::max(lock, written);
  const bool forbidden = k == 'w' ? lock >= 2 : lock >= 3;
  if (!forbidden) return;
  if (lock >= 3)
    note(trf("уровень защиты %d: для чтения и записи сначала нужно стирание", int{lock}));
  else
    note(trf("уровень защиты %d: для записи сначала нужно стирание", int{lock}));
  b.cmd_before = true;
  halt(2);
}

// After the run's own lock write of `level`: lock bits only go from unprogrammed to
// programmed until an erase, so the chip is at that level at least, also where the mode
// cannot read the lock bits (the AT90S in serial mode).
void lock_written(uint8_t level, uint8_t& written) { written = std::max(written, level); }

}  // namespace

size_t execute(bool test_mode) {
  const size_t len = std::strlen(b.oper.get());
  char k;
  int32_t wii = 0;
  int16_t ls = 0;
  uint8_t bii = 0;
  uint8_t lock = 0, written = 0;
  do {
    k = b.oper[b.operpos];
    if (!test_mode) {
      b.cmdat = b.operpos;
      before_memory_command(k, lock, written);
    }
    con_write("---> ");
    con_char(k);
    switch (k) {
      case 'e':
        if (test_mode) {
          con_writeln("  - стирание");
        } else {
          con_writeln("  - выполняется стирание");
          ch_era();
        }
        ++b.operpos;
        break;

      case 't':
        if (test_mode) {
          con_write("  - проверка памяти программ на чистоту : ");
          con_num(b.chmaxlenf);
          con_ln();
        } else {
          con_write("  - проверяется память программ : ");
          const int32_t saved = b.counter;
          b.counter = b.chmaxlenf;
          con_num(b.counter);
          con_ln();
          const std::string label = tr("проверка на чистоту");
          const progress_scope shown(label.c_str(), b.counter);
          ch_trp(true, false);
          b.counter = saved;
        }
        ++b.operpos;
        break;

      case 'w':
        ++b.operpos;
        k = b.oper[b.operpos];
        if (k == 'p') {
          ++b.operpos;
          if (!number_here(wii, ls)) fail("Ошибочно задана длина записываемого блока");
          con_char(k);
          if (test_mode) {
            con_write(" - запись памяти программ: ");
            con_num(wii);
            con_ln();
            if (wii > b.chmaxlenf) fail("Этот кристалл имеет память программ меньшего размера");
          } else {
            con_write(" - записывается память программ : ");
            con_num(wii);
            con_ln();
            b.counter = wii;
            const std::string label = tr("запись памяти программ");
            const progress_scope shown(label.c_str(), b.counter);
            ch_wrp();
          }
          b.operpos += static_cast<size_t>(ls);
        } else if (k == 'd') {
          ++b.operpos;
          if (!number_here(wii, ls)) fail("Ошибочно задана длина записываемого блока данных");
          if (test_mode) {
            con_char(k);
            con_write(" - запись памяти данных : ");
            con_num(wii);
            con_ln();
            if (wii > b.chmaxlend)
              fail(b.chmaxlend == 0 ? "Микросхема данного типа не имеет памяти данных"
                                    : "Этот кристалл имеет память данных меньшего размера");
          } else {
            b.counter = wii;
            con_char(k);
            con_write(" - производится запись памяти данных : ");
            con_num(wii);
            con_ln();
            const std::string label = tr("запись памяти данных");
            const progress_scope shown(label.c_str(), b.counter);
            ch_wrd();
          }
          b.operpos += static_cast<size_t>(ls);
        } else {
          con_char(k);
          con_write(" - Ошибка в команде записи. Позиция # ");
          con_num(static_cast<long long>(b.operpos));
          con_ln();
          halt(1);
        }
        break;

      case 'c':
        ++b.operpos;
        k = b.oper[b.operpos];
        if (k == 'p') {
          ++b.operpos;
          if (!number_here(wii, ls)) fail(" Ошибочно задана длина блока");
          b.operpos += static_cast<size_t>(ls);
          con_char(k);
          if (test_mode) {
            con_writeln(" - сравнение прамяти программ");
            if (wii > b.chmaxlenf) fail("Ошибочно задан размер памяти программ");
          } else {
            con_write(" - cравнивается память программ с буфером : ");  // Latin c, as always shown
            con_num(wii);
            con_ln();
            b.counter = wii;
            const std::string label = tr("сравнение памяти программ");
            const progress_scope shown(label.c_str(), b.counter);
            ch_trp(false, true);
          }
        } else if (k == 'd') {
          ++b.operpos;
          if (!number_here(wii, ls)) fail(" Ошибочно задана длина блока данных");
          if (test_mode) {
            con_char(k);
            con_write(" - сравнение памяти данных : ");
            con_num(wii);
            con_ln();
            if (wii > b.chmaxlend)
              fail(b.chmaxlend == 0 ? "Микросхема данного типа не имеет памяти данных"
                                    : "Ошибочно задана длина блока данных");
          } else {
            b.counter = wii;
            con_char(k);
            con_write(" - сравнивается память данных с буфером : ");
            con_num(wii);
            con_ln();
            const std::string label = tr("сравнение памяти данных");
            const progress_scope shown(label.c_str(), b.counter);
            ch_trd(false, true);
          }
          b.operpos += static_cast<size_t>(ls);
        } else {
          con_char(k);
          con_write(" - Ошибка в команде сравнения с буфером. Позиция # ");
          con_num(static_cast<long long>(b.operpos));
          con_ln();
          halt(1);
        }
        break;

      case 'l':
        ++b.operpos;
        k = b.oper[b.operpos];
        if (test_mode) {
          const bool digit = k >= '0' && k <= '9';
          con_char(k);
          if (k == '?' && lock_unreadable(b.device)) {
            con_write(" -");
            con_writeln(" Этот кристалл не позволяет считать сосояние защиты");
            return b.operpos;
          }
          if (!digit && k != '?') fail(" - ошибка в параметре после L");
          if (digit && k - '0' > b.chmaxlock)
            fail(" - Этот уровень защиты данным кристаллом не поддерживается");
          con_writeln(" - запись или чтение защиты");
        } else if (k == '?') {
          con_char(k);
          con_write(" - чтение битов защиты. Lock=");
          bii = 1;
          ch_l(false, bii);
          exec_last_read = bii;
          con_num(bii);
          con_ln();
        } else {
          bii = static_cast<uint8_t>(k - '0');
          con_char(k);
          con_write(" - программирование битов защиты. Lock=");
          con_num(bii);
          con_ln();
          ch_l(true, bii);
          lock_written(bii, written);
        }
        ++b.operpos;
        break;

      case 'f':
        if (test_mode) {
          if (b.chmaxfuse == 0) {
            con_writeln("  - В этом кристалле нет крнфигурационных бит");
            return b.operpos;
          }
          ++b.operpos;
          k = fuse_byte_letter();
          if (k == '?') {
            con_char(k);
            con_writeln(" - чтение FUSE");
            ++b.operpos;
          } else {
            if (!number_here(wii, ls)) {
              con_char(k);
              fail(" - Ошибочно задан параметр f");
            }
            con_num(wii);
            con_write(" - запись FUSE=");
            con_num(wii % 256);
            con_ln();
            if (b.device == device::dbavr) {
              // Safe mode: a value that ends serial programming is refused now, before
              // the chip is touched.
              if (const std::string why = dbavr_fuse_refusal(b.fusemem, static_cast<uint8_t>(wii % 256)); !why.empty()) {
                note(why);
                halt(1);
              }
            }
            b.operpos += static_cast<size_t>(ls);
          }
        } else {
          ++b.operpos;
          k = fuse_byte_letter();
          if (k == '?') {
            con_char(k);
            con_write(" - Чтение конфигурационных битов. Fuse=");
            bii = 1;
            ch_f(false, bii);
            exec_last_read = bii;
            con_num(bii);
            con_ln();
            fuse_note(false, bii);
            ++b.operpos;
          } else {
            if (!number_here(wii, ls)) {
              con_writeln(" - Ошибочно задан параметр f");
              return b.operpos;
            }
            b.operpos += static_cast<size_t>(ls);
            bii = static_cast<uint8_t>(wii % 256);
            con_char(k);
            con_write(" - Программирование FUSE. Код=");
            con_num(bii);
            con_ln();
            ch_f(true, bii);
            fuse_note(true, bii);
          }
        }
        break;

      case 'r':
        ++b.operpos;
        k = b.oper[b.operpos];
        if (k == 'p') {
          ++b.operpos;
          if (!number_here(wii, ls)) fail("Ошибочно задана длинна записываемого блока");
          b.operpos += static_cast<size_t>(ls);
          con_char(k);
          con_write(" - считывание памяти программ : ");
          con_num(wii);
          con_ln();
          if (test_mode) {
            if (wii > b.chmaxlenf) fail("Ошибочно задан размер памяти программ");
          } else {
            b.counter = wii;
            {
              const std::string label = tr("чтение памяти программ");
              const progress_scope shown(label.c_str(), b.counter);
              ch_trp(false, false);
            }
            save_read();
          }
        } else if (k == 'd') {
          ++b.operpos;
          if (!number_here(wii, ls)) {
            con_char(k);
            fail(" - Ошибочно задан размер счтываемого блока");
          }
          b.operpos += static_cast<size_t>(ls);
          con_char(k);
          if (test_mode) {
            con_write(" - считывание памяти данных : ");
            con_num(wii);
            con_ln();
            if (wii > b.chmaxlend)
              fail(b.chmaxlend == 0 ? "Микросхема данного типа не имеет памяти данных"
                                    : "Ошибочно задан размер области данных");
          } else {
            con_write(" - читается память данных : ");
            con_num(wii);
            con_ln();
            b.counter = wii;
            {
              const std::string label = tr("чтение памяти данных");
              const progress_scope shown(label.c_str(), b.counter);
              ch_trd(false, false);
            }
            save_read();
          }
        } else {
          con_char(k);
          con_write("Ошибка в команде считывания. Символ #");
          con_num(static_cast<long long>(b.operpos));
          con_ln();
          halt(1);
        }
        break;

      default:
        con_char(k);
        con_write(" - Ошибка в комадной последовательности. Символ #");
        con_num(static_cast<long long>(b.operpos));
        con_ln();
        halt(1);
    }
  } while (b.operpos < len);
  return b.operpos;
}

namespace {

// The command that begins at `at`, as it was typed: e, t, wp/wd/cp/cd/rp/rd and their
// number, l and its level, f and its value or ?.
std::string command_at(size_t at) {
  const std::string_view ops(b.oper.get());
  size_t end = at + 1;
  const char k = ops[at];
  if (k == 'w' || k == 'c' || k == 'r') ++end;
  // A part of the part database names its fuse byte after the f.
  if (k == 'f' && b.device == device::dbavr && end < ops.size() && std::strchr("lhe", ops[end]) != nullptr) ++end;
  if (k == 'l' || ((k == 'f') && end < ops.size() && ops[end] == '?')) ++end;
  if (k != 'l')
    while (end < ops.size() && ops[end] >= '0' && ops[end] <= '9') ++end;
  return std::string(ops.substr(at, std::min(end, ops.size()) - at));
}

// The stop line of a write of program or data memory stopped at byte `done` of `total`:
// bytes 0 to sure-1 are programmed, and byte `done` may be, unless `paged` (a page
// is written whole once its loads are done, or not at all).
std::string write_stop_line(const char* cmd, int32_t done, int32_t total, int32_t sure, bool paged) {
  if (done >= total) {
    if (sure == 0) return trf("pelk: остановлено на команде %s: микросхема не изменена", cmd);  // nothing to write
    if (sure == 1) return trf("pelk: остановлено на команде %s, байт %d: байт 0 запрограммирован", cmd, done);
    return trf("pelk: остановлено на команде %s, байт %d: байты 0-%d запрограммированы", cmd, done, sure - 1);
  }
  if (paged) {
    if (sure == 0) return trf("pelk: остановлено на команде %s, байт %d: остальные как были", cmd, done);
    if (sure == 1)
      return trf("pelk: остановлено на команде %s, байт %d: байт 0 запрограммирован, остальные как были", cmd, done);
    return trf("pelk: остановлено на команде %s, байт %d: байты 0-%d запрограммированы, остальные как были", cmd, done,
               sure - 1);
  }
  if (sure == 0)
    return trf("pelk: остановлено на команде %s, байт %d: байт %d, возможно, запрограммирован, остальные как были", cmd,
               done, done);
  if (sure == 1)
    return trf("pelk: остановлено на команде %s, байт %d: байт 0 запрограммирован, байт %d, возможно, тоже, "
               "остальные как были",
               cmd, done, done);
  return trf("pelk: остановлено на команде %s, байт %d: байты 0-%d запрограммированы, байт %d, возможно, тоже, "
             "остальные как были",
             cmd, done, sure - 1, done);
}

// A run ended by a signal says which, right after the stop line's first words.
std::string with_signal(std::string line) {
  const int sig = pending_signal;
  const char* name = sig == SIGINT ? "SIGINT (Ctrl-C)" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : nullptr;
  if (name == nullptr) return line;
  const std::string head = tr("pelk: остановлено");
  if (line.rfind(head, 0) == 0) return head + trf(" сигналом %s", name) + line.substr(head.size());
  return line;
}

}  // namespace

void stop_note(bool cut) {
  if (!b.executing || !b.oper) return;
  std::string line;
  if (b.cmdat == SIZE_MAX || b.oper[b.cmdat] == '\0' || (b.cmd_before && b.cmdat == 0)) {
    line = tr("pelk: остановлено до первой команды: микросхема не тронута");
  } else if (b.cmd_before) {
    line = trf("pelk: остановлено перед командой %s: предшествующие команды выполнены", command_at(b.cmdat).c_str());
  } else if (b.cmd_refused) {
    line = trf("pelk: остановлено на команде %s, невыполнимой в этом режиме: микросхема не изменена",
               command_at(b.cmdat).c_str());
  } else {
    const std::string cmd = command_at(b.cmdat);
    const char k = cmd[0];
    const int32_t done = progress.done, total = progress.total;
    if (k == 'e') {
      line = trf("pelk: остановлено на команде %s: стирание оставлено завершаться; проверьте его командой t", cmd.c_str());
    } else if (k == 'w' && cmd.size() > 1) {
      // Paged program memory (the ATmega's 256 bytes, a database part's own page size) is
      // written a page at a time once its loads are done; a byte-wise write may have
      // started the byte at `done`, whose cycle was left to end.
      const partmem* flash = dbpart != nullptr ? dbpart->mem("flash") : nullptr;
      const int32_t page = flash != nullptr ? (flash->paged && flash->page_size >= 2 ? flash->page_size : 0) : 256;
      const bool paged = (family_of(b.device) == family::mega || family_of(b.device) == family::dbavr) &&
                         cmd[1] == 'p' && page != 0;
      const int32_t sure = paged && done < total ? done / page * page : done;
      line = write_stop_line(cmd.c_str(), done, total, sure, paged);
    } else if (k == 'r' && done >= total) {
      line = trf("pelk: остановлено на команде %s при сохранении образа: микросхема не изменена", cmd.c_str());
    } else if (k == 'r' || k == 'c' || k == 't') {
      line = trf("pelk: остановлено на команде %s, байт %d: микросхема не изменена", cmd.c_str(), done);
    } else if (cmd.size() > 1 && cmd.back() == '?') {
      line = trf("pelk: остановлено на команде %s: микросхема не изменена", cmd.c_str());
    } else if (k == 'l') {
      line = trf("pelk: остановлено на команде %s: биты защиты могут быть запрограммированы частично", cmd.c_str());
    } else {
      // The read of the same fuse byte: f?, or fl?, fh?, fe? on a part of the part database.
      const std::string read = cmd.size() > 1 && (cmd[1] < '0' || cmd[1] > '9') ? cmd.substr(0, 2) + "?" : "f?";
      line = trf("pelk: остановлено на команде %s: байт FUSE мог не записаться; прочитайте его командой %s", cmd.c_str(),
                 read.c_str());
    }
  }
  plat->err_line(with_signal(line));
  if (cut)
    plat->err_line(tr("pelk: повторный сигнал прервал цикл программирования микросхемы: записываемая ячейка "
                      "может содержать любое значение"));
}
