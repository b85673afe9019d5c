// SPDX-License-Identifier: GPL-2.0-or-later
// A serial AVR part of the part database (Family::dbavr): serial programming only, on
// the ISP lines RESET, SCK, MOSI, MISO. The instruction set, memory sizes, pages and
// write times are the part's entry (an avrdude.conf file); the rest of the chip is
// what the serial programming sections of the AVR datasheets have in common:
//
// - Power-up with RESET and SCK low, or a positive RESET pulse of at least tRST plus two
//   CPU clocks, starts the serial interface (a shorter pulse is a violation, and not
//   seen); Programming Enable is accepted from 20 ms after RESET went low (an SCK pulse
//   before is a violation, and not seen). Then the chip looks for 0xAC 0x53 (the entry's
//   pgm_enable) at its own byte boundaries and answers 0xFF; once it finds them it
//   echoes the second byte during the third. A stray or missed SCK edge puts it out of
//   step; an extra SCK pulse moves its boundaries by one bit. Enabled, it answers each
//   byte with the one before and the fourth byte of a read with the data.
// - SCK high and low each at least two CPU clocks below 12 MHz, three from 12 MHz on
//   (tSHSL, tSLSH); the CPU clock is the socket's clock= line, 1 MHz as most parts are shipped (internal
//   8 MHz RC with CKDIV8). A shorter phase is a violation and the edge is lost. MOSI is
//   sampled at the rising edge (tOVSH: it must have settled) and held after it (tSHOX).
// - Every write or erase is self-timed: the memory's min_write_delay, the part's
//   chip_erase_delay (the entry's figures are the datasheets' tWD_FLASH, tWD_EEPROM,
//   tWD_FUSE, tWD_ERASE), or the datasheet's own tWD_ERASE where the entry's is shorter
//   (kEraseTimes). During it only the Poll RDY/BSY instruction (0xF0 0x00,
//   where the entry's modes allow RDY/BSY polling) and reads of the memory being
//   written (they show the entry's readback value) may come; anything else cuts the
//   cycle, which is a violation.
// - Flash pages are loaded into the page buffer (loadpage_lo/hi) and written by
//   writepage; words above 64 K words take the extended address byte of load_ext_addr.
//   Bits only go from 1 to 0 in the flash; an EEPROM write erases the byte first.
// - Lock bits LB1 (bit 0) and LB2 (bit 1): from mode 2 on, flash, EEPROM and fuse
//   writes are ignored; mode 3 also disables reading flash and EEPROM (they read 0xFF).
//   (ATmega328/P Atmel-42735B Table 31-2 "Lock Bit Protection Modes", p. 347: "The Fuse
//   bits are locked in both Serial and Parallel Programming mode" in modes 2 and 3.)
//   Chip Erase clears them, the flash and, unless EESAVE is programmed, the EEPROM.
// - Fuses: SPIEN unprogrammed, or RSTDISBL or DWEN programmed, and the chip no longer
//   enters serial programming (RESET is then an I/O pin or debugWIRE's). The fuses are
//   latched on entering programming mode; a change takes effect once it is left.
// - 12 V on RESET (the pin takes up to 13 V) holds the chip out of serial programming,
//   as RESET high does; this socket does not program these parts in high-voltage mode.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "sim/chips/models.h"
#include "sim/chips/wiring.h"

