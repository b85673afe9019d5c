// SPDX-License-Identifier: GPL-2.0-or-later
// AT89C1051/2051/4051 and AT89C51/52/55: parallel programming only.
//
// AT89C1051/2051/4051: an internal address counter, cleared by the rising edge of RST and
// advanced by each XTAL1 pulse; RST/VPP at 12 V for programming cycles, at 5 V for
// reading; P3.3, P3.4, P3.5, P3.7 select the mode; P3.2 is PROG; P3.1 is RDY/BSY.
//
// AT89C51/52/55: address pins; EA/VPP is the programming voltage; P2.6, P2.7, P3.6, P3.7
// select the mode; ALE/PROG is PROG. A 12 V part (third identification byte 0xFF)
// programs only with 12 V on EA/VPP, a 5 V part (0x05) only with 5 V.
#include <array>
#include <string_view>

#include "sim/chips/mcs51.h"
#include "sim/chips/models.h"
#include "sim/chips/wiring.h"

namespace sim::chips {

namespace {

using wiring::Signal;

// ---- AT89C1051/2051/4051 ----

namespace w20 {
constexpr uint32_t kSupplyOff = wiring::bits(wiring::kAt89c2051, Signal::supply_off);
constexpr uint32_t kVpp = wiring::bits(wiring::kAt89c2051, Signal::vpp12);
constexpr uint32_t kRst = wiring::bits(wiring::kAt89c2051, Signal::reset);
constexpr uint32_t kProg = wiring::bits(wiring::kAt89c2051, Signal::prog);
constexpr uint32_t kXtal1 = wiring::bits(wiring::kAt89c2051, Signal::xtal1);
constexpr std::array<uint32_t, 4> kMode = {
    wiring::bits(wiring::kAt89c2051, Signal::mode_a), wiring::bits(wiring::kAt89c2051, Signal::mode_b),
    wiring::bits(wiring::kAt89c2051, Signal::mode_c), wiring::bits(wiring::kAt89c2051, Signal::mode_d)};
constexpr uint8_t kData = wiring::bus_lines(wiring::kAt89c2051, Signal::data);
}  // namespace w20

// Mode pins P3.3 (bit 0), P3.4, P3.5, P3.7 (bit 3); 1 = high.
constexpr std::array<ModeRow, 6> kAt89c2051Modes{{
    {0xE, Action::none, Action::write_code},       // L H H H, 12 V
    {0xC, Action::read_code, Action::none},        // L L H H, 5 V
    {0xF, Action::none, Action::write_lock1},      // H H H H, 12 V
    {0x3, Action::none, Action::write_lock2},      // H H L L, 12 V
    {0x1, Action::none, Action::erase},            // H L L L, 12 V, PROG 10 ms
    {0x0, Action::read_signature, Action::none},   // L L L L, 5 V
}};
constexpr ModeTable kAt89c2051Table = mode_table(kAt89c2051Modes);

struct At89c2051Part {
  std::string_view name;
  Mcs51Timing timing;
  uint64_t xtal_high_min;  // XTAL1 pulse that advances the counter (tIHIL)
  uint64_t ready_to_xtal;  // RDY/BSY high before the next XTAL1 pulse (tBHIH)
};

// The socket's lines of the engine's pin groups (the packed latch word is the probe's layout).
constexpr Mcs51Lines kAt89c2051Lines{
    wiring::bits(wiring::kAt89c2051, Signal::prog),
    wiring::bits(wiring::kAt89c2051, Signal::mode_a) | wiring::bits(wiring::kAt89c2051, Signal::mode_b) |
        wiring::bits(wiring::kAt89c2051, Signal::mode_c) | wiring::bits(wiring::kAt89c2051, Signal::mode_d),
    wiring::bits(wiring::kAt89c2051, Signal::xtal1) | wiring::bits(wiring::kAt89c2051, Signal::reset),
    wiring::bits(wiring::kAt89c2051, Signal::vpp12)};

// Each part's figures are its own datasheet's: "Flash Programming and Verification
// Characteristics" (TA = 0-70 C, VCC = 5 V +-10%) and, for chip erase, its programming
// modes ("Chip Erase requires a 10-ms PROG pulse"). The three datasheets give the same
// figures:
//   the byte or lock-bit write: "typically 1.2 ms" (the programming algorithm), which
//   the cycle takes here, and tWC 2.0 ms max, which a program that does not watch
//   RDY/BSY has to wait; the cycle starts as PROG rises (P3.1 goes busy tGHBL after
//   P3.2 goes high, the programming waveforms);
//   tGLGH 1 us min, 110 us max, for a byte or lock-bit write;
//   chip erase: P3.2 held low 10 ms;
//   tSHGL and tGHSL 10 us;
//   tDVGL and tGHDX 1.0 us, which the mode pins keep as the data do;
//   tEHSH 1.0 us, ENABLE (P3.4) high before RST/VPP rises to 12 V;
//   tELQV 1.0 us, ENABLE (P3.4) low to valid data; no address pins, so no tAVQV;
//   tIHIL 200 ns, the XTAL1 pulse; tBHIH 1.0 us, RDY/BSY high before XTAL1 rises.
// The programming algorithm's power-up sequence: VCC with RST (and XTAL1) low, then RST
// high, whose rising edge resets the address counter (Flash Programming Modes, note 1:
// "reset to 000H on the rising edge of RST"); 12 V on RST/VPP only after that. Until
// that edge the counter holds no defined address.
// AT89C1051 datasheet, Flash Programming and Verification Characteristics.
constexpr Mcs51Timing kAt89c1051Timing{.write = 1200 * kUs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                       .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                       .setup = 1 * kUs, .hold = 1 * kUs,
                                       .vpp_hold = 10 * kUs, .address_valid = 0, .mode_valid = 1 * kUs,
                                       .enable_vpp = 1 * kUs};
// AT89C2051 datasheet, Flash Programming and Verification Characteristics.
constexpr Mcs51Timing kAt89c2051Timing{.write = 1200 * kUs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                       .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                       .setup = 1 * kUs, .hold = 1 * kUs,
                                       .vpp_hold = 10 * kUs, .address_valid = 0, .mode_valid = 1 * kUs,
                                       .enable_vpp = 1 * kUs};
// AT89C4051 datasheet (1001D-06/01), Flash Programming and Verification Characteristics.
constexpr Mcs51Timing kAt89c4051Timing{.write = 1200 * kUs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                       .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                       .setup = 1 * kUs, .hold = 1 * kUs,
                                       .vpp_hold = 10 * kUs, .address_valid = 0, .mode_valid = 1 * kUs,
                                       .enable_vpp = 1 * kUs};
constexpr std::array<At89c2051Part, 3> kAt89c2051Parts{{
    {"at89c1051", kAt89c1051Timing, 200, 1 * kUs},
    {"at89c2051", kAt89c2051Timing, 200, 1 * kUs},
    {"at89c4051", kAt89c4051Timing, 200, 1 * kUs},
}};

class At89c2051 final : public Chip {
 public:
  At89c2051(ChipState& state, const Faults& faults, const At89c2051Part& part)
      : st_(state), faults_(faults), part_(part),
        engine_(*this, state, faults_, kAt89c2051Table, part.timing, kAt89c2051Lines, Family::at89c2051, 0) {}

