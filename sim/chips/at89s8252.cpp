// SPDX-License-Identifier: GPL-2.0-or-later
// AT89S8252, and the chip table's at89s52 and at89s53 rows as chips that answer the
// AT89S8252's three-byte serial protocol with their own sizes (a real AT89S52 speaks a
// different, four-byte instruction set).
//
// Serial: with RST high (and no 12 V) the chip counts three-byte instructions from the RST
// rising edge, SCK rising edges shifting MOSI in, MSB first. Programming Enable must come
// first; after one it accepts, MISO is driven low until the next instruction. Reads answer
// during the third byte. Writes auto-erase their byte and are self-timed; until a write
// completes, a read of that byte returns it with bit 7 complemented (data polling).
//
// Parallel: the 12 V programming voltage holds RST high and selects the parallel modes
// (the AT89C51 interface; code and data memory in one address space, data above code).
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "sim/chips/mcs51.h"
#include "sim/chips/models.h"
#include "sim/chips/wiring.h"

namespace sim::chips {

namespace {

using wiring::Signal;
constexpr uint32_t kSupplyOff = wiring::bits(wiring::kAt89s8252, Signal::supply_off);
constexpr uint32_t kVpp = wiring::bits(wiring::kAt89s8252, Signal::vpp12);
constexpr uint32_t kRst = wiring::bits(wiring::kAt89s8252, Signal::reset);
constexpr uint32_t kProg = wiring::bits(wiring::kAt89s8252, Signal::prog);
constexpr uint32_t kAddress = wiring::bits(wiring::kAt89s8252, Signal::address);
constexpr uint32_t kMosi = wiring::bits(wiring::kAt89s8252, Signal::mosi);
constexpr uint32_t kSck = wiring::bits(wiring::kAt89s8252, Signal::sck);
constexpr std::array<uint32_t, 4> kMode = {
    wiring::bits(wiring::kAt89s8252, Signal::mode_a), wiring::bits(wiring::kAt89s8252, Signal::mode_b),
    wiring::bits(wiring::kAt89s8252, Signal::mode_c), wiring::bits(wiring::kAt89s8252, Signal::mode_d)};
constexpr uint8_t kData = wiring::bus_lines(wiring::kAt89s8252, Signal::data);
constexpr uint8_t kMiso = wiring::bus_lines(wiring::kAt89s8252, Signal::miso);

// Parallel modes, pins P2.6 (bit 0), P2.7, P3.6, P3.7 (bit 3); 1 = high. 0401G, "Flash
// and EEPROM Parallel Programming Modes", p. 27.
constexpr std::array<ModeRow, 8> kParallelModes{{
    {0xE, Action::none, Action::write_code},      // L H H H: code or data byte
    {0xC, Action::read_code, Action::none},       // L L H H
    {0x1, Action::none, Action::erase},           // H L L L, PROG 10 ms
    {0x0, Action::read_signature, Action::none},  // L L L L, bytes at 030H-031H
    {0x5, Action::none, Action::write_locks},     // H L H L: P0.7-P0.5 = LB1-LB3
    {0x3, Action::read_locks, Action::none},      // H H L L: P0.2-P0.0 = LB1-LB3
    {0xA, Action::none, Action::write_fuse},      // L H L H: P0.0 = serial programming fuse
    {0xB, Action::read_fuse, Action::none},       // H H L H: P0.0
}};
constexpr ModeTable kParallelTable = mode_table(kParallelModes);

// Serial instructions: bytes 1 and 2 must match `bits` wherever `mask` is set.
enum class Op : uint8_t { none, enable, erase, write_lock, read_code, write_code, read_data, write_data };

struct Encoding {
  Op op;
  std::array<uint8_t, 2> mask;
  std::array<uint8_t, 2> bits;
};

using EncodingSet = std::array<Encoding, 7>;

// AT89S8252: aaaa a001 / aaaa a010 code (A12-A8 in bits 7-3), 00aa a101 / 00aa a110 data.
constexpr EncodingSet kS8252Set{{
    {Op::enable, {0xFF, 0xFF}, {0xAC, 0x53}},
    {Op::erase, {0xFF, 0x07}, {0xAC, 0x04}},
    {Op::write_lock, {0xFF, 0x07}, {0xAC, 0x07}},
    {Op::read_code, {0x07, 0x00}, {0x01, 0x00}},
    {Op::write_code, {0x07, 0x00}, {0x02, 0x00}},
    {Op::read_data, {0xC7, 0x00}, {0x05, 0x00}},
    {Op::write_data, {0xC7, 0x00}, {0x06, 0x00}},
}};

// The at89s52 row: the AT89S8252's code instructions, no data memory.
constexpr EncodingSet kS52Set{{
    {Op::enable, {0xFF, 0xFF}, {0xAC, 0x53}},
    {Op::erase, {0xFF, 0x07}, {0xAC, 0x04}},
    {Op::write_lock, {0xFF, 0x07}, {0xAC, 0x07}},
    {Op::read_code, {0x07, 0x00}, {0x01, 0x00}},
    {Op::write_code, {0x07, 0x00}, {0x02, 0x00}},
}};

// AT89S53: A12-A8 in bits 7-3 and A13 in bit 2 of the first byte.
constexpr EncodingSet kS53Set{{
    {Op::enable, {0xFF, 0xFF}, {0xAC, 0x53}},
    {Op::erase, {0xFF, 0x07}, {0xAC, 0x04}},
    {Op::write_lock, {0xFF, 0x07}, {0xAC, 0x07}},
    {Op::read_code, {0x03, 0x00}, {0x01, 0x00}},
    {Op::write_code, {0x03, 0x00}, {0x02, 0x00}},
}};

struct S8252Part {
  std::string_view name;
  const EncodingSet* encodings;
  bool a13_in_bit2;        // the first byte carries A13 in bit 2
  uint64_t t_write;        // serial byte write (auto-erase and program), lock bits
  uint64_t t_erase;        // serial chip erase
  uint64_t sck_min;        // each SCK phase, high and low
  uint64_t osc_start;      // power-up to the first programming activity
  Mcs51Timing parallel;
};

// AT89S8252 datasheet (0401G-MICRO-3/06), "Flash Programming and Verification
// Characteristics - Parallel Mode" (p. 29; TA = 0-70 C, VCC = 5 V +-10%): tWC 2.0 ms
// max, the byte or lock-bit write, which lasts its maximum here (the parallel mode has
// no typical figure); tGLGH 1 us min, 110 us max, for a byte or lock-bit write; tSHGL
// and tGHSL 10 us (tGHSL is not in the table, 0401E neither: the AT89C51's figure);
// tAVGL, tDVGL, tGHAX, tGHDX 48 tCLCL, the mode pins as the address; tAVQV and tELQV
// (ENABLE, P2.7, low to valid data) 48 tCLCL; chip erase and the Serial Programming
// Fuse "require a 10 ms PROG pulse" (Flash and EEPROM Parallel Programming Modes, p.
// 27, note 2). 48 periods of the socket's 12 MHz crystal are 4 us.
constexpr uint64_t k48Tclcl = 48 * kUs / 12;
constexpr Mcs51Timing kAt89s8252Parallel{.write = 2 * kMs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                         .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                         .setup = k48Tclcl, .hold = k48Tclcl,
                                         .vpp_hold = 10 * kUs, .address_valid = k48Tclcl, .mode_valid = k48Tclcl,
                                         .enable_vpp = k48Tclcl};
constexpr Mcs51Lines kParallelLines{
    kProg, kMode[0] | kMode[1] | kMode[2] | kMode[3], kAddress, wiring::bits(wiring::kAt89s8252, Signal::vpp12)};
constexpr uint64_t kTclcl = 83;     // one period of the 12 MHz crystal
// tSHSL and tSLSH, SCK high and low, 24 tCLCL min (0401G Table 11, p. 30): 24 periods of
// 12 MHz.
constexpr uint64_t kSckMin = 2000;
// Serial, from the same datasheet's serial programming algorithm: a byte write
// "typically takes less than 2.5 ms at 5V", 10 ms from power-up to programming; each SCK
// phase 24 tCLCL (Table 11, stricter than the algorithm's SCK below 1/40 of the
// crystal); the serial chip erase is given 16 ms. The at89s52 and at89s53 rows are chips
// that answer the AT89S8252's protocol, and take its figures.
constexpr std::array<S8252Part, 3> kParts{{
    {"at89s8252", &kS8252Set, false, 2500 * kUs, 16 * kMs, kSckMin, 10 * kMs, kAt89s8252Parallel},
    {"at89s52", &kS52Set, false, 2500 * kUs, 16 * kMs, kSckMin, 10 * kMs, kAt89s8252Parallel},
    {"at89s53", &kS53Set, true, 2500 * kUs, 16 * kMs, kSckMin, 10 * kMs, kAt89s8252Parallel},
}};

class At89s8252 final : public Chip {
 public:
  At89s8252(ChipState& state, const Faults& faults, const S8252Part& part)
      : st_(state), faults_(faults), part_(part),
        engine_(*this, state, faults_, kParallelTable, part.parallel, kParallelLines, Family::at89s8252, 0x30) {}