namespace sim::chips {

namespace {

using wiring::Signal;
constexpr uint32_t kSupplyOff = wiring::bits(wiring::kAvr, Signal::supply_off);
constexpr uint32_t kVpp = wiring::bits(wiring::kAvr, Signal::vpp12);
constexpr uint32_t kReset = wiring::bits(wiring::kAvr, Signal::reset);
constexpr uint32_t kMosi = wiring::bits(wiring::kAvr, Signal::mosi);
constexpr uint32_t kSck = wiring::bits(wiring::kAvr, Signal::sck);
constexpr uint8_t kMiso = wiring::bus_lines(wiring::kAvr, Signal::miso);

// A fuse bit: its byte (0 low, 1 high, 2 extended) and mask; mask 0 = the part has none.
struct FuseBit {
  uint8_t byte = 0, mask = 0;
};

// Shipped fuse bytes and the bits that serial programming depends on, from the parts'
// datasheets (Memory Programming, Fuse Bits tables; default values as shipped).
struct FuseLayout {
  std::array<std::string_view, 8> ids;
  std::array<uint8_t, 3> shipped;
  FuseBit spien, rstdisbl, dwen, eesave;
};

constexpr std::array<FuseLayout, 11> kLayouts{{
    // ATmega328/P/PB: low 0x62, high 0xD9, extended 0xFF; high RSTDISBL 7, DWEN 6, SPIEN 5, EESAVE 3.
    {{"m328", "m328p", "m328pb"}, {0x62, 0xD9, 0xFF}, {1, 0x20}, {1, 0x80}, {1, 0x40}, {1, 0x08}},
    // ATmega48/88/168 (A/P/PA): low 0x62, high 0xDF, extended 0xF9 (0xFF on the ATmega48); the same bits.
    {{"m88", "m88p", "m88pa", "m168", "m168p", "m168pa"}, {0x62, 0xDF, 0xF9}, {1, 0x20}, {1, 0x80}, {1, 0x40}, {1, 0x08}},
    {{"m48", "m48p", "m48pa"}, {0x62, 0xDF, 0xFF}, {1, 0x20}, {1, 0x80}, {1, 0x40}, {1, 0x08}},
    // ATtiny25/45/85 and 24/44/84: low 0x62, high 0xDF, extended 0xFF; high RSTDISBL 7, DWEN 6, SPIEN 5, EESAVE 3.
    {{"t25", "t45", "t85", "t24", "t44", "t84"}, {0x62, 0xDF, 0xFF}, {1, 0x20}, {1, 0x80}, {1, 0x40}, {1, 0x08}},
    // ATmega8/8A: low 0xE1, high 0xD9; high RSTDISBL 7, SPIEN 5, EESAVE 3.
    {{"m8", "m8a"}, {0xE1, 0xD9, 0xFF}, {1, 0x20}, {1, 0x80}, {}, {1, 0x08}},
    // ATmega16/32: low 0xE1, high 0x99; high SPIEN 5, EESAVE 3.
    {{"m16", "m16a", "m32", "m32a"}, {0xE1, 0x99, 0xFF}, {1, 0x20}, {}, {}, {1, 0x08}},
    // ATmega164P/324P/644/644P/1284/1284P: low 0x62, high 0x99, extended 0xFF; high SPIEN 5, EESAVE 3.
    {{"m164p", "m324p", "m644", "m644p", "m1284", "m1284p"}, {0x62, 0x99, 0xFF}, {1, 0x20}, {}, {}, {1, 0x08}},
    // ATmega640/1280/1281/2560/2561: low 0x62, high 0x99, extended 0xFF; high SPIEN 5, EESAVE 3.
    {{"m640", "m1280", "m1281", "m2560", "m2561"}, {0x62, 0x99, 0xFF}, {1, 0x20}, {}, {}, {1, 0x08}},
    // ATtiny13/13A: low 0x6A, high 0xFF; low SPIEN 7, EESAVE 6; high DWEN 3, RSTDISBL 0.
    {{"t13", "t13a"}, {0x6A, 0xFF, 0xFF}, {0, 0x80}, {1, 0x01}, {1, 0x08}, {0, 0x40}},
    // ATtiny2313/2313A/4313: low 0x64, high 0xDF, extended 0xFF; high DWEN 7, EESAVE 6, SPIEN 5, RSTDISBL 0.
    {{"t2313", "t2313a", "t4313"}, {0x64, 0xDF, 0xFF}, {1, 0x20}, {1, 0x01}, {1, 0x80}, {1, 0x40}},
    {{}, {0xFF, 0xFF, 0xFF}, {}, {}, {}, {}},
}};

const FuseLayout& layout_of(const partdef& p) {
  for (const std::string& id : p.lineage)
    for (const FuseLayout& l : kLayouts)
      for (std::string_view x : l.ids)
        if (!x.empty() && x == id) return l;
  return kLayouts.back();
}

// Figures of the parts' datasheets that the model takes in place of the entry's; the
// longest edition at hand where they differ. A part not listed takes its entry's
// chip_erase_delay, and tRST 2.5 us as these parts have it.
struct PartTimes {
  std::array<std::string_view, 3> ids;
  uint64_t erase;  // tWD_ERASE
  uint64_t t_rst;  // minimum pulse width on RESET
};

constexpr std::array<PartTimes, 2> kPartTimes{{
    // ATtiny25/45/85 2586Q: Table 20-11 tWD_ERASE 9.0 ms (older editions 4.0 ms; the
    // entry 4.5 ms); Table 21-4 tRST 2.5 us (VCC = 3 V, the one figure given).
    {{"t25", "t45", "t85"}, 9 * kMs, 2500},
    // ATmega328/P 42735B: Table 31-16 tWD_ERASE 10.5 ms (7810D and the entry 9.0 ms);
    // Table 32-7 tRST 2.5 us.
    {{"m328", "m328p"}, 10500 * kUs, 2500},
}};

constexpr uint64_t kTRst = 2500;

const PartTimes* times_of(const partdef& p) {
  for (const PartTimes& t : kPartTimes)
    for (std::string_view x : t.ids)
      if (!x.empty() && x == p.id) return &t;
  return nullptr;
}

enum class Kind : uint8_t { enable, erase, poll, read, write, read_lo, read_hi, write_lo, write_hi, loadpage_lo,
                            loadpage_hi, writepage, load_ext_addr };
enum class Mem : uint8_t { none, flash, eeprom, fuse, lock, signature, other };

struct Instr {
  Kind kind;
  Mem mem;
  uint8_t fuse;  // the fuse byte (Mem::fuse)
  const partmem* m;
  spiop op;
};

// Poll RDY/BSY: 1111 0000 0000 0000 xxxx xxxx xxxx xxxo.
spiop poll_op() {
  spiop op;
  op.given = true;
  for (size_t i = 0; i < 32; ++i) {
    spicell& c = op.bit[i];
    if (i < 4) c.kind = spibit::one;
    else if (i < 24) c.kind = spibit::zero;
    else c.kind = spibit::ignore;
  }
  op.bit[31] = {spibit::out, 0};
  return op;
}

// The bits of `op` that carry data in ('i'), as a mask of the data byte.
uint8_t data_mask(const spiop& op) {
  uint8_t m = 0;
  for (const spicell& c : op.bit)
    if (c.kind == spibit::in) m = static_cast<uint8_t>(m | (1u << c.n));
  return m;
}

// The bits of `op` that carry data out ('o'), as a mask of the data byte.
uint8_t out_mask(const spiop& op) {
  uint8_t m = 0;
  for (const spicell& c : op.bit)
    if (c.kind == spibit::out) m = static_cast<uint8_t>(m | (1u << c.n));
  return m;
}

// Where an instruction of the lock byte carries LB1 and LB2. Write Lock Bits takes them
// in its two lowest data bits: bits 0 and 1 on the ATmega parts ("11 BLB12 BLB11 BLB02
// BLB01 LB2 LB1"), bits 1 and 2 on the AT90S kind ("1111 1 LB2 LB1 1", as the AT90S2313
// 0839I and AT90S1200 0838D instruction tables give it). Read Lock Bits shows them there
// as well where it shows bit 1; an entry whose read does not (avrdude.conf "8535",
// "2343") reads them in bits 7 and 6, "LB1 LB2 x x x x x x", as the AT90S parallel read
// has them (0839I). The chip keeps LB1 and LB2 as kDbLb1 and kDbLb2; where the write's
// bits are those, it keeps its other lock bits (the boot lock bits) as written too.
struct LockBits {
  uint8_t lb1 = kDbLb1, lb2 = kDbLb2;
  bool same() const { return lb1 == kDbLb1 && lb2 == kDbLb2; }
};

LockBits lock_bits(const spiop& op, bool read) {
  const uint8_t mask = read ? out_mask(op) : data_mask(op);
  if (read && !(mask & 0x02)) return {0x80, 0x40};
  LockBits b;
  int found = 0;
  for (int bit = 0; bit < 8 && found < 2; ++bit)
    if (mask & (1u << bit)) (found++ == 0 ? b.lb1 : b.lb2) = static_cast<uint8_t>(1u << bit);
  return found == 2 ? b : LockBits{};
}

// The chip's lock byte after a write of `d` (a 0 programs) through the positions `w`.
uint8_t locks_written(uint8_t lockbits, uint8_t d, uint8_t mask, const LockBits& w) {
  if (w.same()) return static_cast<uint8_t>(lockbits & (d | ~mask));
  uint8_t v = lockbits;
  if (!(d & w.lb1)) v = static_cast<uint8_t>(v & ~kDbLb1);
  if (!(d & w.lb2)) v = static_cast<uint8_t>(v & ~kDbLb2);
  return v;
}

// The lock byte as a read through the positions `r` shows it (1 where it shows nothing).
uint8_t locks_read(uint8_t lockbits, uint8_t write_mask, const LockBits& r) {
  if (r.same()) return static_cast<uint8_t>(lockbits | ~write_mask);
  uint8_t v = 0xFF;
  if (!(lockbits & kDbLb1)) v = static_cast<uint8_t>(v & ~r.lb1);
  if (!(lockbits & kDbLb2)) v = static_cast<uint8_t>(v & ~r.lb2);
  return v;
}

bool prefix_matches(const spiop& op, const std::array<uint8_t, 4>& f) {
  for (size_t i = 0; i < 24; ++i) {
    const bool v = f[i / 8] & (0x80 >> (i % 8));
    if ((op.bit[i].kind == spibit::one && !v) || (op.bit[i].kind == spibit::zero && v)) return false;
  }
  return true;
}

bool has_out(const spiop& op) {
  for (const spicell& c : op.bit)
    if (c.kind == spibit::out) return true;
  return false;
}

class SerialAvr final : public Chip {
 public:
  SerialAvr(ChipState& state, const Faults& faults, const ChipType& type)
      : st_(state), faults_(faults), part_(*type.part), layout_(layout_of(*type.part)) {
    clk_ = 1000000000ull / std::max<uint32_t>(state.clock_hz, 1);
    // Serial Programming: SCK low and high "> 2 CPU clock cycles for fck < 12 MHz, 3 CPU
    // clock cycles for fck >= 12 MHz" (ATmega328P 42735B and ATtiny85 2586Q, Serial
    // Downloading).
    sck_clocks_ = state.clock_hz >= 12000000 ? 3 : 2;
    const PartTimes* own = times_of(part_);
    erase_ns_ = static_cast<uint64_t>(std::max(part_.chip_erase_delay, 0)) * kUs;
    if (own != nullptr) erase_ns_ = std::max(erase_ns_, own->erase);
    // "The duration of the pulse must be at least tRST plus two CPU clock cycles."
    reset_pulse_min_ = (own != nullptr ? own->t_rst : kTRst) + 2 * clk_;
    const partmem* f = part_.mem("flash");
    page_words_ = f->paged && f->page_size >= 2 ? static_cast<uint32_t>(f->page_size / 2) : 0;
    page_.assign(std::max<uint32_t>(page_words_, 1), 0xFFFF);
    if (const partmem* e = part_.mem("eeprom")) epage_.assign(static_cast<size_t>(std::max(e->page_size, 1)), -1);
    add(Kind::enable, Mem::none, 0, nullptr, part_.pgm_enable);
    add(Kind::erase, Mem::none, 0, nullptr, part_.chip_erase);
    if (part_.rdy_bsy()) add(Kind::poll, Mem::none, 0, nullptr, poll_op());
    for (const partmem& m : part_.mems) {
      Mem kind = Mem::other;
      uint8_t fuse = 0;
      if (m.name == "flash") kind = Mem::flash;
      else if (m.name == "eeprom") kind = Mem::eeprom;
      else if (m.name == "lock") kind = Mem::lock;
      else if (m.name == "signature") kind = Mem::signature;
      else if (m.name == "lfuse" || m.name == "fuse") kind = Mem::fuse;
      else if (m.name == "hfuse") kind = Mem::fuse, fuse = 1;
      else if (m.name == "efuse") kind = Mem::fuse, fuse = 2;
      for (size_t i = 0; i < memop_count; ++i)
        add(static_cast<Kind>(static_cast<size_t>(Kind::read) + i), kind, fuse, &m, m.op[i]);
    }
  }

