// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/chips/mcs51.h"

#include <algorithm>

#include "sim/chips/models.h"
#include "sim/chips/undefined_mode.h"

namespace sim::chips {

Mcs51Parallel::Mcs51Parallel(Chip& owner, ChipState& state, const Faults& faults, const ModeTable& modes,
                             const Mcs51Timing& timing, const Mcs51Lines& lines, Family family,
                             uint32_t signature_base)
    : owner_(owner), st_(state), faults_(faults), modes_(modes), timing_(timing), lines_(lines), family_(family),
      signature_base_(signature_base) {}

void Mcs51Parallel::reset(const Mcs51Pins& pins, uint64_t t) {
  settle(t);
  if (effect_ != Action::none && busy(t))
    owner_.violation("programming mode left during a write cycle", lines_.vpp);
  else if (may_still_run(t))
    owner_.violation("tWC: programming mode left before the longest write cycle, RDY/BSY not seen high", lines_.vpp);
  effect_ = Action::none;
  ready_seen_ = true;
  pins_ = pins;
  setup_since_ = vpp_since_ = t;
  pulse_ = Action::none;
  busy_until_ = 0;
  holding_ = false;
  valid_from_ = 0;
}

namespace {
// When a pin group moved, relative to a programming pulse.
enum When { at_fall, while_low, at_rise, after_rise };
// By moment, for the mode pins, the address and the data.
constexpr const char* kMovedRules[4][3] = {
    {"tAVGL: mode pins changed with PROG falling", "tAVGL: address changed with PROG falling",
     "tDVGL: data changed with PROG falling"},
    {"tGLGH: mode pins changed while PROG low", "tGLGH: address changed while PROG low",
     "tGLGH: data changed while PROG low"},
    {"tGHAX: mode pins changed with PROG rising", "tGHAX: address changed with PROG rising",
     "tGHDX: data changed with PROG rising"},
    {"tGHAX: mode pins changed too soon after PROG rising", "tGHAX: address changed too soon after PROG rising",
     "tGHDX: data changed too soon after PROG rising"},
};
}  // namespace

void Mcs51Parallel::moved(const Mcs51Pins& was, const Mcs51Pins& now, int when) {
  const char* rule = nullptr;
  uint64_t lines = lines_.prog;
  if (now.data != was.data) {
    rule = kMovedRules[when][2];
    lines |= data_lines(0xFF);
  }
  if (now.address != was.address) {
    rule = kMovedRules[when][1];
    lines |= lines_.address;
  }
  if (now.mode != was.mode) {
    rule = kMovedRules[when][0];
    lines |= lines_.mode;
  }
  if (rule != nullptr) owner_.violation(rule, lines);
}

void Mcs51Parallel::drive(const Mcs51Pins& now, uint64_t t) {
  settle(t);
  outputs_move(now, t);
  const Mcs51Pins was = pins_;
  pins_ = now;
  // Setup and hold count from the moment a latch output changes: a pin that changes in
  // the same latch load as PROG has had no time at all.
  const uint64_t setup = t - setup_since_;
  const uint64_t vpp_held = t - vpp_since_;
  const bool changed = now.mode != was.mode || now.address != was.address || now.data != was.data;
  if (changed) setup_since_ = t;
  if (now.vpp_ok != was.vpp_ok) vpp_since_ = t;
  // tEHSH: ENABLE is high for its time before the programming voltage rises.
  if ((now.mode & kEnablePin) && !(was.mode & kEnablePin)) enable_at_ = t;
  if (now.vpp_ok && !was.vpp_ok && (now.mode & kEnablePin) && t - enable_at_ < timing_.enable_vpp)
    owner_.violation("tEHSH: VPP rose too soon after ENABLE high", lines_.mode | lines_.vpp);

  if (was.prog && !now.prog) {
    // PROG falls: the mode, address and data set up before this load are what the chip
    // takes; pins that changed with the edge keep, for the chip, their previous level.
    // PROG low in a mode without a programming action, or without the programming
    // voltage, does nothing; at 12 V, with neither the pins set up before the edge nor
    // those it brings a programming row, it is a mode the datasheet does not list.
    pulse_ = Action::none;
    if (was.vpp12 && now.vpp12 && modes_.pulse[was.mode & 15] == Action::none &&
        modes_.pulse[now.mode & 15] == Action::none) {
      owner_.violation(kUndefinedProgMode, lines_.prog | lines_.mode);
      return;
    }
    if (modes_.pulse[was.mode & 15] == Action::none && modes_.pulse[now.mode & 15] == Action::none) return;
    if (!was.vpp_ok && !now.vpp_ok) return;
    if (!clock_runs(t)) {
      owner_.violation("oscillator start: PROG pulse before the clock has run 10 ms", lines_.prog);
      return;
    }
    Mcs51Pins take = now;
    if (changed) {
      moved(was, now, at_fall);
      take.mode = was.mode;
      take.address = was.address;
      take.data = was.data;
    }
    const Action a = modes_.pulse[take.mode & 15];
    if (a == Action::none) return;
    const bool vpp_set = now.vpp_ok && was.vpp_ok && vpp_held >= timing_.vpp_setup;
    if (!changed && setup < timing_.setup)
      owner_.violation("tAVGL: address, data and mode pins settled too briefly before PROG falling", lines_.prog);
    if (now.vpp_ok && !vpp_set)
      owner_.violation("tSHGL: VPP rose too briefly before PROG falling", lines_.prog | lines_.vpp);
    if (a != Action::erase && !now.address_known)
      owner_.violation("address counter: PROG pulse before an RST rising edge reset it", lines_.prog | lines_.address);
    if (busy(t)) {
      owner_.violation("tWC: PROG pulse while a write cycle runs", lines_.prog);
      return;
    }
    if (may_still_run(t))
      owner_.violation("tWC: PROG pulse before the longest write cycle, RDY/BSY not seen high", lines_.prog);
    if (vpp_set && setup >= timing_.setup) {
      pulse_ = a;
      pulse_at_ = t;
      pulse_address_ = take.address;
      pulse_data_ = take.data;
    }
  } else if (!was.prog && now.prog) {
    // PROG rises and the self-timed write starts: it counts only with its pins and VPP
    // held through the edge. Chip erase runs while PROG is held low and is done by now
    // if PROG was low for the erase time.
    if (pulse_ != Action::none) {
      const bool held = !changed && now.vpp_ok;
      if (changed) moved(was, now, at_rise);
      if (!now.vpp_ok) owner_.violation("tGHSL: VPP fell with PROG rising", lines_.prog | lines_.vpp);
      if (pulse_ == Action::erase) finish_erase(t);
      else if (held) complete(t);
      // The hold after the edge guards the write that starts now, and VPP after an erase.
      rise_at_ = t;
      holding_ = true;
    }
    pulse_ = Action::none;
  } else if (!now.prog && pulse_ != Action::none && (changed || !now.vpp_ok)) {
    // The cycle's conditions went away while PROG was low. An erase that has had its
    // time at 12 V is done all the same; VPP should still have held past PROG rising.
    const bool erased = pulse_ == Action::erase && t - pulse_at_ >= timing_.erase_min;
    if (erased) finish_erase(t);
    if (changed) moved(was, now, while_low);
    else if (erased) owner_.violation("tGHSL: VPP fell before PROG rising", lines_.prog | lines_.vpp);
    else if (pulse_ == Action::erase) owner_.violation("chip erase: VPP fell before PROG had been low 10 ms", lines_.prog | lines_.vpp);
    else owner_.violation("tGLGH: VPP fell while PROG low", lines_.prog | lines_.vpp);
    pulse_ = Action::none;
  } else if (holding_ && now.prog) {
    const uint64_t since = t - rise_at_;
    if (changed && since < timing_.hold) moved(was, now, after_rise);
    if (was.vpp_ok && !now.vpp_ok && since < timing_.vpp_hold)
      owner_.violation("tGHSL: VPP fell too soon after PROG rising", lines_.prog | lines_.vpp);
    if (since >= timing_.hold && since >= timing_.vpp_hold) holding_ = false;
  }
}

void Mcs51Parallel::finish_erase(uint64_t t) {
  // Chip erase needs PROG held low for the erase time; a shorter pulse erases nothing,
  // whatever the chip holds.
  if (t - pulse_at_ < timing_.erase_min) {
    owner_.violation("chip erase: PROG low less than 10 ms", lines_.prog);
    return;
  }
  std::fill(st_.flash.begin(), st_.flash.end(), 0xFF);
  std::fill(st_.eeprom.begin(), st_.eeprom.end(), 0xFF);
  st_.lockbits = 0xFF;
}

void Mcs51Parallel::complete(uint64_t t) {
  const uint64_t width = t - pulse_at_;
  if (pulse_ == Action::write_fuse) {
    // The AT89S8252's Serial Programming Fuse takes the chip erase's 10 ms PROG pulse
    // (0401G p. 27, note 2), not a byte write's tGLGH; a shorter one writes nothing.
    if (width < timing_.erase_min) {
      owner_.violation("Serial Programming Fuse: PROG low less than 10 ms", lines_.prog);
      return;
    }
  } else if (width < timing_.prog_min) {
    owner_.violation("tGLGH: PROG pulse too short", lines_.prog);
    return;
  } else if (width > timing_.prog_max) {
    // The datasheets say nothing of what a longer pulse does: the cycle runs all the same.
    owner_.violation("tGLGH: PROG pulse longer than 110 us", lines_.prog);
  }
  if (pulse_ == Action::write_code && lock_level(family_, st_.lockbits) >= 2) return;
  // The self-timed cycle starts as PROG rises (RDY/BSY goes low after it, tGHBL) and
  // takes effect at its end.
  effect_ = pulse_;
  busy_until_ = t + write_time(faults_, timing_.write);
  cycle_from_ = t;
  ready_seen_ = false;
  written_address_ = pulse_address_;
  written_data_ = pulse_data_;
  settle(t);
}

void Mcs51Parallel::settle(uint64_t t) {
  if (effect_ == Action::none || t < busy_until_) return;
  const uint8_t locks = st_.lockbits, fuse = st_.fuse;
  switch (effect_) {
    case Action::write_code:
      write_memory(written_address_, written_data_);
      break;
    case Action::write_lock1: st_.lockbits &= static_cast<uint8_t>(~kMcsLb1); break;
    case Action::write_lock2: st_.lockbits &= static_cast<uint8_t>(~kMcsLb2); break;
    case Action::write_lock3: st_.lockbits &= static_cast<uint8_t>(~kMcsLb3); break;
    case Action::write_locks:  // P0.7, P0.6, P0.5 = LB1, LB2, LB3; a 0 programs
      st_.lockbits &= static_cast<uint8_t>(written_data_ | ~(kMcsLb1 | kMcsLb2 | kMcsLb3));
      break;
    case Action::write_fuse:  // P0.0: the serial programming fuse
      st_.fuse = static_cast<uint8_t>((st_.fuse & ~kS8252Fuses) | (written_data_ & kS8252Fuses));
      break;
    default:
      break;
  }
  st_.lockbits = with_stuck(locks, st_.lockbits, faults_.stuck_lock);
  st_.fuse = with_stuck(fuse, st_.fuse, faults_.stuck_fuse);
  effect_ = Action::none;
}

void Mcs51Parallel::power_off(uint64_t t) { cut(t, "supply off during a write cycle"); }

void Mcs51Parallel::cut(uint64_t t, const char* rule) {
  // A cycle that has ended by now has taken effect; one cut short leaves its location
  // as it was.
  settle(t);
  if (effect_ != Action::none && busy(t))
    owner_.violation(rule, lines_.vpp);
  else if (may_still_run(t))
    owner_.violation("tWC: supply off or programming mode left before the longest write cycle, RDY/BSY not seen high",
                     lines_.vpp);
  effect_ = Action::none;
  ready_seen_ = true;
  busy_until_ = 0;
  pulse_ = Action::none;
}

void Mcs51Parallel::write_memory(uint32_t address, uint8_t value) {
  // No auto-erase in parallel mode: programming only clears bits.
  if (address < st_.flash.size()) {
    program_byte(st_, faults_, address, value);
  } else if (address - st_.flash.size() < st_.eeprom.size()) {
    st_.eeprom[address - st_.flash.size()] &= value;
  }
}

namespace {
constexpr const char* kAddressRule = "tAVQV: data read too soon after the address changed";
constexpr const char* kModeRule = "tELQV: data read too soon after the mode pins changed";
}  // namespace

void Mcs51Parallel::outputs_move(const Mcs51Pins& now, uint64_t t) {
  const uint64_t a = now.address != pins_.address ? timing_.address_valid : 0;
  const uint64_t m = now.mode != pins_.mode ? timing_.mode_valid : 0;
  if (a == 0 && m == 0) return;
  // What the port shows up to this moment, itself the byte of an earlier move while
  // that one has not settled.
  shown_driven_ = shows(t, shown_);
  moved_at_ = t;
  const uint64_t until = t + std::max(a, m);
  if (until < valid_from_) return;
  valid_from_ = until;
  unsettled_rule_ = a >= m ? kAddressRule : kModeRule;
  unsettled_lines_ = (a >= m ? lines_.address : lines_.mode) | data_lines(0xFF);
}

bool Mcs51Parallel::shows(uint64_t t, uint8_t& v) const {
  if (t >= valid_from_) return read(t, v);
  v = shown_;
  return shown_driven_;
}

void Mcs51Parallel::port(uint64_t t, uint8_t data_lines, Inputs& in) const {
  // Without its clock the chip drives nothing. A read then is not named: in the 10 ms
  // the board cannot tell a read of the port from the settling reads of a power-down.
  uint8_t v = 0;
  if (!read(t, v)) return;  // a port the chip does not answer on has no data to be valid
  if (!pins_.address_known) {
    // The chip shows the byte of an address nobody chose.
    in.unsettled = "address counter: data read before an RST rising edge reset it";
    in.unsettled_since = powered_at_;
    in.unsettled_lines = sim::data_lines(0xFF);
  }
  if (t < valid_from_) {
    in.unsettled = unsettled_rule_;
    in.unsettled_since = moved_at_;
    in.unsettled_lines = unsettled_lines_;
    if (!shown_driven_) return;
    v = shown_;
  }
  in.bus = v;
  in.bus_en = data_lines;
  in.data_port = true;
}

bool Mcs51Parallel::read(uint64_t t, uint8_t& v) const {
  if (!pins_.prog || !pins_.read_ok || !clock_runs(t)) return false;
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
