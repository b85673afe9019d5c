// SPDX-License-Identifier: GPL-2.0-or-later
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

// The line that names what answers, and the verdict: every run stops unless SIGCHECK=0.
void mismatch(std::string line) {
  const bool stop = sigcheck_setting != 0;
  if (stop) line += tr("; работа остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)");
  note(line);
  if (stop) halt(2);
}

bool no_answer(const std::array<uint8_t, 3>& sig, int n) {
  bool all_ff = true, all_00 = true;
  for (int i = 0; i < n; ++i) {
    all_ff = all_ff && sig[static_cast<size_t>(i)] == 0xFF;
    all_00 = all_00 && sig[static_cast<size_t>(i)] == 0x00;
  }
  return all_ff || all_00;
}

bool locked_answer(const std::array<uint8_t, 3>& sig) { return sig[0] == 0 && sig[1] == 1 && sig[2] == 2; }

// What answers with `sig` in place of the chip named: the chip-table chips with these
// bytes, else that none has them. Empty when the named chip answers.
std::string who_answers(const std::array<uint8_t, 3>& sig, int n) {
  const std::string bytes = bytes_text(sig, n);
  const chiprow* named = named_row();
  if (named == nullptr && dbpart != nullptr) {
    if (sig == dbpart->signature) return "";
    const std::string name = dbpart->desc.empty() ? dbpart->id : dbpart->desc;
    return trf("микросхема в панельке отвечает сигнатурой %s, а у %s она %s", bytes.c_str(), name.c_str(),
               bytes_text(dbpart->signature, 3).c_str());
  }
  if (named == nullptr || answers_as(*named, sig, n)) return "";
  const std::string chip(named->name);
  std::string others;
  for (const chiprow& row : chiptable)
    if (&row != named && answers_as(row, sig, n)) others += (others.empty() ? "" : tr(" или ")) + std::string(row.name);
  return others.empty()
             ? trf("микросхема в панельке отвечает сигнатурой %s, которой нет ни у одной микросхемы таблицы; "
                   "ожидалась %s",
                   bytes.c_str(), chip.c_str())
             : trf("микросхема в панельке отвечает как %s (%s), а не как %s", others.c_str(), bytes.c_str(),
                   chip.c_str());
}

// The name of the chip the run expects.
std::string named_chip() {
  if (const chiprow* named = named_row()) return std::string(named->name);
  if (dbpart != nullptr) return dbpart->desc.empty() ? dbpart->id : dbpart->desc;
  return "";
}

// The power-up's signature said nothing of the chip (locked, or no answer that the run
// went on past): the next one that can be read is checked.
bool sig_unshown = false;

}  // namespace

void sigcheck(const std::array<uint8_t, 3>& sig, int n) {
  sig_read = sig;
  sig_read_n = n;
  if (named_row() == nullptr && dbpart == nullptr) return;
  if (who_answers(sig, n).empty()) return;
  const std::string chip = named_chip();
  const family f = named_row() != nullptr ? family_of(named_row()->device) : family::dbavr;
  // A locked AVR answers the serial signature read with the addresses 0, 1, 2: it is an
  // AVR in programming mode that an erase unlocks, so it is named and not refused; the
  // erase reads the signature again.
  if ((f == family::at90s || f == family::mega || f == family::dbavr) && b.serial && n == 3 && locked_answer(sig)) {
    note(locked_text(chip));
    sig_locked = true;
    sig_unshown = true;
    return;
  }
  if (no_answer(sig, n)) {
    sig_unshown = true;
    mismatch(no_answer_text(bytes_text(sig, n), chip));
    return;
  }
  mismatch(who_answers(sig, n));
}

void sigcheck_after_erase(const std::array<uint8_t, 3>& sig) {
  if (!sig_unshown || locked_answer(sig) || no_answer(sig, 3)) return;  // nothing (new) to compare
  sig_unshown = false;
  sig_locked = false;
  const std::string who = who_answers(sig, 3);
  if (who.empty()) return;
  std::string line = tr("микросхема стерта, и теперь ее сигнатура читается: ") + who;
  if (sigcheck_setting != 0) line += tr("; работа остановлена до записи (SIGCHECK=0 в PELK.INI позволяет продолжить)");
  note(line);
  if (sigcheck_setting == 0) return;
  // The erase is done: the run stops before the command that follows it.
  if (b.oper && b.cmdat != SIZE_MAX && b.oper[b.cmdat] == 'e' && b.oper[b.cmdat + 1] != '\0') {
    ++b.cmdat;
    b.cmd_before = true;
  }
  halt(2);
}

void sigcheck_reset() {
  sig_unshown = false;
  sig_locked = false;
  sig_read_n = 0;
}

void sigcheck_none() {
  if (sigcheck_setting == 1)
    note(tr("в последовательном режиме семейства AT89S8252 сигнатура не читается; SIGCHECK=1 не может ее проверить"));
}