  void drive(const Outputs& out, uint64_t t) override;
  Inputs sense(uint64_t t) override;
  void tick(uint64_t t) override { settle(t); }

 private:
  enum class Mode : uint8_t { off, serial, running };
  enum class Effect : uint8_t { none, erase, page, byte, eeprom, eeprom_page, lock, fuse };

  void add(Kind k, Mem m, uint8_t fuse, const partmem* pm, const spiop& op) {
    if (op.given) instrs_.push_back(Instr{k, m, fuse, pm, op});
  }
  // The fuses as the chip latched them when it entered programming mode: a change takes
  // effect when it leaves it.
  bool serial_allowed() const {
    const auto programmed = [&](FuseBit f) { return f.mask != 0 && !(latched_[f.byte] & f.mask); };
    const bool spien = layout_.spien.mask == 0 || programmed(layout_.spien);
    return spien && !programmed(layout_.rstdisbl) && !programmed(layout_.dwen);
  }
  int lock() const { return lock_level(Family::dbavr, st_.lockbits); }
  bool busy(uint64_t t) const { return t < busy_until_; }
  void start_cycle(uint64_t t, int32_t us, Mem what, Effect e, uint32_t address = 0, uint8_t value = 0xFF) {
    start_cycle_ns(t, static_cast<uint64_t>(us > 0 ? us : 10000) * kUs, what, e, address, value);
  }
  void start_cycle_ns(uint64_t t, uint64_t own, Mem what, Effect e, uint32_t address = 0, uint8_t value = 0xFF) {
    busy_until_ = t + write_time(faults_, own);
    busy_mem_ = what;
    effect_ = e;
    effect_address_ = address;
    effect_value_ = value;
  }
  static int32_t delay_of(const partmem* m) {
    return m == nullptr ? 0 : m->min_write_delay > 0 ? m->min_write_delay : m->max_write_delay;
  }
  void start_serial(uint32_t now, uint64_t t);
  void serial(uint32_t now, uint64_t t);
  void clock_in(bool bit, uint64_t t);
  void byte_in(uint8_t b, uint64_t t);
  const Instr* decode(bool whole) const;
  uint8_t answer(uint64_t t);
  uint8_t value(const Instr& in, uint64_t t);
  static uint8_t place(const Instr& in, uint8_t v, uint8_t rest);
  void execute(uint64_t t);
  void settle(uint64_t t);
  void cut(uint64_t t, const char* rule);
  void erase_chip();
  uint32_t flash_byte(uint32_t word_addr, bool high) const {
    return static_cast<uint32_t>(((uint64_t{ext_} << 16 | word_addr) * 2 + (high ? 1 : 0)) % st_.flash.size());
  }
  uint32_t eeprom_addr(uint32_t a) const { return st_.eeprom.empty() ? 0 : a % static_cast<uint32_t>(st_.eeprom.size()); }