  void drive(const Outputs& out, uint64_t t) override {
    const uint32_t now = wiring::packed(out);
    const bool vpp12 = now & w20::kVpp;
    if (now & w20::kSupplyOff) {
      // "Power-off sequence: set XTAL1 to "L", set RST to "L", Turn VCC power off"
      // (0368E p. 6, 0366E p. 6, 1001F p. 8): RST/VPP at 12 V falls before VCC.
      if (powered_ && vpp12_) violation("power-down: VCC off while 12 V was on RST/VPP", kAt89c2051Lines.vpp);
      if (powered_) engine_.power_off(t);
      powered_ = false;
      // The programming voltage belongs to a powered chip only (12 V before VCC at
      // power-up is the same breach).
      if (vpp12 && !vpp_unpowered_) violation("12 V on RST/VPP while VCC is off", kAt89c2051Lines.vpp);
      vpp_unpowered_ = vpp12;
      return;
    }
    vpp_unpowered_ = false;
    const bool rst5 = now & w20::kRst;
    const bool rst = vpp12 || rst5;
    const bool xtal1 = now & w20::kXtal1;
    if (!powered_) {
      powered_ = true;
      // The programming algorithm's power-up: "Apply power between VCC and GND pins. Set
      // RST and XTAL1 to GND" (0368E p. 6).
      if (xtal1) violation("power-up: XTAL1 high as VCC came on, not at GND", w20::kXtal1);
      if (rst5) violation("power-up: RST high as VCC came on, not at GND", w20::kRst);
      // The counter holds some address until the first rising edge of RST.
      counter_ = static_cast<uint32_t>(st_.flash.size() / 2 + 0x5A) % static_cast<uint32_t>(st_.flash.size());
      counter_known_ = rst_rose_ = false;
      rst_ = rst;
      vpp12_ = vpp12;
      xtal1_ = xtal1;
      xtal_rise_ok_ = false;
      if (vpp12) violation("power-up: 12 V on RST/VPP before VCC", kAt89c2051Lines.vpp);
      engine_.reset(decode(now, out, vpp12, rst), t);
      engine_.clock_from(t, t);  // XTAL1 is the programmer's
      return;
    }
    if (vpp12 && !vpp12_ && !rst_rose_)
      violation("power-up: 12 V on RST/VPP before RST rose at 5 V", kAt89c2051Lines.vpp);
    vpp12_ = vpp12;
    if (rst && !rst_) {
      counter_ = 0;  // the rising edge of RST clears the address counter
      counter_known_ = true;
      rst_rose_ = rst_rose_ || !vpp12;
    }
    if (!rst && rst_) engine_.cut(t, "RST left programming mode during a write cycle");
    rst_ = rst;
    if (xtal1 != xtal1_) {
      // A positive XTAL1 pulse advances the counter, but not while a byte is written,
      // nor before RDY/BSY has been high for tBHIH.
      if (xtal1) {
        xtal_rise_at_ = t;
        xtal_rise_ok_ = !engine_.busy(t) && t >= engine_.busy_until() + part_.ready_to_xtal;
        if (rst && !xtal_rise_ok_)
          violation("tBHIH: XTAL1 rose before RDY/BSY had been high 1 us", kAt89c2051Lines.address);
      } else if (rst && xtal_rise_ok_) {
        if (t - xtal_rise_at_ >= part_.xtal_high_min)
          counter_ = (counter_ + 1) % static_cast<uint32_t>(st_.flash.size());
        else
          violation("tIHIL: XTAL1 pulse too short", kAt89c2051Lines.address);
      }
      xtal1_ = xtal1;
    }
    engine_.drive(decode(now, out, vpp12, rst), t);
  }

