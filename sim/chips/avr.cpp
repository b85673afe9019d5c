// SPDX-License-Identifier: GPL-2.0-or-later
// AT90S1200/2313/4414/8515 and ATmega103/603: serial (RESET low) and parallel (RESET at
// 12 V) programming, as the chips' datasheets describe them.
//
// Serial: SCK edges shift MOSI in, MSB first; MISO moves on the falling edges. Before
// Programming Enable the chip looks for 0xAC 0x53 at its own byte boundaries, which count
// from the RESET low edge, and answers 0xFF; when it finds them it hands back 0x53 during
// the third byte. A stray or missed SCK edge puts its boundaries out of step, and each
// further SCK pulse moves them by one bit (the datasheets' retry). Once enabled, the chip
// answers each byte with the byte before it, and the fourth byte of a read with the data.
// The AT90S1200 takes Programming Enable only at the start of a four-byte frame counted
// from reset, so after a stray edge the retry's SCK pulses do not bring it back in step
// within the attempts that serve the other chips; a new RESET pulse does.
//
// Parallel: XA1/XA0 and BS1 choose what a positive XTAL1 pulse loads (command, address
// low/high, data); WR starts the loaded command's write; OE makes the chip drive DATA.
#include <algorithm>
#include <array>
#include <string_view>

#include "sim/chips/models.h"
#include "sim/chips/undefined_mode.h"
#include "sim/chips/wiring.h"

