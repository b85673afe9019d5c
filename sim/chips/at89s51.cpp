// SPDX-License-Identifier: GPL-2.0-or-later
// AT89S51 and AT89S52 as sold: the serial programming interface with four-byte
// instructions, through the AT89S8252's socket wiring (RST, P1.5 MOSI, P1.6 MISO, P1.7
// SCK; 2487D Figure 18-2, 1919C Figure 23-2), from the socket's 12 MHz crystal.
//
// Sources: AT89S51 datasheet 2487D-MICRO-6/08, sections 14 (Table 14-1, lock bits),
// 15 (serial chip erase, p. 15), 16 (serial mode and algorithm, pp. 15-16), 20 (Serial
// Programming Instruction Set, p. 20) and Table 21-1 (p. 21); AT89S52 datasheet
// 1919C-MICRO-3/05, sections 17 (Table 17-1), 18 (p. 21), 19-20 (pp. 22), Table 24-1
// (p. 27) and Table 25-1 (p. 28). The two chips differ in size (4K, 8K), in address bit
// A12 and in their signature (1E 51 06, 1E 52 06).
//
// With RST high and no 12 V the chip shifts MOSI in on SCK rising edges, MSB first, in
// frames of four bytes counted from the RST rising edge. Programming Enable answers 0x69
// in the fourth byte, reads answer in the fourth byte; MISO moves on SCK falling edges
// (tSLIV) and is released after the answer's last bit. The parallel (12 V) modes are not
// modelled: the adapter has no line for their P3.3 (2487D Table 17-1).
#include <algorithm>
#include <array>
#include <string_view>

#include "sim/chips/models.h"
#include "sim/chips/wiring.h"

namespace sim::chips {

namespace {

using wiring::Signal;
constexpr uint32_t kSupplyOff = wiring::bits(wiring::kAt89s8252, Signal::supply_off);
constexpr uint32_t kVpp = wiring::bits(wiring::kAt89s8252, Signal::vpp12);
constexpr uint32_t kRst = wiring::bits(wiring::kAt89s8252, Signal::reset);
constexpr uint32_t kMosi = wiring::bits(wiring::kAt89s8252, Signal::mosi);
constexpr uint32_t kSck = wiring::bits(wiring::kAt89s8252, Signal::sck);
constexpr uint8_t kMiso = wiring::bus_lines(wiring::kAt89s8252, Signal::miso);

// Table 21-1 (2487D p. 21) and Table 25-1 (1919C p. 28), VCC 4.0-5.5 V. tCLCL of the
// socket's 12 MHz crystal is 83 ns.
constexpr uint64_t kTclcl = 83;
constexpr uint64_t kSckPhase = 8 * kTclcl;             // tSHSL, tSLSH: 8 tCLCL min
constexpr uint64_t kMosiSetup = kTclcl;                // tOVSH: tCLCL min
constexpr uint64_t kMosiHold = 2 * kTclcl;             // tSHOX: 2 tCLCL min
constexpr uint64_t kErase = 500 * kMs;                 // tERASE: 500 ms max
constexpr uint64_t kByteWrite = 64 * kTclcl + 400 * kUs;  // tSWC: 64 tCLCL + 400 us max
// "After Reset signal is high, SCK should be low for at least 64 system clocks before it
// goes high to clock in the enable data bytes" (2487D p. 20, 1919C p. 27).
constexpr uint64_t kRstToSck = 64 * kTclcl;
// Power-up: a clock on XTAL1 "and wait for at least 10 milliseconds" (2487D p. 15, 1919C
// p. 22); the socket's crystal is given the same time to start.
constexpr uint64_t kOscStart = 10 * kMs;

// The lock bits as the socket keeps them (chipdb.h: bit 7 LB1, bit 6 LB2, bit 5 LB3,
// 0 = programmed).
constexpr std::array<uint8_t, 3> kLb{kMcsLb1, kMcsLb2, kMcsLb3};

struct S51Part {
  std::string_view name;
  uint8_t high_mask;  // the address bits byte 2 carries: A11-A8, or A12-A8 on the AT89S52
};

constexpr std::array<S51Part, 2> kParts{{{"at89s51", 0x0F}, {"at89s52-1919", 0x1F}}};

class At89s51 final : public Chip {
 public:
  At89s51(ChipState& state, const Faults& faults, const S51Part& part) : st_(state), faults_(faults), part_(part) {}

