// SPDX-License-Identifier: GPL-2.0-or-later
// The socket folder: the chip that stays in the virtual socket between runs.
//   chip.ini    type=NAME, lock=LEVEL, lockbits=HH, fuse=HH, optional signature=HH HH HH;
//               a part of the part database: lfuse=HH, hfuse=HH, efuse=HH, clock=HZ
//   flash.bin   the whole program memory
//   eeprom.bin  the whole data memory, for chips that have one
// It is locked for the whole run and saved as one unit at its end: the three files
// live in a generation folder (.gen-N), the link .current names the chip's
// generation, and chip.ini, flash.bin and eeprom.bin are links into .current. A save
// writes and syncs a new generation, then one rename of .current commits it, so a
// kill or a power loss at any point leaves the old chip or the new one. A socket of
// plain files (chip.ini not a link into .current) is read as such, and its first save
// makes the replacement of chip.ini by its link the commit.
#pragma once

#include <functional>
#include <string>

#include "platform/files.h"
#include "sim/chip.h"

namespace sim {

class Socket {
 public:
  // Locks `dir` (created if missing), loads its chip and prepares the folder of its
  // next generation, with room for the whole chip, so that a socket that cannot be
  // saved is found now. An empty socket receives a new, erased chip of `new_type`
  // ("" or an unknown name: it stays empty). False, with one line in err, on failure.
  bool open(const std::string& dir, const std::string& new_type, std::string& err);
  // Saves the chip as one unit. False, with err and errno set, on failure.
  bool save(std::string& err);
  // Releases the lock (and a prepared generation that was not saved).
  void close();

  bool is_open() const { return static_cast<bool>(lock_); }
  bool has_chip() const { return has_chip_; }
  ChipState& chip() { return state_; }
  const std::string& dir() const { return dir_; }

 private:
  bool load(std::string& err);
  bool prepare(std::string& err);

  std::string dir_;
  std::string current_;   // the chip's generation folder, "" for a socket of plain files
  std::string next_;      // the prepared generation folder, "" if none
  unique_fd lock_;
  bool has_chip_ = false;
  bool signature_given_ = false;
  ChipState state_;
};

// The steps of a save, in order.
enum class SaveStep {
  flash,        // the new generation's flash.bin written and synced
  eeprom,       // ... its eeprom.bin (chips that have one)
  ini,          // ... its chip.ini
  folder,       // ... the generation folder synced
  link,         // .current.tmp made to name it
  commit,       // .current.tmp renamed onto .current, the socket folder synced
  view_ini,     // chip.ini made a link into .current (the commit of a plain socket)
  view_flash,   // flash.bin made a link into .current
  view_eeprom,  // eeprom.bin, for chips that have one; the socket folder synced
  cleanup,      // the other generations removed
};
// A seam for tests, called after each step of a save: 0 goes on, -1 stops the save
// there as a kill would, any other value fails the step with that error number.
inline std::function<int(SaveStep)> save_seam;

// Parses a PELK_SIM_FAULT list; false, with err, for a fault it does not know.
bool parse_faults(const std::string& list, Faults& faults, std::string& err);

}  // namespace sim