  Inputs sense(uint64_t t) override {
    engine_.settle(t);
    return engine_.inputs(t, powered_, w20::kData);
  }
  void status_read(uint64_t t) override {
    if (powered_) engine_.status_read(t);
  }
  void tick(uint64_t t) override { engine_.settle(t); }

 private:
  Mcs51Pins decode(uint32_t now, const Outputs& out, bool vpp12, bool rst) const {
    Mcs51Pins p;
    for (size_t i = 0; i < w20::kMode.size(); ++i)
      if (now & w20::kMode[i]) p.mode = static_cast<uint8_t>(p.mode | 1u << i);
    p.prog = now & w20::kProg;
    p.address = counter_;
    p.data = out.data_drive ? out.data : 0xFF;
    p.vpp_ok = vpp12;         // programming cycles with RST/VPP at 12 V
    p.vpp12 = vpp12;
    p.read_ok = rst && !vpp12;  // reading with RST/VPP at 5 V
    p.address_known = counter_known_;
    return p;
  }

  ChipState& st_;
  const Faults faults_;
  const At89c2051Part& part_;
  Mcs51Parallel engine_;
  bool powered_ = false, rst_ = false, vpp12_ = false, xtal1_ = false, vpp_unpowered_ = false;
  bool counter_known_ = false, rst_rose_ = false, xtal_rise_ok_ = false;
  uint32_t counter_ = 0;
  uint64_t xtal_rise_at_ = 0;
};

// ---- AT89C51/52/55 ----

namespace w40 {
constexpr uint32_t kSupplyOff = wiring::bits(wiring::kAt89c51, Signal::supply_off);
constexpr uint32_t kVpp = wiring::bits(wiring::kAt89c51, Signal::vpp12);
constexpr uint32_t kProg = wiring::bits(wiring::kAt89c51, Signal::prog);
constexpr uint32_t kA14 = wiring::bits(wiring::kAt89c51, Signal::a14);
constexpr uint32_t kAddress = wiring::bits(wiring::kAt89c51, Signal::address);
constexpr std::array<uint32_t, 4> kMode = {
    wiring::bits(wiring::kAt89c51, Signal::mode_a), wiring::bits(wiring::kAt89c51, Signal::mode_b),
    wiring::bits(wiring::kAt89c51, Signal::mode_c), wiring::bits(wiring::kAt89c51, Signal::mode_d)};
constexpr uint8_t kData = wiring::bus_lines(wiring::kAt89c51, Signal::data);
}  // namespace w40

// Mode pins P2.6 (bit 0), P2.7, P3.6, P3.7 (bit 3); 1 = high.
constexpr std::array<ModeRow, 7> kAt89c51Modes{{
    {0xE, Action::none, Action::write_code},      // L H H H
    {0xC, Action::read_code, Action::none},       // L L H H
    {0xF, Action::none, Action::write_lock1},     // H H H H
    {0x3, Action::none, Action::write_lock2},     // H H L L
    {0x5, Action::none, Action::write_lock3},     // H L H L
    {0x1, Action::none, Action::erase},           // H L L L, PROG 10 ms
    {0x0, Action::read_signature, Action::none},  // L L L L, bytes at 030H-032H
}};
constexpr ModeTable kAt89c51Table = mode_table(kAt89c51Modes);

struct At89c51Part {
  std::string_view name;
  Mcs51Timing timing;
  bool a14;  // address bit 14 on P3.4
};

constexpr Mcs51Lines kAt89c51Lines{
    wiring::bits(wiring::kAt89c51, Signal::prog),
    wiring::bits(wiring::kAt89c51, Signal::mode_a) | wiring::bits(wiring::kAt89c51, Signal::mode_b) |
        wiring::bits(wiring::kAt89c51, Signal::mode_c) | wiring::bits(wiring::kAt89c51, Signal::mode_d),
    wiring::bits(wiring::kAt89c51, Signal::address) | wiring::bits(wiring::kAt89c51, Signal::a14),
    wiring::bits(wiring::kAt89c51, Signal::vpp12)};

// The datasheets count the address and data times in periods of the crystal (tCLCL):
// 48 periods of the socket's 12 MHz crystal are 4 us.
constexpr uint64_t k48Tclcl = 48 * kUs / 12;

// The crystal oscillator runs 10 ms after VCC before the chip programs or drives P0. The
// AT89C51/52/55 datasheets give no figure (only that reset must last "long enough to
// allow the oscillator to restart and stabilize"); 10 ms is the AT89S8252 datasheet's
// figure for the same socket and oscillator (its serial programming algorithm: a clock
// for at least 10 ms before programming), and the wait that working programmers make
// after power-up. A peer's figure, not the AT89C51's own.
constexpr uint64_t kOscStart = 10 * kMs;

// Each part's figures are its own datasheet's "Flash Programming and Verification
// Characteristics" (TA = 0-70 C, VCC = 5 V +-10%) and, for chip erase, its programming
// modes (ALE/PROG held low 10 ms). The three datasheets give the same figures:
//   the byte or lock-bit write: "typically takes no more than 1.5 ms" (the programming
//   algorithm), which the cycle takes here, and tWC 2.0 ms max, which a program that
//   does not watch RDY/BSY has to wait; the cycle starts as PROG rises ("P3.4 is pulled
//   low after ALE goes high during programming", Ready/Busy);
//   tGLGH 1 us min, 110 us max, for a byte or lock-bit write;
//   tSHGL and tGHSL 10 us;
//   tAVGL, tDVGL, tGHAX, tGHDX 48 tCLCL, and the mode pins as the address;
//   tEHSH 48 tCLCL, ENABLE (P2.7) high before EA/VPP rises to 12 V;
//   tAVQV, address to valid data, and tELQV, ENABLE (P2.7) low to valid data, 48 tCLCL.
// AT89C51 datasheet, Flash Programming and Verification Characteristics.
constexpr Mcs51Timing kAt89c51Timing{.write = 1500 * kUs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                     .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                     .setup = k48Tclcl, .hold = k48Tclcl,
                                     .vpp_hold = 10 * kUs, .address_valid = k48Tclcl, .mode_valid = k48Tclcl,
                                     .enable_vpp = k48Tclcl};
// AT89C52 datasheet, Flash Programming and Verification Characteristics.
constexpr Mcs51Timing kAt89c52Timing{.write = 1500 * kUs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                     .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                     .setup = k48Tclcl, .hold = k48Tclcl,
                                     .vpp_hold = 10 * kUs, .address_valid = k48Tclcl, .mode_valid = k48Tclcl,
                                     .enable_vpp = k48Tclcl};
// AT89C55 datasheet, Flash Programming and Verification Characteristics.
constexpr Mcs51Timing kAt89c55Timing{.write = 1500 * kUs, .write_max = 2 * kMs, .prog_min = 1 * kUs,
                                     .prog_max = 110 * kUs, .erase_min = 10 * kMs, .vpp_setup = 10 * kUs,
                                     .setup = k48Tclcl, .hold = k48Tclcl,
                                     .vpp_hold = 10 * kUs, .address_valid = k48Tclcl, .mode_valid = k48Tclcl,
                                     .enable_vpp = k48Tclcl};
constexpr std::array<At89c51Part, 3> kAt89c51Parts{{
    {"at89c51", kAt89c51Timing, false},
    {"at89c52", kAt89c52Timing, false},
    {"at89c55", kAt89c55Timing, true},
}};

class At89c51 final : public Chip {
 public:
  At89c51(ChipState& state, const Faults& faults, const At89c51Part& part)
      : st_(state), faults_(faults), part_(part),
        engine_(*this, state, faults_, kAt89c51Table, part.timing, kAt89c51Lines, Family::at89c51, 0x30) {}