namespace sim::chips {

namespace {

using wiring::Signal;
constexpr uint32_t kSupplyOff = wiring::bits(wiring::kAvr, Signal::supply_off);
constexpr uint32_t kVpp = wiring::bits(wiring::kAvr, Signal::vpp12);
constexpr uint32_t kReset = wiring::bits(wiring::kAvr, Signal::reset);
constexpr uint32_t kOe = wiring::bits(wiring::kAvr, Signal::oe);
constexpr uint32_t kWr = wiring::bits(wiring::kAvr, Signal::wr);
constexpr uint32_t kBs1 = wiring::bits(wiring::kAvr, Signal::bs1);
constexpr uint32_t kXa0 = wiring::bits(wiring::kAvr, Signal::xa0);
constexpr uint32_t kXa1 = wiring::bits(wiring::kAvr, Signal::xa1);
constexpr uint32_t kXtal1 = wiring::bits(wiring::kAvr, Signal::xtal1);
constexpr uint32_t kPagel = wiring::bits(wiring::kAvr, Signal::pagel);
constexpr uint32_t kMosi = wiring::bits(wiring::kAvr, Signal::mosi);
constexpr uint32_t kSck = wiring::bits(wiring::kAvr, Signal::sck);
constexpr uint8_t kMiso = wiring::bus_lines(wiring::kAvr, Signal::miso);
constexpr uint8_t kData = wiring::bus_lines(wiring::kAvr, Signal::data);

// Serial instructions. Bytes 1-3 must match `bits` wherever `mask` is set (the
// datasheet's fixed bits); the others are address, data or don't care.
enum class Op : uint8_t {
  none, enable, erase, read_flash, write_flash, load_page, write_page, read_eeprom,
  write_eeprom, read_lock, write_lock, read_fuse, write_fuse, read_signature,
};

struct Encoding {
  Op op;
  std::array<uint8_t, 3> mask;
  std::array<uint8_t, 3> bits;
};

using EncodingSet = std::array<Encoding, 12>;

// AT90S1200: 0010 H000 0000 000a bbbb bbbb; EEPROM 0000 0000 00bb bbbb;
// Write Lock Bits 1010 1100 1111 1 LB2 LB1 1.
constexpr EncodingSet kAt90s1200Set{{
    {Op::enable, {0xFF, 0xFF, 0x00}, {0xAC, 0x53, 0x00}},
    {Op::erase, {0xFF, 0xE0, 0x00}, {0xAC, 0x80, 0x00}},
    {Op::write_lock, {0xFF, 0xF9, 0x00}, {0xAC, 0xF9, 0x00}},
    {Op::read_flash, {0xF7, 0xFE, 0x00}, {0x20, 0x00, 0x00}},
    {Op::write_flash, {0xF7, 0xFE, 0x00}, {0x40, 0x00, 0x00}},
    {Op::read_eeprom, {0xFF, 0xFF, 0xC0}, {0xA0, 0x00, 0x00}},
    {Op::write_eeprom, {0xFF, 0xFF, 0xC0}, {0xC0, 0x00, 0x00}},
    {Op::read_signature, {0xFF, 0x00, 0x00}, {0x30, 0x00, 0x00}},
}};

// AT90S2313/4414/8515: address bits above the array are don't care;
// Write Lock Bits 1010 1100 111x x LB2 LB1 x.
constexpr EncodingSet kAt90sSet{{
    {Op::enable, {0xFF, 0xFF, 0x00}, {0xAC, 0x53, 0x00}},
    {Op::erase, {0xFF, 0xE0, 0x00}, {0xAC, 0x80, 0x00}},
    {Op::write_lock, {0xFF, 0xE0, 0x00}, {0xAC, 0xE0, 0x00}},
    {Op::read_flash, {0xF7, 0x00, 0x00}, {0x20, 0x00, 0x00}},
    {Op::write_flash, {0xF7, 0x00, 0x00}, {0x40, 0x00, 0x00}},
    {Op::read_eeprom, {0xFF, 0x00, 0x00}, {0xA0, 0x00, 0x00}},
    {Op::write_eeprom, {0xFF, 0x00, 0x00}, {0xC0, 0x00, 0x00}},
    {Op::read_signature, {0xFF, 0x00, 0x00}, {0x30, 0x00, 0x00}},
}};

// ATmega603/103: page load 0100 H000 xxxx xxxx xbbb bbbb, page write 0100 1100 aaaa aaaa
// bxxx xxxx; Write Lock Bits 1010 1100 1111 1 LB2 LB1 1; Write Fuse Bits
// 1010 1100 1011 EESAVE 1 SUT1 SUT0.
constexpr EncodingSet kMegaSet{{
    {Op::enable, {0xFF, 0xFF, 0x00}, {0xAC, 0x53, 0x00}},
    {Op::erase, {0xFF, 0xE0, 0x00}, {0xAC, 0x80, 0x00}},
    {Op::write_lock, {0xFF, 0xF9, 0x00}, {0xAC, 0xF9, 0x00}},
    {Op::write_fuse, {0xFF, 0xF4, 0x00}, {0xAC, 0xB4, 0x00}},
    {Op::read_flash, {0xF7, 0x00, 0x00}, {0x20, 0x00, 0x00}},
    {Op::write_page, {0xFF, 0x00, 0x00}, {0x4C, 0x00, 0x00}},
    {Op::load_page, {0xF7, 0x00, 0x00}, {0x40, 0x00, 0x00}},
    {Op::read_eeprom, {0xFF, 0x00, 0x00}, {0xA0, 0x00, 0x00}},
    {Op::write_eeprom, {0xFF, 0x00, 0x00}, {0xC0, 0x00, 0x00}},
    {Op::read_lock, {0xFF, 0x00, 0x00}, {0x58, 0x00, 0x00}},
    {Op::read_fuse, {0xFF, 0x00, 0x00}, {0x50, 0x00, 0x00}},
    {Op::read_signature, {0xFF, 0x00, 0x00}, {0x30, 0x00, 0x00}},
}};

// One chip of the family. Sizes and identification bytes are the chip table's
// (sim/chipdb.h); times in ns at 5 V. Serial clocks assume the socket's 4 MHz oscillator.
//
// Serial wait delays: the datasheets' tables were not at hand, so the flash, EEPROM and
// lock/fuse figures are each part's min_write_delay in avrdude.conf (Debian avrdude 7.1,
// /etc/avrdude.conf), its figure at 5 V (max_write_delay is the low-voltage one):
//   at90s1200, at90s2313, at90s8515: flash 4 ms, EEPROM 4 ms, lock 9 ms
//   m103: flash page 22 ms, EEPROM 4 ms, fuse and lock 9 ms; the ATmega603 has no entry
//   and shares the ATmega603/103 datasheet, so it takes the same figures.
// The AT90S4414 has one datasheet with the AT90S8515 (AT90S4414/8515), whose serial
// programming figures are the same for both parts: it takes the at90s8515 entry's
// figures, not avrdude's generic at90s4414 entry (9 ms).
// The AT90S chip erase keeps 9 ms: avrdude's chip_erase_delay (20 ms) is one wait for
// the whole supply range, twice the low-voltage write delay, not a 5 V minimum. The
// ATmega603/103 serial Chip Erase: the ATmega103(L) datasheet (0945G, serial programming
// algorithm) asks for a wait of at least 2 x tWD_FLASH after it, 44 ms at 5 V with
// tWD_FLASH 22 ms (the m103 min_write_delay above), and then a positive RESET pulse
// before the next instruction, as the AT90S datasheets ask after their Chip Erase.
// Parallel figures are the datasheets' tables of parallel programming characteristics
// (AT90S1200 0838H; ATmega103 0945G Table 41, TA = 25 C, VCC = 5 V +-10%): tDVXH,
// tXHXL, tXLDX, tXLWL, tBVWL 67 ns; tWLWH_CE 5 ms and tWLWH_PFB 1 ms minimum (the
// ATmega603 takes tWLWH_CE from its own edition, below). tWLRH:
// the AT90S take its typical 0.7 ms; the ATmega103 table gives 0.5 / 0.7 / 0.9 ms (min,
// typ, max) for every write WR starts, the page write included, and its cycles last the
// 0.9 ms maximum.
struct AvrPart {
  std::string_view name;
  const EncodingSet* encodings;
  bool frame_from_reset;  // Programming Enable only as the first frame after reset
  bool paged;             // flash programmed through the 128-word page buffer
  uint8_t fuse_bits;      // raw fuse bits the chip has
  uint64_t sck_low_min, sck_high_min;  // SCK phases the chip can see
  uint64_t reset_pulse_min;            // RESET high that resets the serial interface
  uint64_t serial_start;               // RESET low to the first instruction
  uint64_t t_flash, t_eeprom, t_erase, t_lock_fuse;  // serial: minimum wait delays
  uint64_t t_wlrh, t_page;  // parallel: WR low to RDY/BSY high, how long this chip takes
  uint64_t t_wlrh_max;      // the longest tWLRH, for a program that does not watch RDY/BSY
  uint64_t t_wlwh_ce, t_wlwh_pfb;  // WR low for chip erase / fuse bits (0: RDY/BSY-timed)
  uint64_t t_xhxl, t_dvxh;         // XTAL1 high; data and control before XTAL1 high
  uint64_t t_entry;                // RESET and BS1 low before, BS1 still after 12 V
  uint8_t flash_poll;              // a flash read while the flash is being programmed
  uint8_t eeprom_poll_erase, eeprom_poll_write;  // an EEPROM read during its two phases
  bool fuses_locked;               // from lock mode 2 on, parallel Write Fuse Bits does nothing
};

constexpr uint64_t kClock = 250;  // 4 MHz

constexpr AvrPart kAt90s{
    .name = "",
    .encodings = &kAt90sSet,
    .frame_from_reset = false,
    .paged = false,
    .fuse_bits = kAt90sFuses,
    .sck_low_min = 2 * kClock,
    .sck_high_min = 2 * kClock,
    .reset_pulse_min = 2 * kClock,
    .serial_start = 20 * kMs,
    .t_flash = 4 * kMs,      // min_write_delay 4000 (flash)
    .t_eeprom = 4 * kMs,     // min_write_delay 4000 (eeprom)
    .t_erase = 9 * kMs,
    .t_lock_fuse = 9 * kMs,  // min_write_delay 9000 (lock)
    .t_wlrh = 700 * kUs,      // tWLRH typical
    .t_page = 0,
    .t_wlrh_max = 900 * kUs,  // tWLRH max
    .t_wlwh_ce = 5 * kMs,
    .t_wlwh_pfb = 1 * kMs,
    .t_xhxl = 67,
    .t_dvxh = 67,
    .t_entry = 100,
    .flash_poll = 0x7F,         // AT90S2313 0839I, Data Polling Flash
    .eeprom_poll_erase = 0x80,  // Data Polling EEPROM, Table 27: P1
    .eeprom_poll_write = 0x7F,  // P2
    // AT90S2313 0839I Table 21 "Lock Bit Protection Modes", note 1, and AT90S4414/8515
    // (0841, Memory Programming, p. 69, Table 26 note 1): in parallel mode, further
    // programming of the fuse bits is disabled once the lock bits are programmed.
    .fuses_locked = true,
};

constexpr AvrPart with_name(AvrPart p, std::string_view name) {
  p.name = name;
  return p;
}

constexpr AvrPart at90s1200() {
  AvrPart p = with_name(kAt90s, "at90s1200");
  p.encodings = &kAt90s1200Set;
  p.frame_from_reset = true;
  p.sck_low_min = 1 * kClock;
  p.sck_high_min = 4 * kClock;
  // 0838D, Serial Programming Algorithm step 3: after a Chip Erase "wait 10ms, give
  // RESET a positive pulse".
  p.t_erase = 10 * kMs;
  // Serial reads of the byte being written: avrdude.conf "1200" (Debian avrdude 7.1),
  // EEPROM readback 0x00 0xff, flash 0xff 0xff; the 0838D edition at hand gives none.
  p.flash_poll = 0xFF;
  p.eeprom_poll_erase = 0x00;
  p.eeprom_poll_write = 0xFF;
  // AT90S1200 0838D Table 12 "Lock Bit Protection Modes": the lock bits disable flash and
  // EEPROM programming only; the fuse bits stay writable in parallel mode.
  p.fuses_locked = false;
  return p;
}

constexpr AvrPart mega(std::string_view name) {
  AvrPart p = with_name(kAt90s, name);
  p.encodings = &kMegaSet;
  p.paged = true;
  p.fuse_bits = kMegaFuses;
  p.t_flash = 22 * kMs;  // min_write_delay 22000 (m103 flash: a page)
  p.t_erase = 44 * kMs;  // 2 x tWD_FLASH (0945G)
  // ATmega103 0945G Table 41: tWLRH 0.5, 0.7, 0.9 ms, the one figure for every write
  // that WR starts (EEPROM, lock bits, and Write Flash: the whole page).
  p.t_wlrh = 700 * kUs;
  p.t_page = 700 * kUs;
  p.t_wlrh_max = 900 * kUs;
  p.t_xhxl = 67;         // ATmega103 0945G: tXHXL 67 ns
  // avrdude.conf "m103": flash readback 0xff 0xff, EEPROM 0x80 0x7f (0945 not at hand).
  p.flash_poll = 0xFF;
  p.eeprom_poll_erase = 0x80;
  p.eeprom_poll_write = 0x7F;
  // The ATmega603/103 lock bit protection modes table was not at hand: its fuse bits are
  // taken as writable under the lock bits, as before.
  p.fuses_locked = false;
  return p;
}

// The ATmega603 from the ATmega603/103 edition of the datasheet (the one that covers
// the 603), Table 41 "Minimum WR pulse width for chip erase": tWLWH_CE 22 ms at 5.0 V
// (35 ms at 4.0 V, 43 ms at 3.6 V, 56 ms at 3.2 V). Its other figures are the ATmega103's.
constexpr AvrPart mega603() {
  AvrPart p = mega("mega603");
  p.t_wlwh_ce = 22 * kMs;
  return p;
}

constexpr std::array<AvrPart, 6> kParts{{
    at90s1200(),
    with_name(kAt90s, "at90s2313"),
    with_name(kAt90s, "at90s4414"),  // the AT90S4414/8515 datasheet: the 8515's figures
    with_name(kAt90s, "at90s8515"),
    mega("mega103"),
    mega603(),
}};

constexpr uint32_t kPageWords = 128;

class Avr final : public Chip {
 public:
  Avr(ChipState& state, const Faults& faults, const AvrPart& part, const ChipType& type)
      : st_(state), faults_(faults), part_(part), type_(type) {
    page_.fill(0xFFFF);
  }

