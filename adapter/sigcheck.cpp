#include "adapter/sigcheck.h"

#include <cstdio>
#include <string>

#include "driver/runrec.h"
#include "platform/exit.h"
#include "platform/lang.h"
#include "platform/note.h"

int sigcheck_setting = -1;
bool sig_locked = false;
std::array<uint8_t, 3> sig_read{};
int sig_read_n = 0;

namespace {

const chiprow* named_row() {
  const std::string name = lower_latin(args.size() > 1 ? args[1] : "");
  for (const chiprow& row : chiptable)
    if (row.name == name) return &row;
  return nullptr;
}

// The bytes of the row's identification that tell the chip: the AT89C1051/2051/4051's
// third byte (Ext_Info) and the AT89S8252 family's are not part of it; the AT89C51/52/55
// come as 5 V (0x05) and 12 V (0xFF, 0xD2) parts.
bool answers_as(const chiprow& row, const std::array<uint8_t, 3>& sig, int n) {
  const family f = family_of(row.device);
  const int used = f == family::at89c2051 || f == family::at89s8252 ? 2 : 3;
  for (int i = 0; i < used && i < n; ++i) {
    if (f == family::at89c51 && i == 2) {
      if (sig[2] != 0x05 && sig[2] != 0xD2 && sig[2] != 0xFF) return false;
    } else if (sig[static_cast<size_t>(i)] != row.sig[static_cast<size_t>(i)]) {
      return false;
    }
  }
  return true;
}

std::string bytes_text(const std::array<uint8_t, 3>& sig, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) {
    char h[4];
    std::snprintf(h, sizeof h, "%s%02X", i ? " " : "", sig[static_cast<size_t>(i)]);
    s += h;
  }
  return s;
}

// A locked AVR's serial signature read, which says nothing of the chip in the socket.
std::string locked_text(const std::string& name) {
  return trf("сигнатура читается как 00 01 02, как у защищенной микросхемы в последовательном режиме; "
             "сравнить ее с %s нельзя",
             name.c_str());
}

// An empty socket: all bytes FF or all 00.
std::string no_answer_text(const std::string& bytes, const std::string& name) {
  return trf("в панельке не отвечает ни одна микросхема (%s), ожидалась %s", bytes.c_str(), name.c_str());
}

// The line that names what answers, and the verdict: by default only a run that changes
// the chip stops; SIGCHECK=1 stops every run, SIGCHECK=0 none.
void mismatch(std::string line) {
  const bool stop = sigcheck_setting == 1 || (sigcheck_setting < 0 && scan_oper().changes);
  if (sigcheck_setting == 1)
    line += tr("; при SIGCHECK=1 работа останавливается до всякого стирания и записи");
  else if (stop)
    line += tr("; работа остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)");
  note(line);
  if (stop) halt(2);
}

// A part of the part database: its entry's signature, all three bytes.
void dbpart_sigcheck(const std::array<uint8_t, 3>& sig) {
  if (sig == dbpart->signature) return;
  const std::string name = dbpart->desc.empty() ? dbpart->id : dbpart->desc;
  if (sig[0] == 0 && sig[1] == 1 && sig[2] == 2) {
    note(locked_text(name));
    sig_locked = true;
    return;
  }
  std::string line;
  if ((sig[0] == 0xFF && sig[1] == 0xFF && sig[2] == 0xFF) || (sig[0] == 0 && sig[1] == 0 && sig[2] == 0))
    line = no_answer_text(bytes_text(sig, 3), name);
  else
    line = trf("микросхема в панельке отвечает сигнатурой %s, а у %s она %s", bytes_text(sig, 3).c_str(), name.c_str(),
               bytes_text(dbpart->signature, 3).c_str());
  mismatch(line);
}

}  // namespace

void sigcheck(const std::array<uint8_t, 3>& sig, int n) {
  sig_read = sig;
  sig_read_n = n;
  const chiprow* named = named_row();
  if (named == nullptr && dbpart != nullptr) {
    dbpart_sigcheck(sig);
    return;
  }
  if (named == nullptr || answers_as(*named, sig, n)) return;
  const std::string chip(named->name);
  const std::string bytes = bytes_text(sig, n);
  const family f = family_of(named->device);
  // A locked AVR answers the serial signature read with the addresses 0, 1, 2: it is an
  // AVR in programming mode that an erase unlocks, so it is named and not refused.
  if ((f == family::at90s || f == family::mega) && b.serial && n == 3 && sig[0] == 0 && sig[1] == 1 && sig[2] == 2) {
    note(locked_text(chip));
    sig_locked = true;
    return;
  }
  bool all_ff = true, all_00 = true;
  for (int i = 0; i < n; ++i) {
    all_ff = all_ff && sig[static_cast<size_t>(i)] == 0xFF;
    all_00 = all_00 && sig[static_cast<size_t>(i)] == 0x00;
  }
  std::string line;
  if (all_ff || all_00) {
    line = no_answer_text(bytes, chip);
  } else {
    std::string others;
    for (const chiprow& row : chiptable)
      if (&row != named && answers_as(row, sig, n)) others += (others.empty() ? "" : tr(" или ")) + std::string(row.name);
    line = others.empty()
               ? trf("микросхема в панельке отвечает сигнатурой %s, которой нет ни у одной микросхемы таблицы; "
                     "ожидалась %s",
                     bytes.c_str(), chip.c_str())
               : trf("микросхема в панельке отвечает как %s (%s), а не как %s", others.c_str(), bytes.c_str(),
                     chip.c_str());
  }
  mismatch(line);
}

void sigcheck_none() {
  if (sigcheck_setting == 1)
    note(tr("в последовательном режиме семейства AT89S8252 сигнатура не читается; SIGCHECK=1 не может ее проверить"));
}