  void drive(const Outputs& out, uint64_t t) override;
  Inputs sense(uint64_t t) override;
  void tick(uint64_t t) override { settle(t); }

 private:
  enum class Mode : uint8_t { off, running, serial };
  enum class Effect : uint8_t { none, erase, lock, code };

  void start_serial(uint32_t now, uint64_t t);
  void serial(uint32_t now, uint64_t t);
  void clock_in(bool bit, uint64_t t);
  void decode(uint64_t t);
  void execute(uint64_t t);
  uint32_t address() const { return uint32_t{static_cast<uint8_t>(frame_[1] & part_.high_mask)} << 8 | frame_[2]; }
  bool busy(uint64_t t) const { return effect_ != Effect::none && t < busy_until_; }
  int level() const { return lock_level(Family::at89s51, st_.lockbits); }
  void settle(uint64_t t);
  void cut(uint64_t t, const char* rule);
  void start_cycle(uint64_t t, uint64_t own, Effect e, uint32_t address, uint8_t value) {
    effect_ = e;
    busy_until_ = t + write_time(faults_, own);
    written_address_ = address;
    written_value_ = value;
  }

  ChipState& st_;
  const Faults faults_;
  const S51Part& part_;

  Mode mode_ = Mode::off;
  uint64_t powered_at_ = 0;
  uint32_t prev_ = 0;

  bool sck_ = false, mosi_at_rise_ = false, rise_ok_ = false;
  uint64_t sck_since_ = 0, rise_at_ = 0, rst_at_ = 0, mosi_since_ = 0;
  uint8_t shift_ = 0, bitpos_ = 0, bytepos_ = 0;
  std::array<uint8_t, 4> frame_{};
  bool enabled_ = false;
  uint8_t out_ = 0xFF, out_bits_ = 0;
  bool miso_ = true, miso_driven_ = false;

