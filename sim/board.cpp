#include "sim/board.h"

namespace sim {

namespace {
constexpr uint64_t kAccessNs = 1000;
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
  if (chip_ != nullptr) chip_->drive(out_, now_ns_);
}

void Board::write_data(uint8_t v) {
  now_ns_ += kAccessNs;
  ++accesses_;
  data_reg_ = v;
}

void Board::write_control(uint8_t v) {
  now_ns_ += kAccessNs;
  ++accesses_;
  const uint8_t old = ctl_reg_;
  ctl_reg_ = v;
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
  now_ns_ += kAccessNs;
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

}  // namespace sim