  void drive(const Outputs& out, uint64_t t) override;
  Inputs sense(uint64_t t) override;
  void status_read(uint64_t t) override {
    if (mode_ == Mode::parallel && !busy(t) && !faults_.never_ready) ready_seen_ = true;
  }
  void tick(uint64_t t) override { settle(t); }

 private:
  enum class Reset : uint8_t { low, high, v12 };
  enum class Mode : uint8_t { off, running, serial, parallel, refused };
  enum class Busy : uint8_t { none, flash, eeprom, other };
  // What a self-timed cycle does to the memories when it ends.
  enum class Effect : uint8_t { none, erase, byte, page, eeprom_set, eeprom_and, lock, fuse };

  // Power and RESET.
  void power_on(Reset rst, uint32_t now, uint64_t t);
  void reset_changed(Reset rst, uint32_t now, uint64_t t);
  void start_serial(uint32_t now, uint64_t t);
  void enter_parallel(uint64_t t);

  // Serial programming.
  void serial(uint32_t now, uint64_t t);
  void clock_in(bool bit, uint64_t t);
  void byte_in(uint8_t b, uint64_t t);
  const Encoding* decode() const;
  uint8_t answer(uint64_t t);
  void execute(uint64_t t);

  // Parallel programming.
  void parallel(uint32_t now, uint8_t bus, uint64_t t);
  void load(uint8_t xa, bool bs1, uint8_t data);
  void wr_fall(uint32_t now, uint64_t t);
  void end_wr_pulse(uint64_t t);
  bool parallel_read(uint64_t t, uint8_t& v) const;