  ChipState& st_;
  const Faults faults_;
  const partdef& part_;
  const FuseLayout& layout_;
  std::vector<Instr> instrs_;
  uint64_t clk_ = 1000;  // one CPU clock, ns
  uint64_t sck_clocks_ = 2;         // CPU clocks an SCK phase must last
  uint64_t erase_ns_ = 0;           // Chip Erase
  uint64_t reset_pulse_min_ = 0;    // RESET high that restarts the serial interface

  Mode mode_ = Mode::off;
  bool reset_high_ = false;
  bool serial_paused_ = false;
  uint32_t prev_ = 0;
  uint64_t reset_since_ = 0;

  bool sck_ = false, mosi_at_rise_ = false, low_ok_ = false;
  uint64_t sck_since_ = 0, rise_at_ = 0, listen_from_ = 0;
  uint8_t shift_ = 0, bitpos_ = 0, out_ = 0xFF, last_byte_ = 0;
  bool miso_ = true, enabled_ = false;
  std::array<uint8_t, 4> frame_{};
  uint8_t bytepos_ = 0;
  int attempts_ = 0;

  uint32_t page_words_ = 0;
  std::vector<uint16_t> page_;     // flash page buffer, low byte | high byte << 8
  std::vector<int16_t> epage_;     // EEPROM page buffer, -1 = not loaded
  std::vector<uint16_t> effect_page_;
  std::vector<int16_t> effect_epage_;
  uint8_t ext_ = 0;                // extended address byte