  void drive(const Outputs& out, uint64_t t) override {
    const uint32_t now = wiring::packed(out);
    if (now & w40::kSupplyOff) {
      // The datasheets give no power-off sequence: the power-up's reverse, 12 V off EA/VPP
      // before VCC, not in the same load.
      if (powered_ && vpp12_ && st_.signature[2] != 0x05)
        violation("power-down: VCC off while 12 V was on EA/VPP", kAt89c51Lines.vpp);
      if (powered_) engine_.power_off(t);
      powered_ = false;
      vpp12_ = false;
      return;
    }
    vpp12_ = now & w40::kVpp;
    const Mcs51Pins pins = decode(now, out);
    if (!powered_) {
      powered_ = true;  // RST is held high: the chip is in programming mode at once
      if ((now & w40::kVpp) && st_.signature[2] != 0x05)
        violation("power-up: 12 V on EA/VPP before VCC", kAt89c51Lines.vpp);
      engine_.reset(pins, t);
      engine_.clock_from(t, t + kOscStart);
      return;
    }
    engine_.drive(pins, t);
  }

  Inputs sense(uint64_t t) override {
    engine_.settle(t);
    return engine_.inputs(t, powered_, w40::kData);
  }
  void status_read(uint64_t t) override {
    if (powered_) engine_.status_read(t);
  }
  void tick(uint64_t t) override { engine_.settle(t); }

