// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/chips/models.h"

namespace sim {

std::unique_ptr<Chip> make_chip(ChipState& state, const Faults& faults) {
  if (faults.absent) return nullptr;
  const ChipType* type = find_chip_type(state.type);
  if (type == nullptr || state.flash.size() != type->flash || state.eeprom.size() != type->eeprom)
    return nullptr;
  switch (type->family) {
    case Family::at90s:
    case Family::mega:
      return chips::make_avr(state, faults, *type);
    case Family::at89c2051:
      return chips::make_at89c2051(state, faults, *type);
    case Family::at89c51:
      return chips::make_at89c51(state, faults, *type);
    case Family::at89s8252:
      return chips::make_at89s8252(state, faults, *type);
    case Family::at89s51:
      return chips::make_at89s51(state, faults, *type);
    case Family::dbavr:
      return chips::make_serial_avr(state, faults, *type);
  }
  return nullptr;
}

}  // namespace sim
