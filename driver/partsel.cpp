// SPDX-License-Identifier: GPL-2.0-or-later
// Chip names beyond the built-in table: the part database.
#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "driver/cfgread.h"
#include "driver/partdb.h"
#include "driver/runrec.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/note.h"

namespace {

constexpr const char* system_parts = "/etc/avrdude.conf";

std::string hex_bytes(const std::array<uint8_t, 3>& s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X %02X %02X", s[0], s[1], s[2]);
  return buf;
}

// The file names a part `name` (lower case) by its id or desc: a quick look at its text
// for the hint, without reading the whole grammar.
bool mentions_part(const std::string& file, const std::string& name) {
  std::string text, err;
  if (!read_partdb_text(file, text, err)) return false;
  const std::string quoted = "\"" + name + "\"";
  const std::string lowered = lower_latin(text);
  for (size_t at = lowered.find(quoted); at != std::string::npos; at = lowered.find(quoted, at + 1)) {
    const size_t line = lowered.rfind('\n', at);
    const std::string_view head = std::string_view(lowered).substr(line == std::string::npos ? 0 : line + 1,
                                                                   at - (line == std::string::npos ? 0 : line + 1));
    const size_t eq = head.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = head.substr(0, eq);
    while (!key.empty() && (key.front() == ' ' || key.front() == '\t')) key.remove_prefix(1);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
    if (key == "id" || key == "desc") return true;
  }
  return false;
}

std::string part_name(const partdef& p) { return "\"" + p.id + "\"" + (p.desc.empty() ? "" : " (" + p.desc + ")"); }

}  // namespace

bool select_part(const std::string& name) {
  const char* env = std::getenv("PELK_PARTS");
  const std::string file = env != nullptr && *env != '\0' ? std::string(env) : partsfile;
  partdb db;
  std::string err;
  if (file.empty()) {
    if (path_exists(system_parts) && mentions_part(system_parts, name)) {
      // A part the built-in table has under another name gets the same answer as
      // with the database named.
      if (load_partdb(system_parts, db, err))
        if (const partdef* p = db.find(name); p != nullptr && p->has_signature)
          for (const chiprow& row : chiptable)
            if (row.sig == p->signature) {
              const std::string builtin(row.name);
              note(trf("%s: у микросхемы %s сигнатура %s встроенной микросхемы %s; укажите вместо неё %s", system_parts,
                       part_name(*p).c_str(), hex_bytes(p->signature).c_str(), builtin.c_str(), builtin.c_str()));
              return false;
            }
      note(trf("%s описана в %s; со строкой PARTS=%s в PELK.INI (или с PELK_PARTS=%s) она программируется по "
               "последовательным линиям",
               name.c_str(), system_parts, system_parts, system_parts));
    }
    return false;
  }
  if (!load_partdb(file, db, err)) {
    note(trf("базу микросхем не удаётся прочитать: %s", err.c_str()));
    return false;
  }
  const partdef* p = db.find(name);
  if (p == nullptr) {
    note(trf("%s нет ни во встроенной таблице микросхем, ни в %s", name.c_str(), file.c_str()));
    return false;
  }
  if (const std::string why = p->unusable(); !why.empty()) {
    note(trf("%s: микросхему %s эта программа не программирует: %s", file.c_str(), part_name(*p).c_str(), why.c_str()));
    return false;
  }
  for (const chiprow& row : chiptable) {
    if (row.sig == p->signature) {
      const std::string builtin(row.name);
      note(trf("%s: у микросхемы %s сигнатура %s встроенной микросхемы %s; укажите вместо неё %s", file.c_str(),
               part_name(*p).c_str(), hex_bytes(p->signature).c_str(), builtin.c_str(), builtin.c_str()));
      return false;
    }
  }
  const partmem* flash = p->mem("flash");
  const partmem* eeprom = p->mem("eeprom");
  b.device = device::dbavr;
  b.chmaxlenf = std::min(flash->size, buffer_max);
  b.chmaxlend = eeprom != nullptr && eeprom->get(memop::read).given ? eeprom->size : 0;
  b.chpmode = false;
  b.chsmode = true;
  b.chmaxlock = p->mem("lock") != nullptr ? 3 : 0;
  b.chmaxfuse = p->mem("lfuse") != nullptr || p->mem("fuse") != nullptr ? 0xFF : 0;
  if (flash->size > buffer_max)
    note(trf("память программ %s - %d байт; буфер образа охватывает только первые %d",
             (p->desc.empty() ? p->id : p->desc).c_str(), static_cast<int>(flash->size), static_cast<int>(buffer_max)));
  dbpart = std::make_shared<const partdef>(*p);
  // No trace of a database part's accesses has to be kept: the fewest accesses unless
  // FAST=0 says otherwise.
  if (fast_setting < 0) b.fast = true;
  return true;
}
