// The socket folder: the chip that stays in the virtual socket between runs.
//   chip.ini    type=NAME, lock=LEVEL, lockbits=HH, fuse=HH, optional signature=HH HH HH
//   flash.bin   the whole program memory
//   eeprom.bin  the whole data memory, for chips that have one
// It is locked for the whole run and written atomically at its end.
#pragma once

#include <string>

#include "platform/files.h"
#include "sim/chip.h"

namespace sim {

class Socket {
 public:
  // Locks `dir` (created if missing) and loads its chip; an empty socket receives a
  // new, erased chip of `new_type` ("" or an unknown name: it stays empty). False,
  // with one line in err, on failure.
  bool open(const std::string& dir, const std::string& new_type, std::string& err);
  // Writes the chip back, each file replaced atomically. False, with err, on failure.
  bool save(std::string& err);
  // Releases the lock.
  void close();

  bool is_open() const { return static_cast<bool>(lock_); }
  bool has_chip() const { return has_chip_; }
  ChipState& chip() { return state_; }
  const std::string& dir() const { return dir_; }

 private:
  bool load(std::string& err);

  std::string dir_;
  unique_fd lock_;
  bool has_chip_ = false;
  bool signature_given_ = false;
  ChipState state_;
};

// Parses a PELK_SIM_FAULT list; false, with err, for a fault it does not know.
bool parse_faults(const std::string& list, Faults& faults, std::string& err);

}  // namespace sim
