// SPDX-License-Identifier: GPL-2.0-or-later
#include "sim/board.h"

#include <algorithm>

namespace sim {

namespace {
constexpr uint8_t kStrobe = 0x01, kAutofeed = 0x02, kInit = 0x04, kSelectIn = 0x08;
}  // namespace

void Board::reset() {
  chip_ = nullptr;
  // A run starts with the latches at 0 and the chip unpowered: the supply switch
  // (command bit 6, 1 = off) holds off until the command latch is first loaded.
  out_ = Outputs{};
  out_.cmd = 0x40;
  data_reg_ = 0;
  ctl_reg_ = 0;
  now_ns_ = 0;
  cmd_loads_ = 0;
  accesses_ = 0;
  select_ns_ = 0;
  contention_ = false;
  violations_.clear();
  set_faults(Faults{});
}

void Board::set_faults(const Faults& f) {
  dead_ = f.no_adapter || f.no_supply;
  // A port with nothing on it reads its inputs high (their pull-ups); an unpowered
  // board's multiplexer and pull-ups hold them low.
  dead_pins_ = f.no_adapter ? 0xF8 : 0x00;
  stuck_mask_ = f.stuck_mask;
  stuck_level_ = static_cast<uint8_t>(f.stuck_level & f.stuck_mask);
  n_shorts_ = std::min(f.shorts.size(), shorts_.size());
  for (size_t i = 0; i < n_shorts_; ++i) shorts_[i] = f.shorts[i];
  n_swaps_ = std::min(f.swaps.size(), swaps_.size());
  for (size_t i = 0; i < n_swaps_; ++i) swaps_[i] = f.swaps[i];
  open_readback_ = f.open_readback;
  error_select_ = f.error_select;
  bus_faulty_ = stuck_mask_ != 0 || n_shorts_ != 0;
  faulty_ = dead_ || bus_faulty_ || n_swaps_ != 0 || open_readback_ != 0 || error_select_;
  tell_chip();
}

uint8_t Board::bus_faults(uint8_t v) const {
  const auto stuck = [this](uint8_t x) { return static_cast<uint8_t>((x & ~stuck_mask_) | stuck_level_); };
  v = stuck(v);
  for (size_t i = 0; i < n_shorts_; ++i) {
    const uint8_t a = static_cast<uint8_t>(1u << shorts_[i][0]), b = static_cast<uint8_t>(1u << shorts_[i][1]);
    // Two drivers on one node: the low one wins.
    if ((v & a) == 0 || (v & b) == 0) v = static_cast<uint8_t>(v & ~(a | b));
  }
  return stuck(v);
}

void Board::attach(Chip* chip) {
  // The chip that leaves the board (the end of the run) stays in the socket as the run
  // left it: a cycle it still runs ends there.
  if (chip_ != nullptr && chip_ != chip) chip_->tick(UINT64_MAX);
  chip_ = chip;
  if (chip_ != nullptr) chip_->bind(&violations_, &accesses_);
  tell_chip();
}

void Board::tell_chip() {
  if (chip_ == nullptr) return;
  if (!bus_faulty_) return chip_->drive(out_, now_ns_);
  // The chip sees the data bus as the faulty lines leave it.
  Outputs seen = out_;
  seen.data = bus_faults(seen.data);
  chip_->drive(seen, now_ns_);
}

void Board::write_data(uint8_t v) {
  now_ns_ += access_ns_;
  ++accesses_;
  data_reg_ = v;
}

void Board::write_control(uint8_t v) {
  now_ns_ += access_ns_;
  ++accesses_;
  const uint8_t old = ctl_reg_;
  ctl_reg_ = v;
  if (dead_) return;  // nothing on the board takes a value
  const Outputs before = out_;
  if (((old ^ v) & (kStrobe | kAutofeed | kInit)) == 0) select_ns_ = now_ns_;
  // Pin levels: STROBE, AUTOFEED and SELECT IN are inverted by the port, INIT is not.
  const bool init_was = old & kInit, init_is = v & kInit;
  const bool af_was = !(old & kAutofeed), af_is = !(v & kAutofeed);
  const bool stb_was = !(old & kStrobe), stb_is = !(v & kStrobe);
  if (!init_was && init_is) {
    out_.cmd = data_reg_;
    ++cmd_loads_;
  }
  if (!af_was && af_is) out_.addr = static_cast<uint16_t>((data_reg_ << 8) | (out_.addr & 0x00FF));
  if (af_was && !af_is) out_.addr = static_cast<uint16_t>((out_.addr & 0xFF00) | data_reg_);
  if (stb_was && !stb_is) out_.data = data_reg_;
  out_.data_drive = !stb_is;
  if (!(out_ == before)) {
    tell_chip();
    check_contention();
  }
}

uint8_t Board::read_status() {
  now_ns_ += access_ns_;
  ++accesses_;
  Inputs in;
  if (chip_ != nullptr) {
    in = chip_->sense(now_ns_);
    chip_->status_read(now_ns_);
  }
  note_contention(in);
  if (in.unsettled != nullptr && select_ns_ > in.unsettled_since)
    violations_.record(in.unsettled, accesses_, in.unsettled_lines);
  return status_of(in);
}

// The data latch and the chip both driving the data lines: recorded once for each time
// it starts (the chip may start driving between accesses, so each access looks).
void Board::check_contention() {
  if (chip_ != nullptr && out_.data_drive) note_contention(chip_->sense(now_ns_));
  else contention_ = false;
}

void Board::note_contention(const Inputs& in) {
  const bool both = out_.data_drive && in.data_port && in.bus_en != 0;
  if (both && !contention_)
    violations_.record("bus contention: the data latch drives DATA while the chip drives it", accesses_,
                       kDataDriveLine | sim::data_lines(0xFF));
  contention_ = both;
}

uint8_t Board::peek_status() const {
  Inputs in;
  if (chip_ != nullptr) in = chip_->sense(now_ns_);
  return status_of(in);
}

uint8_t Board::status_of(const Inputs& in) const {
  if (faulty_) return faulty_status(in);
  const uint8_t latch = out_.data_drive ? out_.data : 0xFF;
  // Where both drive a line its level is undefined; the read-back takes the AND of the
  // two drivers (a low driver wins), never the chip's value alone.
  const uint8_t chip = static_cast<uint8_t>(out_.data_drive ? in.bus & latch : in.bus);
  const uint8_t bus = static_cast<uint8_t>((chip & in.bus_en) | (latch & ~in.bus_en));
  const uint8_t nibble = (ctl_reg_ & kSelectIn) ? (bus & 0x0F) : (bus >> 4);
  // BUSY is bit 3 of the nibble; the port inverts it into status bit 7.
  uint8_t status = static_cast<uint8_t>((nibble << 4) ^ 0x80);
  if (in.ready) status |= 0x08;
  return static_cast<uint8_t>(status | 0x07);
}

uint8_t Board::faulty_status(const Inputs& in) const {
  // The input pins in status-register order: BUSY, ACK, PAPER END, SELECT, ERROR.
  uint8_t pins = dead_pins_;
  if (!dead_) {
    const uint8_t latch = out_.data_drive ? out_.data : 0xFF;
    const uint8_t chip = static_cast<uint8_t>(out_.data_drive ? in.bus & latch : in.bus);
    uint8_t bus = static_cast<uint8_t>((chip & in.bus_en) | (latch & ~in.bus_en));
    bus = static_cast<uint8_t>(bus_faults(bus) | open_readback_);
    const uint8_t nibble = (ctl_reg_ & kSelectIn) ? (bus & 0x0F) : (bus >> 4);
    pins = static_cast<uint8_t>((nibble << 4) | (in.ready ? 0x08 : 0x00));
  }
  for (size_t i = 0; i < n_swaps_; ++i) {
    const uint8_t a = static_cast<uint8_t>(1u << swaps_[i][0]), b = static_cast<uint8_t>(1u << swaps_[i][1]);
    if (((pins & a) != 0) != ((pins & b) != 0)) pins ^= static_cast<uint8_t>(a | b);
  }
  // ERROR shorted to SELECT IN: the port's SELECT IN driver pulls it low in the half
  // that SELECT IN low selects (the port inverts control bit 3 onto the pin).
  if (error_select_ && (ctl_reg_ & kSelectIn)) pins = static_cast<uint8_t>(pins & ~0x08);
  return static_cast<uint8_t>((pins ^ 0x80) | 0x07);
}

}  // namespace sim
