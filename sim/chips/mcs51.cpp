#include "sim/chips/mcs51.h"

#include <algorithm>

#include "sim/chips/models.h"

namespace sim::chips {

Mcs51Parallel::Mcs51Parallel(ChipState& state, const Faults& faults, const ModeTable& modes,
                             const Mcs51Timing& timing, Family family, uint32_t signature_base)
    : st_(state), faults_(faults), modes_(modes), timing_(timing), family_(family),
      signature_base_(signature_base) {}

void Mcs51Parallel::reset(const Mcs51Pins& pins, uint64_t t) {
  pins_ = pins;
  setup_since_ = vpp_since_ = t;
  pulse_ = Action::none;
  busy_until_ = 0;
}

void Mcs51Parallel::drive(const Mcs51Pins& now, uint64_t t) {
  const Mcs51Pins was = pins_;
  pins_ = now;
  // Setup is measured from the last change before this one: lines that switch in the same
  // latch load as PROG are taken as already there.
  const uint64_t setup = t - setup_since_;
  const uint64_t vpp_held = t - vpp_since_;
  const bool moved = now.mode != was.mode || now.address != was.address || now.data != was.data;
  if (moved) setup_since_ = t;
  if (now.vpp_ok != was.vpp_ok) vpp_since_ = t;

  if (was.prog && !now.prog) {
    // PROG falls: the mode, address and data of this moment are what gets programmed.
    const Action a = modes_.pulse[now.mode & 15];
    pulse_ = Action::none;
    if (a != Action::none && !busy(t) && now.vpp_ok && was.vpp_ok &&
        vpp_held >= timing_.vpp_setup && setup >= timing_.setup) {
      pulse_ = a;
      pulse_at_ = t;
      pulse_address_ = now.address;
      pulse_data_ = now.data;
    }
  } else if (!was.prog && now.prog) {
    if (pulse_ != Action::none) complete(t);
    pulse_ = Action::none;
  } else if (!now.prog && pulse_ != Action::none &&
             (now.mode != was.mode || now.address != was.address || !now.vpp_ok)) {
    pulse_ = Action::none;  // the cycle's conditions went away while PROG was low
  }
}

void Mcs51Parallel::complete(uint64_t t) {
  const uint64_t low = t - pulse_at_;
  if (pulse_ == Action::erase) {
    // Chip erase needs PROG held low for the erase time; a shorter pulse erases nothing.
    if (low < timing_.erase_min) return;
    std::fill(st_.flash.begin(), st_.flash.end(), 0xFF);
    std::fill(st_.eeprom.begin(), st_.eeprom.end(), 0xFF);
    st_.lockbits = 0xFF;
    return;
  }
  if (low < timing_.prog_min) return;
  const bool locked = lock_level(family_, st_.lockbits) >= 2;
  switch (pulse_) {
    case Action::write_code:
      if (locked) return;
      write_memory(pulse_address_, pulse_data_);
      break;
    case Action::write_lock1: st_.lockbits &= static_cast<uint8_t>(~kMcsLb1); break;
    case Action::write_lock2: st_.lockbits &= static_cast<uint8_t>(~kMcsLb2); break;
    case Action::write_lock3: st_.lockbits &= static_cast<uint8_t>(~kMcsLb3); break;
    case Action::write_locks:  // P0.7, P0.6, P0.5 = LB1, LB2, LB3; a 0 programs
      st_.lockbits &= static_cast<uint8_t>(pulse_data_ | ~(kMcsLb1 | kMcsLb2 | kMcsLb3));
      break;
    case Action::write_fuse:  // P0.0: the serial programming fuse
      st_.fuse = static_cast<uint8_t>((st_.fuse & ~kS8252Fuses) | (pulse_data_ & kS8252Fuses));
      break;
    default:
      return;
  }
  // The self-timed cycle runs from the PROG falling edge.
  busy_until_ = pulse_at_ + write_time(faults_, timing_.write);
  written_address_ = pulse_address_;
  written_data_ = pulse_data_;
}

void Mcs51Parallel::write_memory(uint32_t address, uint8_t value) {
  // No auto-erase in parallel mode: programming only clears bits.
  if (address < st_.flash.size()) {
    program_byte(st_, faults_, address, value);
  } else if (address - st_.flash.size() < st_.eeprom.size()) {
    st_.eeprom[address - st_.flash.size()] &= value;
  }
}

bool Mcs51Parallel::read(uint64_t t, uint8_t& v) const {
  if (!pins_.prog || !pins_.read_ok) return false;
  const uint32_t a = pins_.address;
  switch (modes_.read[pins_.mode & 15]) {
    case Action::read_code:
      if (busy(t)) {
        // Data polling: the byte being written reads with its bit 7 complemented; the
        // rest of the array is not readable until the cycle ends.
        if (a != written_address_) return false;
        v = static_cast<uint8_t>(written_data_ ^ 0x80);
        return true;
      }
      if (lock_level(family_, st_.lockbits) >= 3) return false;  // verify disabled
      if (a < st_.flash.size()) v = st_.flash[a];
      else if (a - st_.flash.size() < st_.eeprom.size()) v = st_.eeprom[a - st_.flash.size()];
      else v = 0xFF;
      return true;
    case Action::read_signature:
      v = a - signature_base_ < 3 ? st_.signature[a - signature_base_] : 0xFF;
      return true;
    case Action::read_locks:  // P0.2, P0.1, P0.0 = LB1, LB2, LB3; 0 = programmed
      v = 0xF8;
      if (st_.lockbits & kMcsLb1) v |= 0x04;
      if (st_.lockbits & kMcsLb2) v |= 0x02;
      if (st_.lockbits & kMcsLb3) v |= 0x01;
      return true;
    case Action::read_fuse:
      v = static_cast<uint8_t>(0xFE | (st_.fuse & kS8252Fuses));
      return true;
    default:
      return false;
  }
}

}  // namespace sim::chips