  void drive(const Outputs& out, uint64_t t) override;
  Inputs sense(uint64_t t) override;
  void status_read(uint64_t t) override {
    if (mode_ == Mode::parallel) engine_.status_read(t);
  }
  void tick(uint64_t t) override { settle(t); }

 private:
  enum class Mode : uint8_t { off, running, serial, parallel };

  void drive_pins(uint32_t now, const Outputs& out, uint64_t t);
  Mcs51Pins parallel_pins(uint32_t now, const Outputs& out) const;
  void start_serial(uint32_t now, uint64_t t);
  void serial(uint32_t now, uint64_t t);
  void clock_in(bool bit, uint64_t t);
  void byte_in(uint8_t b, uint64_t t);
  const Encoding* decode() const;
  uint32_t code_address() const {
    uint32_t a = uint32_t{static_cast<uint8_t>(frame_[0] >> 3)} << 8 | frame_[1];
    if (part_.a13_in_bit2 && (frame_[0] & 0x04)) a |= 0x2000;
    return a;
  }
  uint32_t data_address() const { return uint32_t{static_cast<uint8_t>((frame_[0] >> 3) & 7)} << 8 | frame_[1]; }
  // Serial cycles take effect at their end. One cut short leaves its byte erased (the
  // write's auto-erase has run, its programming has not), and an erase or lock write
  // leaves the chip as it was; while an erase runs the old contents stay readable.
  enum class Effect : uint8_t { none, erase, lock, code, data };
  bool busy(uint64_t t) const { return t < busy_until_; }
  void settle(uint64_t t);
  void cut(uint64_t t, const char* rule);
  void start_cycle(uint64_t t, uint64_t own, Effect effect, bool data, uint32_t address, uint8_t value) {
    effect_ = effect;
    busy_until_ = t + write_time(faults_, own);
    written_data_space_ = data;
    written_address_ = address;
    written_value_ = value;
  }