  // The memories.
  // Self-timed cycles take their time and commit at their end; one cut short leaves its
  // location as it was, except an auto-erasing EEPROM write, which leaves it erased.
  bool busy(uint64_t t) const { return t < busy_until_; }
  void start_cycle(uint64_t t, uint64_t own, Busy what, Effect effect = Effect::none, uint32_t address = 0,
                   uint8_t value = 0xFF) {
    busy_until_ = t + write_time(faults_, own);
    busy_what_ = what;
    busy_from_ = t;
    effect_ = effect;
    effect_address_ = address;
    effect_value_ = value;
  }
  void settle(uint64_t t);
  void cut(uint64_t t, const char* rule);
  // A parallel write has taken this chip's time, but another part of the type may take
  // up to the longest tWLRH: a program that has not seen RDY/BSY high cannot know it
  // has ended.
  void watch_ready(uint64_t t) {
    longest_until_ = t + part_.t_wlrh_max;
    ready_seen_ = false;
  }
  bool may_still_run(uint64_t t) const { return !ready_seen_ && t < longest_until_; }
  int lock() const { return lock_level(type_.family, st_.lockbits); }
  uint32_t words() const { return type_.flash / 2; }
  uint32_t word_address(uint32_t w) const { return w % words(); }
  uint32_t eeprom_address(uint32_t a) const { return type_.eeprom ? a % type_.eeprom : 0; }
  uint8_t eeprom_poll(uint64_t t) const {
    return t < busy_from_ + (busy_until_ - busy_from_) / 2 ? part_.eeprom_poll_erase
                                                             : part_.eeprom_poll_write;
  }
  // A stuck fuse bit (the stuck-fuse fault) keeps its level.
  void write_fuse(uint8_t value) {
    const uint8_t bits = static_cast<uint8_t>(part_.fuse_bits & ~faults_.stuck_fuse);
    st_.fuse = static_cast<uint8_t>((st_.fuse & ~bits) | (value & bits));
  }
  void take_page();
  void program_page(uint32_t first_word);
  void erase_chip();
  bool spien() const { return !(st_.fuse & kFuseSpien); }

  ChipState& st_;
  const Faults faults_;  // a copy: the model may outlive the caller's list
  const AvrPart& part_;
  const ChipType& type_;

  Mode mode_ = Mode::off;
  Reset reset_ = Reset::low;
  uint32_t prev_ = 0;  // the latch outputs of the last drive()
  uint8_t prev_bus_ = 0xFF;
  uint64_t reset_since_ = 0;
  uint64_t bs1_since_ = 0;

  uint64_t busy_until_ = 0, busy_from_ = 0;
  uint64_t longest_until_ = 0;  // a parallel write's longest end
  bool ready_seen_ = true;      // RDY/BSY read high since that write started
  Busy busy_what_ = Busy::none;
  Effect effect_ = Effect::none;  // the running cycle's, committed when it ends
  uint32_t effect_address_ = 0;
  uint8_t effect_value_ = 0xFF;
  std::array<uint16_t, kPageWords> effect_page_{};  // a page write's words
  std::array<uint16_t, kPageWords> page_{};  // page buffer, low byte | high byte << 8

  // Serial.
  bool sck_ = false, mosi_at_rise_ = false, low_ok_ = false;
  uint64_t sck_since_ = 0, rise_at_ = 0, listen_from_ = 0;
  uint8_t shift_ = 0, bitpos_ = 0, out_ = 0xFF, last_byte_ = 0;
  bool miso_ = true, enabled_ = false, serial_paused_ = false;
  bool needs_reset_ = false;  // AT90S: a serial Chip Erase wants a RESET pulse before more
  uint32_t bytes_since_reset_ = 0;
  std::array<uint8_t, 4> frame_{};
  uint8_t bytepos_ = 0;
  const Encoding* op_ = nullptr;
  int attempts_ = 0;  // Programming Enable instructions seen this run