  uint64_t busy_until_ = 0;
  Mem busy_mem_ = Mem::none;
  Effect effect_ = Effect::none;
  uint32_t effect_address_ = 0;
  uint8_t effect_value_ = 0xFF;
  uint8_t effect_fuse_ = 0;
  std::array<uint8_t, 3> latched_{};
};

void SerialAvr::drive(const Outputs& out, uint64_t t) {
  const uint32_t now = wiring::packed(out);
  settle(t);
  if (now & kSupplyOff) {
    if (mode_ != Mode::off && busy(t)) cut(t, "supply off during a write or erase cycle");
    mode_ = Mode::off;
    busy_until_ = 0;
    effect_ = Effect::none;
    enabled_ = false;
  } else {
    // 12 V on RESET (within the pin's 13 V rating) holds the chip out of serial
    // programming as RESET high does; high-voltage programming is not modelled.
    const bool rst = (now & kReset) || (now & kVpp);
    if (mode_ == Mode::off) {
      reset_high_ = rst;
      reset_since_ = t;
      page_.assign(page_.size(), 0xFFFF);
      if (rst) mode_ = Mode::running;
      else start_serial(now, t);
    } else if (rst != reset_high_) {
      const uint64_t held = t - reset_since_;
      reset_high_ = rst;
      reset_since_ = t;
      if (rst) {
        if (mode_ == Mode::serial && busy(t)) cut(t, "RESET left programming mode during a write or erase cycle");
        serial_paused_ = mode_ == Mode::serial;
        mode_ = Mode::running;
      } else if (serial_paused_ && held < reset_pulse_min_) {
        // Too short a pulse does not restart the serial interface.
        violation("tRST: RESET pulse shorter than tRST plus two CPU clocks", cmd_line(1));
        mode_ = Mode::serial;
      } else {
        start_serial(now, t);
      }
    }
    if (mode_ == Mode::serial) serial(now, t);
  }
  prev_ = now;
}

void SerialAvr::start_serial(uint32_t now, uint64_t t) {
  mode_ = Mode::serial;
  latched_ = st_.fuses;
  sck_ = now & kSck;
  sck_since_ = t;
  low_ok_ = false;
  listen_from_ = t + 20 * kMs;
  shift_ = bitpos_ = 0;
  out_ = 0xFF;
  miso_ = true;
  last_byte_ = 0;
  enabled_ = false;
  bytepos_ = 0;
  ext_ = 0;
}

void SerialAvr::serial(uint32_t now, uint64_t t) {
  if (!serial_allowed()) return;
  const bool sck = now & kSck;
  const bool mosi_moved = (now ^ prev_) & kMosi;
  if (sck == sck_) {
    if (sck && mosi_moved && t - rise_at_ < 2 * clk_)
      violation("tSHOX: MOSI changed too soon after SCK rising", cmd_line(0) | cmd_line(5));
    return;
  }
  const uint64_t phase = t - sck_since_;
  sck_ = sck;
  sck_since_ = t;
  if (sck) {
    low_ok_ = phase >= sck_clocks_ * clk_;
    if (!low_ok_ && t >= listen_from_)
      violation(sck_clocks_ == 2 ? "tSLSH: SCK low shorter than two CPU clocks (chip.ini clock=)"
                                 : "tSLSH: SCK low shorter than three CPU clocks (chip.ini clock=, 12 MHz and above)",
                cmd_line(5));
    rise_at_ = t;
    mosi_at_rise_ = now & kMosi;
    if (mosi_moved) {
      violation("tOVSH: MOSI changed with SCK rising", cmd_line(0) | cmd_line(5));
      mosi_at_rise_ = prev_ & kMosi;
    }
    return;
  }
  // "Wait for at least 20 ms and enable serial programming" (42735B p. 361, 2586Q
  // p. 152, Serial Programming Algorithm): a pulse before that is not seen.
  if (rise_at_ < listen_from_) {
    violation("serial: SCK pulse less than 20 ms after RESET low", cmd_line(5));
    return;
  }
  const bool high_ok = phase >= sck_clocks_ * clk_;
  if (!high_ok)
    violation(sck_clocks_ == 2 ? "tSHSL: SCK high shorter than two CPU clocks (chip.ini clock=)"
                               : "tSHSL: SCK high shorter than three CPU clocks (chip.ini clock=, 12 MHz and above)",
              cmd_line(5));
  if (low_ok_ && high_ok) clock_in(mosi_at_rise_, t);
}

void SerialAvr::clock_in(bool bit, uint64_t t) {
  shift_ = static_cast<uint8_t>(shift_ << 1 | (bit ? 1 : 0));
  if (++bitpos_ == 8) {
    bitpos_ = 0;
    byte_in(shift_, t);
  }
  miso_ = out_ & 0x80;
  out_ = static_cast<uint8_t>(out_ << 1 | 1);
}

void SerialAvr::byte_in(uint8_t b, uint64_t t) {
  if (!enabled_) {
    const std::array<uint8_t, 4> want = spi_bytes(part_.pgm_enable, 0, 0);
    const uint8_t before = last_byte_;
    last_byte_ = b;
    if (before == want[0] && b == want[1]) {
      ++attempts_;
      if (faults_.no_echo || (faults_.echo_after >= 0 && attempts_ <= faults_.echo_after)) {
        bitpos_ = 7;  // the chip misses this SCK edge: its bytes end one clock later from now on
        last_byte_ = 0;
        return;
      }
      enabled_ = true;
      frame_ = {want[0], want[1], 0, 0};
      bytepos_ = 2;
      out_ = b;  // in step: the second byte comes back during the third
      return;
    }
    out_ = 0xFF;
    return;
  }
  frame_[bytepos_++] = b;
  out_ = b;
  if (bytepos_ == 3) {
    out_ = answer(t);
  } else if (bytepos_ == 4) {
    execute(t);
    bytepos_ = 0;
  }
}

const Instr* SerialAvr::decode(bool whole) const {
  for (const Instr& i : instrs_) {
    if (whole ? spi_matches(i.op, frame_) : (has_out(i.op) && prefix_matches(i.op, frame_))) return &i;
  }
  return nullptr;
}

// The fourth byte: the data of a read, else the echo of the third byte. Where the entry
// reads the fuse and the lock bits with one instruction (avrdude.conf "8535": fuse read
// "0101.1000--xxxx.xxxx--xxxx.xxxx--xxxx.xxxo", lock read "...--ooxx.xxxx"; the AT90S8535
// datasheet was not at hand), each gives its own bits.
uint8_t SerialAvr::answer(uint64_t t) {
  const uint8_t echo = frame_[2];
  const Instr* in = decode(false);
  if (in == nullptr) return echo;
  uint8_t r = place(*in, value(*in, t), echo);
  if (busy(t) || (in->mem != Mem::fuse && in->mem != Mem::lock)) return r;
  for (const Instr& other : instrs_)
    if (&other != in && (other.mem == Mem::fuse || other.mem == Mem::lock) && has_out(other.op) &&
        prefix_matches(other.op, frame_))
      r = place(other, value(other, t), r);
  return r;
}

// The value a read instruction gives now.
uint8_t SerialAvr::value(const Instr& in, uint64_t t) {
  const uint32_t a = spi_address(in.op, frame_);
  uint8_t v = 0xFF;
  const bool cycle = busy(t);
  if (in.kind == Kind::poll) {
    v = (cycle || faults_.never_ready) ? 0xFF : 0xFE;
  } else if (cycle && in.mem != busy_mem_) {
    violation("tWD: read before the write or erase cycle ended");
  } else if (cycle) {
    v = in.m->readback[0];  // data polling: the chip shows this until the write is done
  } else {
    switch (in.mem) {
      case Mem::flash:
        if (lock() < 3 && (in.kind == Kind::read_lo || in.kind == Kind::read_hi))
          v = st_.flash[flash_byte(a, in.kind == Kind::read_hi)];
        break;
      case Mem::eeprom:
        if (lock() < 3 && !st_.eeprom.empty()) v = st_.eeprom[eeprom_addr(a)];
        break;
      case Mem::signature:
        v = (a & 3) < 3 ? st_.signature[a & 3] : 0xFF;
        break;
      case Mem::fuse: {
        const partmem& m = *in.m;
        v = static_cast<uint8_t>(st_.fuses[in.fuse] | ~data_mask(m.get(memop::write)));
        break;
      }
      case Mem::lock:
        v = locks_read(st_.lockbits, data_mask(in.m->get(memop::write)), lock_bits(in.op, true));
        break;
      default:
        break;
    }
  }
  return v;
}

// `v` in the output bits of the instruction's fourth byte, its other bits from `rest`.
uint8_t SerialAvr::place(const Instr& in, uint8_t v, uint8_t rest) {
  uint8_t r = 0;
  for (size_t i = 24; i < 32; ++i) {
    const spicell& c = in.op.bit[i];
    const bool bit = c.kind == spibit::out ? (v >> c.n) & 1 : (rest >> (31 - i)) & 1;
    if (bit) r = static_cast<uint8_t>(r | (0x80 >> (i - 24)));
  }
  return r;
}

void SerialAvr::execute(uint64_t t) {
  const Instr* in = decode(true);
  if (in == nullptr) {
    violation("serial instruction that the part's entry does not have");
    return;
  }
  if (in->kind == Kind::enable || in->kind == Kind::poll || in->kind == Kind::read || in->kind == Kind::read_lo ||
      in->kind == Kind::read_hi)
    return;  // answered in the fourth byte
  if (busy(t)) {
    cut(t, "tWD: instruction before the write or erase cycle ended");
    return;
  }
  const uint32_t a = spi_address(in->op, frame_);
  const uint8_t d = spi_data(in->op, frame_);
  const bool locked = lock() >= 2;  // further programming disabled
  switch (in->kind) {
    case Kind::erase:
      start_cycle_ns(t, erase_ns_ > 0 ? erase_ns_ : 10 * kMs, Mem::none, Effect::erase);
      break;
    case Kind::load_ext_addr:
      ext_ = static_cast<uint8_t>(a);
      break;
    case Kind::loadpage_lo:
    case Kind::loadpage_hi:
      if (in->mem == Mem::flash && page_words_ != 0) {
        uint16_t& w = page_[a % page_words_];
        w = in->kind == Kind::loadpage_hi ? static_cast<uint16_t>((w & 0x00FF) | d << 8)
                                          : static_cast<uint16_t>((w & 0xFF00) | d);
      } else if (in->mem == Mem::eeprom && !epage_.empty()) {
        epage_[a % epage_.size()] = d;
      }
      break;
    case Kind::writepage:
      if (in->mem == Mem::flash && page_words_ != 0) {
        effect_page_ = page_;
        page_.assign(page_.size(), 0xFFFF);
        if (!locked) start_cycle(t, delay_of(in->m), Mem::flash, Effect::page, static_cast<uint32_t>(ext_) << 16 | a);
      } else if (in->mem == Mem::eeprom) {
        effect_epage_ = epage_;
        epage_.assign(epage_.size(), -1);
        if (!locked) start_cycle(t, delay_of(in->m), Mem::eeprom, Effect::eeprom_page, a);
      }
      break;
    case Kind::write_lo:
    case Kind::write_hi:
      if (in->mem == Mem::flash && !locked)
        start_cycle(t, delay_of(in->m), Mem::flash, Effect::byte, flash_byte(a, in->kind == Kind::write_hi), d);
      break;
    case Kind::write:
      switch (in->mem) {
        case Mem::eeprom:
          if (!locked && !st_.eeprom.empty()) start_cycle(t, delay_of(in->m), Mem::eeprom, Effect::eeprom, eeprom_addr(a), d);
          break;
        case Mem::lock:
          start_cycle(t, delay_of(in->m), Mem::lock, Effect::lock, 0,
                      locks_written(0xFF, d, data_mask(in->op), lock_bits(in->op, false)));
          break;
        case Mem::fuse:
          if (!locked) {
            start_cycle(t, delay_of(in->m), Mem::fuse, Effect::fuse, data_mask(in->op), d);
            effect_fuse_ = in->fuse;
          }
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
}

void SerialAvr::settle(uint64_t t) {
  if (effect_ == Effect::none || t < busy_until_) return;
  switch (effect_) {
    case Effect::erase:
      erase_chip();
      break;
    case Effect::page: {
      const uint32_t first = effect_address_ - effect_address_ % page_words_;
      for (uint32_t i = 0; i < page_words_; ++i) {
        const uint32_t byte = static_cast<uint32_t>((uint64_t{first + i} * 2) % st_.flash.size());
        program_byte(st_, faults_, byte, static_cast<uint8_t>(effect_page_[i]));
        program_byte(st_, faults_, byte + 1, static_cast<uint8_t>(effect_page_[i] >> 8));
      }
      break;
    }
    case Effect::byte:
      program_byte(st_, faults_, effect_address_, effect_value_);
      break;
    case Effect::eeprom:
      st_.eeprom[effect_address_] = effect_value_;
      break;
    case Effect::eeprom_page: {
      const uint32_t n = static_cast<uint32_t>(effect_epage_.size());
      const uint32_t first = effect_address_ - effect_address_ % n;
      for (uint32_t i = 0; i < n; ++i)
        if (effect_epage_[i] >= 0) st_.eeprom[eeprom_addr(first + i)] = static_cast<uint8_t>(effect_epage_[i]);
      break;
    }
    case Effect::lock:
      st_.lockbits &= effect_value_;
      break;
    case Effect::fuse: {
      // A stuck fuse bit (the stuck-fuse fault) keeps its level.
      const uint8_t mask = static_cast<uint8_t>(effect_address_ & ~faults_.stuck_fuse);
      uint8_t& f = st_.fuses[effect_fuse_];
      f = static_cast<uint8_t>((f & ~mask) | (effect_value_ & mask));
      break;
    }
    case Effect::none:
      break;
  }
  effect_ = Effect::none;
}

void SerialAvr::cut(uint64_t t, const char* rule) {
  if (effect_ == Effect::none || !busy(t)) return;
  if (effect_ == Effect::eeprom) st_.eeprom[effect_address_] = 0xFF;  // erased, not yet written
  violation(rule);
  effect_ = Effect::none;
  busy_until_ = t;
}

void SerialAvr::erase_chip() {
  std::fill(st_.flash.begin(), st_.flash.end(), 0xFF);
  const FuseBit e = layout_.eesave;
  const bool eesave = e.mask != 0 && !(st_.fuses[e.byte] & e.mask);
  if (!eesave) std::fill(st_.eeprom.begin(), st_.eeprom.end(), 0xFF);
  st_.lockbits = 0xFF;
  page_.assign(page_.size(), 0xFFFF);
}

Inputs SerialAvr::sense(uint64_t t) {
  settle(t);
  Inputs in;
  if (mode_ == Mode::serial && serial_allowed()) {
    in.bus = (miso_ || faults_.miso_high) ? kMiso : 0;
    in.bus_en = kMiso;
  }
  if (faults_.never_ready) in.ready = false;
  return in;
}

}  // namespace

std::unique_ptr<Chip> make_serial_avr(ChipState& state, const Faults& faults, const ChipType& type) {
  if (type.part == nullptr) return nullptr;
  return std::make_unique<SerialAvr>(state, faults, type);
}

std::array<uint8_t, 3> shipped_fuses(const ChipType& type) {
  return type.part == nullptr ? std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF} : layout_of(*type.part).shipped;
}

}  // namespace sim::chips