  ChipState& st_;
  const Faults faults_;
  const S8252Part& part_;
  Mcs51Parallel engine_;

  Mode mode_ = Mode::off;
  uint64_t powered_at_ = 0, enable_at_ = 0;
  uint32_t prev_ = 0;  // the latch outputs of the last drive()

  // Serial.
  bool sck_ = false, mosi_at_rise_ = false, low_ok_ = false;
  uint64_t sck_since_ = 0, rise_at_ = 0, listen_from_ = 0;
  uint8_t shift_ = 0, bitpos_ = 0, bytepos_ = 0;
  std::array<uint8_t, 3> frame_{};
  const Encoding* op_ = nullptr;
  bool enabled_ = false;
  uint8_t out_ = 0xFF, out_bits_ = 0;  // the answer being shifted out
  bool miso_ = true, miso_driven_ = false, low_after_enable_ = false;
  uint64_t busy_until_ = 0;
  Effect effect_ = Effect::none;
  bool written_data_space_ = false;
  uint32_t written_address_ = 0;
  uint8_t written_value_ = 0xFF;
};

void At89s8252::drive(const Outputs& out, uint64_t t) {
  const uint32_t now = wiring::packed(out);
  drive_pins(now, out, t);
  prev_ = now;
}

void At89s8252::drive_pins(uint32_t now, const Outputs& out, uint64_t t) {
  settle(t);
  if (now & kSupplyOff) {
    // "Power-off sequence: Set XTAL1 to "L". Set RST and EA pins to "L". Turn VCC power
    // off." (0401G p. 23, Parallel Programming Algorithm): 12 V off EA/VPP before VCC.
    if (mode_ != Mode::off && (prev_ & kVpp))
      violation("power-down: VCC off while 12 V was on EA/VPP", kParallelLines.vpp);
    if (mode_ == Mode::parallel) engine_.power_off(t);
    cut(t, "supply off during a write or erase cycle");
    mode_ = Mode::off;
    return;
  }
  if (mode_ == Mode::off) {
    powered_at_ = t;
    busy_until_ = 0;
    mode_ = Mode::running;
    engine_.clock_from(t, t + part_.osc_start);
    if (now & kVpp) violation("power-up: 12 V on EA/VPP before VCC", kParallelLines.vpp);
  }
  if ((now & kMode[1]) && !(prev_ & kMode[1])) enable_at_ = t;  // ENABLE, P2.7
  const bool vpp12 = now & kVpp;
  const Mode want = vpp12 ? Mode::parallel : (now & kRst) ? Mode::serial : Mode::running;
  if (want != mode_) {
    if (mode_ == Mode::serial) cut(t, "RST left programming mode during a write or erase cycle");
    if (mode_ == Mode::parallel) {
      // 12 V goes: the engine sees VPP fall (a PROG pulse or its hold cut short), and a
      // write cycle still running is lost.
      Mcs51Pins pins = parallel_pins(now, out);
      pins.vpp_ok = pins.vpp12 = false;
      engine_.drive(pins, t);
      engine_.cut(t, "VPP left programming mode during a write cycle");
    }
    mode_ = want;
    if (want == Mode::serial) start_serial(now, t);
    if (want == Mode::parallel) {
      const Mcs51Pins pins = parallel_pins(now, out);
      // PROG falling in the load that brings the 12 V: the chip enters programming mode
      // with PROG already low, and that pulse programs nothing.
      if ((prev_ & kProg) && !pins.prog && kParallelTable.pulse[pins.mode & 15] != Action::none)
        violation("tSHGL: VPP rose with PROG falling", kParallelLines.prog | kParallelLines.vpp);
      if ((pins.mode & kEnablePin) && t - enable_at_ < part_.parallel.enable_vpp)
        violation("tEHSH: VPP rose too soon after ENABLE high", kParallelLines.mode | kParallelLines.vpp);
      engine_.reset(pins, t);
    }
    return;
  }
  if (mode_ == Mode::parallel) engine_.drive(parallel_pins(now, out), t);
  else if (mode_ == Mode::serial) serial(now, t);
}

Mcs51Pins At89s8252::parallel_pins(uint32_t now, const Outputs& out) const {
  Mcs51Pins p;
  for (size_t i = 0; i < kMode.size(); ++i)
    if (now & kMode[i]) p.mode = static_cast<uint8_t>(p.mode | 1u << i);
  p.prog = now & kProg;
  p.address = (now & kAddress) >> 8;
  p.data = out.data_drive ? out.data : 0xFF;
  p.vpp_ok = true;  // parallel mode is the 12 V mode; the engine waits for the oscillator
  p.vpp12 = true;
  return p;
}

void At89s8252::start_serial(uint32_t now, uint64_t t) {
  sck_ = now & kSck;
  sck_since_ = t;
  low_ok_ = false;
  listen_from_ = std::max(t, powered_at_ + part_.osc_start);
  shift_ = bitpos_ = bytepos_ = 0;
  op_ = nullptr;
  enabled_ = false;
  out_bits_ = 0;
  miso_driven_ = low_after_enable_ = false;
}

void At89s8252::serial(uint32_t now, uint64_t t) {
  const bool sck = now & kSck;
  const bool mosi_moved = (now ^ prev_) & kMosi;
  if (sck == sck_) {
    // tSHOX: MOSI holds for two crystal periods after SCK rises.
    if (sck && mosi_moved && t - rise_at_ < 2 * kTclcl)
      violation("tSHOX: MOSI changed too soon after SCK rising", cmd_line(0) | cmd_line(5));
    return;
  }
  const uint64_t phase = t - sck_since_;
  sck_ = sck;
  sck_since_ = t;
  // A phase shorter than tSHSL or tSLSH clocks nothing. The first low phase counts from
  // RST rising; SCK pulses before the clock runs are the oscillator's violation.
  const bool short_phase = phase < part_.sck_min && t >= listen_from_;
  if (sck) {
    if (short_phase) violation("tSLSH: SCK low less than 24 tCLCL", cmd_line(5));
    low_ok_ = phase >= part_.sck_min;
    rise_at_ = t;
    // tOVSH: a MOSI that changes with the edge has no setup time; the chip takes its
    // level before.
    mosi_at_rise_ = now & kMosi;
    if (mosi_moved) {
      violation("tOVSH: MOSI changed with SCK rising", cmd_line(0) | cmd_line(5));
      mosi_at_rise_ = prev_ & kMosi;
    }
    if (low_ok_ && t >= listen_from_) low_after_enable_ = false;  // the next instruction starts
    return;
  }
  if (short_phase && rise_at_ >= listen_from_) violation("tSHSL: SCK high less than 24 tCLCL", cmd_line(5));
  if (!low_ok_ || phase < part_.sck_min) return;
  if (rise_at_ >= listen_from_) clock_in(mosi_at_rise_, t);
  else violation("oscillator start: SCK pulse before the clock has run 10 ms", cmd_line(5));
}

void At89s8252::clock_in(bool bit, uint64_t t) {
  shift_ = static_cast<uint8_t>(shift_ << 1 | (bit ? 1 : 0));
  if (++bitpos_ == 8) {
    bitpos_ = 0;
    byte_in(shift_, t);
  }
  // MISO moves on the falling edge; it is released after the answer's last bit.
  miso_driven_ = out_bits_ > 0;
  if (miso_driven_) {
    miso_ = out_ & 0x80;
    out_ = static_cast<uint8_t>(out_ << 1);
    --out_bits_;
  }
}

const Encoding* At89s8252::decode() const {
  for (const Encoding& e : *part_.encodings) {
    if (e.op == Op::none) break;
    if ((frame_[0] & e.mask[0]) == e.bits[0] && (frame_[1] & e.mask[1]) == e.bits[1]) return &e;
  }
  return nullptr;
}

void At89s8252::byte_in(uint8_t b, uint64_t t) {
  frame_[bytepos_++] = b;
  if (bytepos_ == 2) {
    op_ = decode();
    if (op_ != nullptr && !enabled_ && op_->op != Op::enable) op_ = nullptr;
    if (op_ == nullptr) return;
    // A read answers during the third byte.
    const bool code = op_->op == Op::read_code;
    if (!code && op_->op != Op::read_data) return;
    const uint32_t a = code ? code_address() : data_address();
    const std::vector<uint8_t>& mem = code ? st_.flash : st_.eeprom;
    if (busy(t) && effect_ != Effect::erase) {
      if (written_data_space_ == code || written_address_ != a) return;  // array busy
      out_ = static_cast<uint8_t>(written_value_ ^ 0x80);
    } else {  // idle, or an erase that has not cleared the array yet
      if (lock_level(Family::at89s8252, st_.lockbits) >= 3 || a >= mem.size()) return;
      out_ = mem[a];
    }
    out_bits_ = 8;
    return;
  }
  if (bytepos_ < 3) return;
  bytepos_ = 0;
  const Encoding* e = op_;
  op_ = nullptr;
  if (e == nullptr) return;
  if (e->op == Op::enable) {
    if (st_.fuse & kS8252Fuses) return;  // the serial programming fuse is off
    enabled_ = true;
    low_after_enable_ = true;
    return;
  }
  if (e->op == Op::read_code || e->op == Op::read_data) return;  // answered, or data polling
  if (busy(t)) {
    // A new instruction while a self-timed cycle runs is lost, and so is the cycle's byte.
    cut(t, "tSWC: instruction before the write or erase cycle ended");
    return;
  }
  const bool locked = lock_level(Family::at89s8252, st_.lockbits) >= 2;
  switch (e->op) {
    case Op::erase:
      start_cycle(t, part_.t_erase, Effect::erase, false, 0xFFFFFFFF, 0xFF);
      break;
    case Op::write_lock:
      start_cycle(t, part_.t_write, Effect::lock, false, 0xFFFFFFFF,
                  static_cast<uint8_t>(frame_[1] | ~(kMcsLb1 | kMcsLb2 | kMcsLb3)));
      break;
    case Op::write_code: {
      const uint32_t a = code_address();
      if (locked || a >= st_.flash.size()) break;
      start_cycle(t, part_.t_write, Effect::code, false, a, b);
      break;
    }
    case Op::write_data: {
      const uint32_t a = data_address();
      if (locked || a >= st_.eeprom.size()) break;
      start_cycle(t, part_.t_write, Effect::data, true, a, b);
      break;
    }
    default:
      break;
  }
}

void At89s8252::settle(uint64_t t) {
  engine_.settle(t);
  if (effect_ == Effect::none || t < busy_until_) return;
  switch (effect_) {
    case Effect::erase:
      std::fill(st_.flash.begin(), st_.flash.end(), 0xFF);
      std::fill(st_.eeprom.begin(), st_.eeprom.end(), 0xFF);
      st_.lockbits = 0xFF;
      break;
    case Effect::lock:
      st_.lockbits = with_stuck(st_.lockbits, st_.lockbits & written_value_, faults_.stuck_lock);
      break;
    case Effect::code:  // the byte is erased first; a weak byte then fails to program
      st_.flash[written_address_] = is_weak(faults_, written_address_) ? 0xFF : written_value_;
      break;
    case Effect::data:
      st_.eeprom[written_address_] = written_value_;
      break;
    case Effect::none:
      break;
  }
  effect_ = Effect::none;
}

void At89s8252::cut(uint64_t t, const char* rule) {
  if (effect_ == Effect::none || !busy(t)) return;
  if (effect_ == Effect::code) st_.flash[written_address_] = 0xFF;
  if (effect_ == Effect::data) st_.eeprom[written_address_] = 0xFF;
  violation(rule);
  effect_ = Effect::none;
  busy_until_ = t;
}

Inputs At89s8252::sense(uint64_t t) {
  settle(t);
  Inputs in;
  if (mode_ == Mode::parallel) {
    engine_.port(t, kData, in);
    in.ready = engine_.ready(t);
  } else if (mode_ == Mode::serial && (miso_driven_ || low_after_enable_)) {
    in.bus = (miso_driven_ && miso_) ? kMiso : 0;
    in.bus_en = kMiso;
  }
  if (faults_.miso_high && mode_ == Mode::serial) in.bus = static_cast<uint8_t>(in.bus | kMiso);
  if (faults_.never_ready) in.ready = false;
  return in;
}

}  // namespace

std::unique_ptr<Chip> make_at89s8252(ChipState& state, const Faults& faults, const ChipType& type) {
  for (const S8252Part& p : kParts)
    if (p.name == type.name) return std::make_unique<At89s8252>(state, faults, p);
  return nullptr;
}

}  // namespace sim::chips