  // Parallel.
  uint64_t entry_at_ = 0, setup_since_ = 0, xtal_rise_at_ = 0, xtal_fall_at_ = 0, wr_fall_at_ = 0;
  bool load_ok_ = false, load_bs1_ = false, erase_armed_ = false, fuse_armed_ = false;
  uint8_t load_xa_ = 3, load_data_ = 0xFF;
  uint8_t command_ = 0, addr_lo_ = 0, addr_hi_ = 0, data_lo_ = 0xFF, data_hi_ = 0xFF;
};

void Avr::drive(const Outputs& out, uint64_t t) {
  const uint32_t now = wiring::packed(out);
  const uint8_t bus = out.data_drive ? out.data : 0xFF;
  settle(t);
  if (now & kSupplyOff) {
    // The power-up's reverse: 12 V off RESET before VCC (no power-down order is given
    // for parallel programming), not in the same load.
    if (mode_ != Mode::off && (prev_ & kVpp))
      violation("power-down: VCC off while 12 V was on RESET", cmd_line(6) | cmd_line(7));
    // Without supply the chip forgets everything but its memories.
    if (mode_ == Mode::parallel) end_wr_pulse(t);
    if (mode_ != Mode::off) cut(t, "supply off during a write or erase cycle");
    mode_ = Mode::off;
    busy_until_ = 0;
    enabled_ = false;
  } else {
    if ((now ^ prev_) & kBs1) bs1_since_ = t;
    const Reset rst = (now & kVpp) ? Reset::v12 : (now & kReset) ? Reset::high : Reset::low;
    if (mode_ == Mode::off) power_on(rst, now, t);
    else if (rst != reset_) reset_changed(rst, now, t);
    if (mode_ == Mode::parallel) parallel(now, bus, t);
    else if (mode_ == Mode::serial) serial(now, t);
  }
  prev_ = now;
  prev_bus_ = bus;
}

void Avr::power_on(Reset rst, uint32_t now, uint64_t t) {
  reset_ = rst;
  reset_since_ = t;
  bs1_since_ = t;
  busy_until_ = 0;
  effect_ = Effect::none;
  page_.fill(0xFFFF);
  if (rst == Reset::low) {
    start_serial(now, t);
  } else if (rst == Reset::high) {
    mode_ = Mode::running;
  } else {
    // The entry algorithm applies VCC first, then 12 V to RESET: 12 V at once, no entry.
    violation("power-up: 12 V on RESET before VCC", cmd_line(6) | cmd_line(7));
    mode_ = Mode::refused;
  }
}

void Avr::reset_changed(Reset rst, uint32_t now, uint64_t t) {
  const Reset was = reset_;
  const uint64_t held = t - reset_since_;
  reset_ = rst;
  reset_since_ = t;
  // RESET leaving 12 V (parallel) or going high (serial) ends programming mode.
  if (mode_ == Mode::parallel) end_wr_pulse(t);
  if (mode_ == Mode::serial && rst == Reset::high && effect_ == Effect::erase)
    cut(t, "serial Chip Erase: RESET pulse before its wait delay ended");
  if (mode_ == Mode::parallel || (mode_ == Mode::serial && rst == Reset::high))
    cut(t, "RESET left programming mode during a write or erase cycle");
  switch (rst) {
    case Reset::v12:
      // Parallel entry: RESET and BS1 low for t_entry, then 12 V on RESET.
      if (was != Reset::low) {
        violation("entry: 12 V on RESET without RESET low before it", cmd_line(1) | cmd_line(7));
        mode_ = Mode::refused;
      } else if (held < part_.t_entry || (prev_ & kBs1) || t - bs1_since_ < part_.t_entry ||
                 ((now ^ prev_) & kBs1)) {
        violation("entry: RESET and BS1 low less than 100 ns before 12 V", cmd_line(2) | cmd_line(7));
        mode_ = Mode::refused;
      } else {
        enter_parallel(t);
      }
      break;
    case Reset::low:
      // A RESET pulse too short for the chip does not reset its serial interface.
      if (was == Reset::high && held < part_.reset_pulse_min && serial_paused_)
        mode_ = Mode::serial;
      else
        start_serial(now, t);
      break;
    case Reset::high:
      serial_paused_ = mode_ == Mode::serial;
      mode_ = Mode::running;  // the chip runs its program and drives nothing we see
      break;
  }
}

void Avr::start_serial(uint32_t now, uint64_t t) {
  mode_ = Mode::serial;
  sck_ = now & kSck;
  sck_since_ = t;
  low_ok_ = false;
  listen_from_ = t + part_.serial_start;
  shift_ = 0;
  bitpos_ = 0;
  out_ = 0xFF;
  miso_ = true;
  last_byte_ = 0;
  enabled_ = false;
  needs_reset_ = false;
  bytes_since_reset_ = 0;
  bytepos_ = 0;
  op_ = nullptr;
}

void Avr::enter_parallel(uint64_t t) {
  mode_ = Mode::parallel;
  entry_at_ = t;
  setup_since_ = t;
  command_ = 0;
  addr_lo_ = addr_hi_ = 0;
  data_lo_ = data_hi_ = 0xFF;
  load_ok_ = erase_armed_ = fuse_armed_ = false;
}

// ---- serial ----

void Avr::serial(uint32_t now, uint64_t t) {
  if (!spien()) return;  // SPIEN unprogrammed: no serial programming
  const bool sck = now & kSck;
  const bool mosi_moved = (now ^ prev_) & kMosi;
  if (sck == sck_) {
    // tSHOX: MOSI holds for two oscillator periods after SCK rises.
    if (sck && mosi_moved && t - rise_at_ < 2 * kClock)
      violation("tSHOX: MOSI changed too soon after SCK rising", cmd_line(0) | cmd_line(5));
    return;
  }
  const uint64_t phase = t - sck_since_;
  sck_ = sck;
  sck_since_ = t;
  if (sck) {
    // The chip samples MOSI at the rising edge; the pulse counts once it has lasted. A
    // MOSI that changes with the edge has no setup time (tOVSH): the chip takes its
    // level before.
    low_ok_ = phase >= part_.sck_low_min;
    rise_at_ = t;
    mosi_at_rise_ = now & kMosi;
    if (mosi_moved) {
      violation("tOVSH: MOSI changed with SCK rising", cmd_line(0) | cmd_line(5));
      mosi_at_rise_ = prev_ & kMosi;
    }
    return;
  }
  // An SCK pulse the chip sees: both phases long enough, after the reset delay (the
  // programming algorithm: RESET low, then at least 20 ms before Programming Enable).
  if (!low_ok_ || phase < part_.sck_high_min) return;
  if (rise_at_ >= listen_from_) clock_in(mosi_at_rise_, t);
  else violation("serial: SCK pulse less than 20 ms after RESET low", cmd_line(5));
}

void Avr::clock_in(bool bit, uint64_t t) {
  shift_ = static_cast<uint8_t>(shift_ << 1 | (bit ? 1 : 0));
  if (++bitpos_ == 8) {
    bitpos_ = 0;
    byte_in(shift_, t);
  }
  miso_ = out_ & 0x80;
  out_ = static_cast<uint8_t>(out_ << 1 | 1);
}

void Avr::byte_in(uint8_t b, uint64_t t) {
  if (!enabled_) {
    const bool at_frame = !part_.frame_from_reset || bytes_since_reset_ % 4 == 1;
    ++bytes_since_reset_;
    const uint8_t before = last_byte_;
    last_byte_ = b;
    if (at_frame && before == 0xAC && b == 0x53) {
      ++attempts_;
      if (faults_.no_echo && part_.frame_from_reset) {
        // An AT90S1200 that does not echo (early silicon, as the programmers that work
        // with this part assume): it enters programming mode, and MISO stays high
        // during the third byte.
        enabled_ = true;
        frame_ = {0xAC, 0x53, 0, 0};
        bytepos_ = 2;
        out_ = 0xFF;
        return;
      }
      if (faults_.no_echo || (faults_.echo_after >= 0 && attempts_ <= faults_.echo_after)) {
        // The chip misses this SCK edge: its bytes end one clock later from now on.
        bitpos_ = 7;
        last_byte_ = 0;
        return;
      }
      enabled_ = true;
      frame_ = {0xAC, 0x53, 0, 0};
      bytepos_ = 2;
      out_ = b;  // in step: 0x53 comes back during the third byte
      return;
    }
    out_ = 0xFF;  // nothing to answer before the chip is in step
    return;
  }
  frame_[bytepos_++] = b;
  out_ = b;
  if (bytepos_ == 3) {
    op_ = decode();
    out_ = answer(t);
  } else if (bytepos_ == 4) {
    execute(t);
    bytepos_ = 0;
  }
}

const Encoding* Avr::decode() const {
  for (const Encoding& e : *part_.encodings) {
    if (e.op == Op::none) break;
    bool match = true;
    for (int i = 0; i < 3; ++i)
      if ((frame_[i] & e.mask[i]) != e.bits[i]) match = false;
    if (match) return &e;
  }
  return nullptr;
}

// The fourth byte: the data of a read, else the echo of the third byte.
uint8_t Avr::answer(uint64_t t) {
  const uint8_t echo = frame_[2];
  if (op_ == nullptr || needs_reset_) return echo;
  const uint32_t w = word_address(uint32_t{frame_[1]} << 8 | frame_[2]);
  const bool high = frame_[0] & 0x08;
  switch (op_->op) {
    case Op::read_flash:
      if (busy(t) && busy_what_ == Busy::flash) return part_.flash_poll;
      if (busy(t) || lock() >= 3) return echo;
      return st_.flash[2 * w + (high ? 1 : 0)];
    case Op::read_eeprom:
      if (busy(t) && busy_what_ == Busy::eeprom) return eeprom_poll(t);
      if (busy(t) || lock() >= 3 || st_.eeprom.empty()) return echo;
      return st_.eeprom[eeprom_address(uint32_t{frame_[1]} << 8 | frame_[2])];
    case Op::read_signature:
      if (busy(t) || lock() >= 3) return echo;  // not readable in lock mode 3
      return (frame_[2] & 3) < 3 ? st_.signature[frame_[2] & 3] : 0xFF;
    case Op::read_lock:
      return static_cast<uint8_t>(st_.lockbits | ~(kAvrLb1 | kAvrLb2));
    case Op::read_fuse:
      return static_cast<uint8_t>((st_.fuse & kMegaFuses) | 0xD4);  // xx5x 6143, x read as 1
    default:
      return echo;
  }
}

void Avr::execute(uint64_t t) {
  if (op_ == nullptr) return;
  const Op op = op_->op;
  op_ = nullptr;
  if (needs_reset_) {
    // The datasheets: after Chip Erase, RESET gets a positive pulse before any further
    // instruction; until then the chip carries out none.
    violation("serial: instruction after Chip Erase without a RESET pulse");
    return;
  }
  if (op == Op::enable || op == Op::read_flash || op == Op::read_eeprom || op == Op::read_lock ||
      op == Op::read_fuse || op == Op::read_signature)
    return;  // reads answered in the fourth byte; during a cycle they are its polling
  if (busy(t)) {
    // A new instruction while a self-timed cycle runs is lost, and so is the cycle's
    // location (reads are data polling).
    cut(t, "tWD: instruction before the write or erase cycle ended");
    return;
  }
  const uint8_t data = frame_[3];
  const bool high = frame_[0] & 0x08;
  const uint32_t w = word_address(uint32_t{frame_[1]} << 8 | frame_[2]);
  const bool locked = lock() >= 2;  // further programming disabled
  switch (op) {
    case Op::erase:
      start_cycle(t, part_.t_erase, Busy::other, Effect::erase);
      needs_reset_ = true;
      break;
    case Op::write_flash:
      if (locked) break;
      start_cycle(t, part_.t_flash, Busy::flash, Effect::byte, 2 * w + (high ? 1 : 0), data);
      break;
    case Op::load_page: {
      uint16_t& word = page_[frame_[2] % kPageWords];
      word = high ? static_cast<uint16_t>((word & 0x00FF) | data << 8)
                  : static_cast<uint16_t>((word & 0xFF00) | data);
      break;
    }
    case Op::write_page:
      if (locked) break;
      take_page();
      start_cycle(t, part_.t_flash, Busy::flash, Effect::page, w);
      break;
    case Op::write_eeprom:
      if (locked || st_.eeprom.empty()) break;
      start_cycle(t, part_.t_eeprom, Busy::eeprom, Effect::eeprom_set,  // auto-erase
                  eeprom_address(uint32_t{frame_[1]} << 8 | frame_[2]), data);
      break;
    case Op::write_lock:
      start_cycle(t, part_.t_lock_fuse, Busy::other, Effect::lock, 0,
                  static_cast<uint8_t>(frame_[1] | ~(kAvrLb1 | kAvrLb2)));
      break;
    case Op::write_fuse:
      // Serial mode reaches EESAVE and SUT1..0 only; SPIEN stays as it is.
      start_cycle(t, part_.t_lock_fuse, Busy::other, Effect::fuse, 0,
                  static_cast<uint8_t>((frame_[1] & 0x0B) | (st_.fuse & ~0x0B)));
      break;
    default:
      break;
  }
}

// ---- parallel ----

// The lines an XTAL1 pulse loads from, and the rule each breaks when it changes in the
// same latch load as the edge: the first of XA1, XA0, BS1, DATA names the violation.
constexpr uint32_t kLoadLines = kXa1 | kXa0 | kBs1;

const char* raced_rule(uint32_t raced, bool data, bool rising) {
  if (rising) {
    if (raced & kXa1) return "tDVXH: XA1 changed with XTAL1 rising";
    if (raced & kXa0) return "tDVXH: XA0 changed with XTAL1 rising";
    if (raced & kBs1) return "tDVXH: BS1 changed with XTAL1 rising";
    return data ? "tDVXH: DATA changed with XTAL1 rising" : "";
  }
  if (raced & kXa1) return "tXLDX: XA1 changed with XTAL1 falling";
  if (raced & kXa0) return "tXLDX: XA0 changed with XTAL1 falling";
  if (raced & kBs1) return "tXLDX: BS1 changed with XTAL1 falling";
  return data ? "tXLDX: DATA changed with XTAL1 falling" : "";
}

// The probe's lines of an XTAL1 race: the command-latch bits and, if it moved, the data latch.
uint64_t raced_lines(uint32_t raced, bool data) {
  return (raced & 0xFF) | (data ? data_lines(0xFF) : 0);
}

void Avr::parallel(uint32_t now, uint8_t bus, uint64_t t) {
  const uint32_t changed = now ^ prev_;
  const bool bus_moved = bus != prev_bus_;
  if (t < entry_at_ + part_.t_entry && (changed & kBs1)) {
    violation("entry: BS1 changed within 100 ns after 12 V on RESET", cmd_line(2) | cmd_line(7));
    mode_ = Mode::refused;  // BS1 moved right after 12 V: the chip does not enter
    return;
  }
  // Setup and hold count from the moment a latch output changes. A line that changes in
  // the same latch load as the edge that samples it has had no time at all: the chip
  // takes the level it had before that load, and the board records the violation.
  const uint64_t setup = t - setup_since_;
  if ((changed & kLoadLines) || bus_moved) setup_since_ = t;

  if (changed & kXtal1) {
    const uint32_t raced = changed & kLoadLines;
    if (now & kXtal1) {
      uint32_t lines = now;
      uint8_t data = bus;
      if (raced != 0 || bus_moved) {
        violation(raced_rule(raced, bus_moved, true), cmd_line(5) | raced_lines(raced, bus_moved));
        lines = (now & ~raced) | (prev_ & raced);
        data = prev_bus_;
        load_ok_ = true;
      } else {
        load_ok_ = setup >= part_.t_dvxh;  // tDVXH
        if (!load_ok_) violation("tDVXH: data and control settled too briefly before XTAL1 rising", cmd_line(5));
      }
      xtal_rise_at_ = t;
      load_xa_ = static_cast<uint8_t>(((lines & kXa1) ? 2 : 0) | ((lines & kXa0) ? 1 : 0));
      load_bs1_ = lines & kBs1;
      load_data_ = data;
    } else {
      xtal_fall_at_ = t;
      if (raced != 0 || bus_moved) {
        // Held too briefly after XTAL1 falls: the load takes the lines' new levels.
        violation(raced_rule(raced, bus_moved, false), cmd_line(5) | raced_lines(raced, bus_moved));
        if (raced & (kXa0 | kXa1))
          load_xa_ = static_cast<uint8_t>(((now & kXa1) ? 2 : 0) | ((now & kXa0) ? 1 : 0));
        if (raced & kBs1) load_bs1_ = now & kBs1;
        if (bus_moved) load_data_ = bus;
      }
      if (t - xtal_rise_at_ < part_.t_xhxl) {
        if (load_ok_) violation("tXHXL: XTAL1 pulse too short", cmd_line(5));
      } else if (load_ok_ && load_xa_ == 2 && busy(t)) {
        // RDY/BSY "0: Device is busy programming, 1: Device is ready for new command"
        // (AT90S1200 0838D, AT90S2313 0839I, pin names in programming mode): the chip
        // does not take the command.
        violation("RDY/BSY: command loaded while the chip is busy programming", cmd_line(5) | cmd_line(4));
      } else if (load_ok_) {
        if (load_xa_ == 2 && may_still_run(t))
          violation("tWLRH: command loaded before the longest write cycle, RDY/BSY not seen high", cmd_line(5));
        load(load_xa_, load_bs1_, load_data_);
      }
      load_ok_ = false;
      if ((changed & kWr) && !(now & kWr)) violation("tXLWL: WR fell with XTAL1 falling", cmd_line(5) | cmd_line(1));
      if ((changed & kOe) && !(now & kOe)) violation("tXLOL: OE fell with XTAL1 falling", cmd_line(5) | cmd_line(0));
    }
  }
  if (changed & kWr) {
    if (now & kWr) {
      end_wr_pulse(t);
    } else {
      // tBVWL: BS1, which picks the byte, is taken as it was before this load.
      uint32_t lines = now;
      if (changed & kBs1) {
        violation("tBVWL: BS1 changed with WR falling", cmd_line(1) | cmd_line(2));
        lines = (now & ~kBs1) | (prev_ & kBs1);
      }
      wr_fall(lines, t);
    }
  }
  if (part_.paged && (changed & kPagel)) {
    if (now & kPagel) {
      // PAGEL latches the loaded data byte into the page buffer; BS1 picks the byte.
      uint32_t lines = now;
      if (changed & kBs1) {
        violation("tBVXH: BS1 changed with PAGEL rising", addr_lines(0x4000) | cmd_line(2));
        lines = (now & ~kBs1) | (prev_ & kBs1);
      }
      if (!busy(t)) {
        uint16_t& word = page_[addr_lo_ % kPageWords];
        word = (lines & kBs1) ? static_cast<uint16_t>((word & 0x00FF) | data_hi_ << 8)
                              : static_cast<uint16_t>((word & 0xFF00) | data_lo_);
      }
    } else if ((changed & kWr) && !(now & kWr)) {
      violation("tPLWL: WR fell with PAGEL falling", addr_lines(0x4000) | cmd_line(1));
    }
  }
}

void Avr::load(uint8_t xa, bool bs1, uint8_t data) {
  switch (xa) {
    case 0:  // load address, BS1 picks the byte
      (bs1 ? addr_hi_ : addr_lo_) = data;
      break;
    case 1:  // load data: the AT90S have one data register; the ATmega one per byte
      (part_.paged && bs1 ? data_hi_ : data_lo_) = data;
      break;
    case 2:  // load command
      command_ = data;
      break;
    default:  // 11: no action
      break;
  }
}

void Avr::wr_fall(uint32_t now, uint64_t t) {
  wr_fall_at_ = t;
  if (busy(t)) {
    cut(t, "tWLRH: WR pulse before the write cycle ended");
    return;
  }
  if (!avr_write_command(command_)) {
    violation(kUndefinedWrMode, cmd_line(1));
    return;
  }
  if (may_still_run(t)) violation("tWLRH: WR pulse before the longest write cycle, RDY/BSY not seen high");
  const bool locked = lock() >= 2;
  const uint32_t w = word_address(uint32_t{addr_hi_} << 8 | addr_lo_);
  switch (command_) {
    case 0x80:  // chip erase: takes effect when WR has been low long enough
      erase_armed_ = true;
      break;
    case 0x10:  // write flash: a byte (BS1 picks it), or the ATmega's page
      if (locked) break;
      if (part_.paged) {
        take_page();
        start_cycle(t, part_.t_page, Busy::flash, Effect::page, w);
      } else {
        start_cycle(t, part_.t_wlrh, Busy::flash, Effect::byte, 2 * w + ((now & kBs1) ? 1 : 0), data_lo_);
      }
      watch_ready(t);
      break;
    case 0x11:  // write EEPROM: no auto-erase in parallel mode
      if (locked || st_.eeprom.empty()) break;
      start_cycle(t, part_.t_wlrh, Busy::eeprom, Effect::eeprom_and,
                  eeprom_address(uint32_t{addr_hi_} << 8 | addr_lo_), data_lo_);
      watch_ready(t);
      break;
    case 0x20:  // write lock bits: a 0 programs
      start_cycle(t, part_.t_wlrh, Busy::other, Effect::lock, 0,
                  static_cast<uint8_t>(data_lo_ | ~(kAvrLb1 | kAvrLb2)));
      watch_ready(t);
      break;
    case 0x40:  // write fuse bits
      if (part_.t_wlwh_pfb != 0) {
        fuse_armed_ = true;
      } else {
        start_cycle(t, part_.t_wlrh, Busy::other, Effect::fuse, 0, data_lo_);
        watch_ready(t);
      }
      break;
    default:
      break;
  }
}

// The end of a WR pulse that carries out Chip Erase or Write Fuse Bits: WR rising, or
// programming mode ending under it. Too short a pulse does nothing, whatever the chip
// holds, and breaks its rule.
void Avr::end_wr_pulse(uint64_t t) {
  const uint64_t low = t - wr_fall_at_;
  if (erase_armed_) {
    if (low >= part_.t_wlwh_ce) erase_chip();
    else violation("tWLWH_CE: WR pulse for Chip Erase too short", cmd_line(1));
  }
  if (fuse_armed_) {
    if (low < part_.t_wlwh_pfb) violation("tWLWH_PFB: WR pulse for Write Fuse Bits too short", cmd_line(1));
    else if (!(part_.fuses_locked && lock() >= 2)) write_fuse(data_lo_);
  }
  erase_armed_ = fuse_armed_ = false;
}

bool Avr::parallel_read(uint64_t t, uint8_t& v) const {
  const bool bs1 = prev_ & kBs1;
  const uint32_t w = word_address(uint32_t{addr_hi_} << 8 | addr_lo_);
  switch (command_) {
    case 0x02:  // read flash, BS1 picks the byte
      if (busy(t) || lock() >= 3) return false;
      v = st_.flash[2 * w + (bs1 ? 1 : 0)];
      return true;
    case 0x03:
      if (busy(t) || lock() >= 3 || st_.eeprom.empty()) return false;
      v = st_.eeprom[eeprom_address(uint32_t{addr_hi_} << 8 | addr_lo_)];
      return true;
    case 0x08:
      if (bs1) return false;
      v = (addr_lo_ & 3) < 3 ? st_.signature[addr_lo_ & 3] : 0xFF;
      return true;
    case 0x04:
      if (part_.paged) {
        // BS1 low: fuse bits; BS1 high: lock bits.
        v = bs1 ? static_cast<uint8_t>(st_.lockbits | ~(kAvrLb1 | kAvrLb2))
                : static_cast<uint8_t>(st_.fuse | ~kMegaFuses);
        return true;
      }
      if (!bs1) return false;
      // AT90S: bit 7 LB1, bit 6 LB2, bit 5 SPIEN, bit 0 FSTRT/RCEN.
      v = static_cast<uint8_t>((st_.fuse | ~kAt90sFuses) & ~0xC0);
      if (st_.lockbits & kAvrLb1) v |= 0x80;
      if (st_.lockbits & kAvrLb2) v |= 0x40;
      return true;
    default:
      return false;
  }
}

// The page buffer goes to the page write that starts now, and is empty again.
void Avr::take_page() {
  effect_page_ = page_;
  page_.fill(0xFFFF);
}

void Avr::program_page(uint32_t word) {
  const uint32_t first = word - word % kPageWords;
  for (uint32_t i = 0; i < kPageWords && first + i < words(); ++i) {
    const uint32_t b = 2 * (first + i);
    program_byte(st_, faults_, b, static_cast<uint8_t>(effect_page_[i]));
    program_byte(st_, faults_, b + 1, static_cast<uint8_t>(effect_page_[i] >> 8));
  }
}

void Avr::settle(uint64_t t) {
  if (effect_ == Effect::none || t < busy_until_) return;
  switch (effect_) {
    case Effect::erase: erase_chip(); break;
    case Effect::byte: program_byte(st_, faults_, effect_address_, effect_value_); break;
    case Effect::page: program_page(effect_address_); break;
    case Effect::eeprom_set: st_.eeprom[effect_address_] = effect_value_; break;
    case Effect::eeprom_and: st_.eeprom[effect_address_] &= effect_value_; break;
    case Effect::lock: st_.lockbits &= effect_value_; break;
    case Effect::fuse: write_fuse(effect_value_); break;
    case Effect::none: break;
  }
  effect_ = Effect::none;
}

void Avr::cut(uint64_t t, const char* rule) {
  if (effect_ == Effect::none || !busy(t)) {
    if (may_still_run(t)) violation("tWLRH: the write cycle cut before its longest time, RDY/BSY not seen high");
    ready_seen_ = true;
    return;
  }
  // The auto-erase of a serial EEPROM write has happened; its programming has not.
  if (effect_ == Effect::eeprom_set) st_.eeprom[effect_address_] = 0xFF;
  violation(rule);
  effect_ = Effect::none;
  busy_until_ = t;
}

void Avr::erase_chip() {
  std::fill(st_.flash.begin(), st_.flash.end(), 0xFF);
  const bool eesave = part_.paged && !(st_.fuse & kFuseEesave);
  if (!eesave) std::fill(st_.eeprom.begin(), st_.eeprom.end(), 0xFF);
  st_.lockbits = 0xFF;
  page_.fill(0xFFFF);
}

Inputs Avr::sense(uint64_t t) {
  settle(t);
  Inputs in;
  if (mode_ == Mode::parallel) {
    uint8_t v = 0;
    if (!(prev_ & kOe) && parallel_read(t, v)) {
      in.bus = v;
      in.bus_en = kData;
      in.data_port = true;
    }
    // RDY/BSY low while a write runs; a WR held low past the write shows no pulse.
    in.ready = !(busy(t) && (prev_ & kWr));
  } else if (mode_ == Mode::serial && spien()) {
    in.bus = (miso_ || faults_.miso_high) ? kMiso : 0;
    in.bus_en = kMiso;
  }
  if (faults_.never_ready) in.ready = false;
  return in;
}

}  // namespace

std::unique_ptr<Chip> make_avr(ChipState& state, const Faults& faults, const ChipType& type) {
  Faults f = faults;
  f.no_echo = f.no_echo || state.no_echo;  // the socket's echoless AT90S1200
  for (const AvrPart& p : kParts)
    if (p.name == type.name) return std::make_unique<Avr>(state, f, p, type);
  return nullptr;
}

}  // namespace sim::chips