 private:
  Mcs51Pins decode(uint32_t now, const Outputs& out) const {
    Mcs51Pins p;
    for (size_t i = 0; i < w40::kMode.size(); ++i)
      if (now & w40::kMode[i]) p.mode = static_cast<uint8_t>(p.mode | 1u << i);
    p.prog = now & w40::kProg;
    uint32_t a = (now & w40::kAddress) >> 8;
    if (part_.a14 && (now & w40::kA14)) a |= 0x4000;
    // Address lines above a power-of-two array are not decoded.
    const uint32_t size = static_cast<uint32_t>(st_.flash.size());
    if (size != 0 && (size & (size - 1)) == 0) a &= size - 1;
    p.address = a;
    p.data = out.data_drive ? out.data : 0xFF;
    const bool twelve_volt_part = st_.signature[2] != 0x05;
    p.vpp_ok = static_cast<bool>(now & w40::kVpp) == twelve_volt_part;
    p.vpp12 = now & w40::kVpp;
    return p;
  }

  ChipState& st_;
  const Faults faults_;
  const At89c51Part& part_;
  Mcs51Parallel engine_;
  bool powered_ = false;
  bool vpp12_ = false;  // 12 V on EA/VPP in the last load
};

}  // namespace

std::unique_ptr<Chip> make_at89c2051(ChipState& state, const Faults& faults, const ChipType& type) {
  for (const At89c2051Part& p : kAt89c2051Parts)
    if (p.name == type.name) return std::make_unique<At89c2051>(state, faults, p);
  return nullptr;
}

std::unique_ptr<Chip> make_at89c51(ChipState& state, const Faults& faults, const ChipType& type) {
  for (const At89c51Part& p : kAt89c51Parts)
    if (p.name == type.name) return std::make_unique<At89c51>(state, faults, p);
  return nullptr;
}

}  // namespace sim::chips