  Effect effect_ = Effect::none;
  uint64_t busy_until_ = 0;
  uint32_t written_address_ = 0;
  uint8_t written_value_ = 0xFF;
};

void At89s51::drive(const Outputs& out, uint64_t t) {
  const uint32_t now = wiring::packed(out);
  settle(t);
  if ((now ^ prev_) & kMosi) mosi_since_ = t;
  if (now & kSupplyOff) {
    cut(t, "supply off during a write or erase cycle");
    mode_ = Mode::off;
    prev_ = now;
    return;
  }
  if (mode_ == Mode::off) {
    powered_at_ = t;
    mode_ = Mode::running;
    if (now & kVpp) violation("power-up: 12 V on EA/VPP before VCC", kVpp);
  }
  if ((now & kVpp) && !(prev_ & kVpp)) violation("EA/VPP at 12 V: the parallel modes are not used on this socket", kVpp);
  const Mode want = (now & kRst) ? Mode::serial : Mode::running;
  if (want != mode_) {
    if (mode_ == Mode::serial) cut(t, "RST left programming mode during a write or erase cycle");
    mode_ = want;
    if (want == Mode::serial) start_serial(now, t);
  } else if (mode_ == Mode::serial) {
    serial(now, t);
  }
  prev_ = now;
}

void At89s51::start_serial(uint32_t now, uint64_t t) {
  sck_ = now & kSck;
  sck_since_ = t;
  rst_at_ = t;
  rise_ok_ = false;
  shift_ = bitpos_ = bytepos_ = 0;
  enabled_ = false;
  out_bits_ = 0;
  miso_driven_ = false;
}

void At89s51::serial(uint32_t now, uint64_t t) {
  const bool sck = now & kSck;
  const bool mosi_moved = (now ^ prev_) & kMosi;
  if (sck == sck_) {
    if (sck && mosi_moved && t - rise_at_ < kMosiHold)
      violation("tSHOX: MOSI changed too soon after SCK rising", kMosi | kSck);
    return;
  }
  const uint64_t phase = t - sck_since_;
  sck_ = sck;
  sck_since_ = t;
  if (sck) {
    rise_at_ = t;
    rise_ok_ = true;
    if (phase < kSckPhase) {
      violation("tSLSH: SCK low for less than 8 tCLCL", kSck);
      rise_ok_ = false;
    }
    if (t < powered_at_ + kOscStart) {
      violation("power-up: SCK pulse before the clock has run 10 ms", kSck);
      rise_ok_ = false;
    } else if (t - rst_at_ < kRstToSck) {
      violation("SCK rose within 64 clocks of RST rising", kSck | kRst);
      rise_ok_ = false;
    }
    mosi_at_rise_ = now & kMosi;
    if (mosi_moved || t - mosi_since_ < kMosiSetup) {
      violation("tOVSH: MOSI changed with SCK rising", kMosi | kSck);
      mosi_at_rise_ = prev_ & kMosi;
    }
    return;
  }
  if (phase < kSckPhase) {
    violation("tSHSL: SCK high for less than 8 tCLCL", kSck);
    return;
  }
  if (rise_ok_) clock_in(mosi_at_rise_, t);
}

void At89s51::clock_in(bool bit, uint64_t t) {
  shift_ = static_cast<uint8_t>(shift_ << 1 | (bit ? 1 : 0));
  if (++bitpos_ == 8) {
    bitpos_ = 0;
    frame_[bytepos_++] = shift_;
    if (bytepos_ == 3) decode(t);
    if (bytepos_ == 4) {
      bytepos_ = 0;
      execute(t);
    }
  }
  // The answer's bits move on the falling edges, the first with the third byte's last.
  miso_driven_ = out_bits_ > 0;
  if (miso_driven_) {
    miso_ = out_ & 0x80;
    out_ = static_cast<uint8_t>(out_ << 1);
    --out_bits_;
  }
}

// After three bytes: the answer the fourth byte shifts out, if the instruction has one.
void At89s51::decode(uint64_t t) {
  settle(t);
  const uint8_t op = frame_[0];
  bool answers = true;
  if (op == 0xAC && frame_[1] == 0x53) {
    out_ = 0x69;  // Programming Enable, "0110 1001 (Output on MISO)"
  } else if (!enabled_) {
    answers = false;
  } else if (op == 0x20) {  // Read Program Memory (Byte Mode)
    const uint32_t a = address();
    if (busy(t) && effect_ == Effect::erase) {
      out_ = 0x00;  // "During chip erase, a serial read from any address location will return 00H"
    } else if (busy(t)) {
      // Data polling: the last byte written reads with its MSB complemented.
      answers = effect_ == Effect::code && a == written_address_;
      out_ = static_cast<uint8_t>(written_value_ ^ 0x80);
    } else {
      answers = level() < 3 && a < st_.flash.size();  // mode 3: "verify is also disabled"
      if (answers) out_ = st_.flash[a];
    }
  } else if (op == 0x24 && !busy(t)) {  // Read Lock Bits: bits 4-2 = LB3-LB1, programmed = 1
    const uint8_t programmed = static_cast<uint8_t>(~st_.lockbits);
    out_ = static_cast<uint8_t>(((programmed & kLb[2]) ? 0x10 : 0) | ((programmed & kLb[1]) ? 0x08 : 0) |
                                ((programmed & kLb[0]) ? 0x04 : 0));
  } else if (op == 0x28 && !busy(t)) {  // Read Signature Bytes at 000H, 100H, 200H
    const uint8_t n = frame_[1] & part_.high_mask;
    answers = n < 3 && (frame_[2] & 0x81) == 0;  // byte 3 "A7 xxx xxx0" (2487D p. 20, 1919C Table 24-1)
    if (answers) out_ = st_.signature[n];
  } else {
    answers = false;
  }
  if (answers) out_bits_ = 8;
}

void At89s51::execute(uint64_t t) {
  const uint8_t op = frame_[0];
  const bool read = op == 0x20 || op == 0x24 || op == 0x28;
  if (op == 0x30 || op == 0x50) violation("page mode instruction: this socket's model knows the byte mode only");
  if (op == 0xAC && frame_[1] == 0x53) {
    if (busy(t)) cut(t, "tSWC/tERASE: Programming Enable before the write or erase cycle ended");
    enabled_ = true;
    return;
  }
  if (!enabled_ || read) return;  // reads answered, or data polling
  const bool erase = op == 0xAC && (frame_[1] & 0xE0) == 0x80;
  const bool lock = op == 0xAC && (frame_[1] & 0xFC) == 0xE0;
  const bool write = op == 0x40;
  if (!erase && !lock && !write) return;  // no instruction of the set
  if (busy(t)) {
    // A new instruction while a self-timed cycle runs is lost, and so is the cycle.
    cut(t, "tSWC/tERASE: instruction before the write or erase cycle ended");
    return;
  }
  if (erase) {
    start_cycle(t, kErase, Effect::erase, 0, 0xFF);
  } else if (lock) {
    // Mode 1 (B1 = B2 = 0) programs nothing; modes 2-4 program LB1-LB3, each only after
    // the one before: "Each of the lock bit modes need to be activated sequentially".
    const int mode = 1 + (frame_[1] & 0x03);
    if (mode == 1) return;
    const uint8_t programmed = static_cast<uint8_t>(~st_.lockbits);
    for (int m = 2; m < mode; ++m) {
      if (!(programmed & kLb[static_cast<size_t>(m - 2)])) {
        violation("Write Lock Bits: a lock bit mode before the ones below it");
        return;
      }
    }
    // The datasheets give no time of their own for a lock bit write: the serial write
    // cycle, tSWC.
    start_cycle(t, kByteWrite, Effect::lock, 0, static_cast<uint8_t>(~kLb[static_cast<size_t>(mode - 2)]));
  } else {
    const uint32_t a = address();
    if (level() >= 2 || a >= st_.flash.size()) return;  // mode 2: "further programming ... disabled"
    start_cycle(t, kByteWrite, Effect::code, a, frame_[3]);
  }
}

void At89s51::settle(uint64_t t) {
  if (effect_ == Effect::none || t < busy_until_) return;
  switch (effect_) {
    case Effect::erase:
      // "The Chip Erase operation turns the content of every memory location in the Code
      // array into FFH"; it also clears the lock bits, or a locked chip could not be used
      // again (the datasheets name no other way).
      std::fill(st_.flash.begin(), st_.flash.end(), 0xFF);
      st_.lockbits = 0xFF;
      break;
    case Effect::lock:
      st_.lockbits &= written_value_;
      break;
    case Effect::code:
      // No auto-erase: "Before a reprogramming sequence can occur, a Chip Erase operation
      // is required"; programming only clears bits.
      if (!is_weak(faults_, written_address_)) st_.flash[written_address_] &= written_value_;
      break;
    case Effect::none:
      break;
  }
  effect_ = Effect::none;
}

void At89s51::cut(uint64_t t, const char* rule) {
  if (!busy(t)) return;
  // A byte cut short is partly programmed: the bits that have gone to 0 so far, here
  // the high half of those to be cleared.
  if (effect_ == Effect::code)
    st_.flash[written_address_] &= static_cast<uint8_t>(written_value_ | 0x0F);
  violation(rule);
  effect_ = Effect::none;
  busy_until_ = t;
}

Inputs At89s51::sense(uint64_t t) {
  settle(t);
  Inputs in;
  if (mode_ == Mode::serial && miso_driven_) {
    in.bus = miso_ ? kMiso : 0;
    in.bus_en = kMiso;
  }
  if (faults_.miso_high && mode_ == Mode::serial) in.bus = static_cast<uint8_t>(in.bus | kMiso);
  if (faults_.never_ready) in.ready = false;
  return in;
}

}  // namespace

std::unique_ptr<Chip> make_at89s51(ChipState& state, const Faults& faults, const ChipType& type) {
  for (const S51Part& p : kParts)
    if (p.name == type.name) return std::make_unique<At89s51>(state, faults, p);
  return nullptr;
}

}  // namespace sim::chips
