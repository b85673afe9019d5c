// SPDX-License-Identifier: GPL-2.0-or-later
// The datasheets as a third witness of the programming modes (tests/support/
// datasheet_rows.h). First the program: whole runs of every operation of every family
// and mode, on the chip models, their traces replayed through the board into a witness
// that decodes the latch outputs through the socket's wiring tables; every PROG, WR and
// OE pulse, every XTAL1 load, every read of the data port and every serial instruction
// must be a row of the datasheet table. Then the models: driven pin by pin with each
// datasheet row they act on it, and a programming pulse in a pin combination the table
// does not list is their violation "undefined mode".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "sim/board.h"
#include "sim/chipdb.h"
#include "sim/chips/wiring.h"
#include "support/chip_run.h"
#include "support/datasheet_rows.h"
#include "support/sim_pins.h"

using namespace datasheet;
using sim::wiring::Signal;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// s51: the AT89S51/52 of the four-byte protocol, in the AT89S8252's socket.
enum class Socket : uint8_t { avr, mcs20, mcs40, s8252, s51 };

// One family's socket and datasheet rows.
struct Family {
  Socket socket;
  std::vector<Mcs51Row> modes;          // MCS-51 parallel
  std::vector<AvrPulseRow> pulses;      // AVR parallel
  std::vector<SerialRow> serial;        // serial instructions
};

Family family_of(const std::string& chip) {
  auto v = [](const auto& a) { return std::vector(a.begin(), a.end()); };
  if (chip == "at90s1200") return {Socket::avr, {}, v(kAt90sPulses), v(kAt90s1200Serial)};
  if (chip.rfind("at90s", 0) == 0) return {Socket::avr, {}, v(kAt90sPulses), v(kAt90sSerial)};
  if (chip.rfind("mega", 0) == 0) return {Socket::avr, {}, v(kMegaPulses), v(kMegaSerial)};
  if (chip == "at89c1051" || chip == "at89c2051" || chip == "at89c4051") return {Socket::mcs20, v(kAt89c2051Modes), {}, {}};
  if (chip.rfind("at89c5", 0) == 0) return {Socket::mcs40, v(kAt89c51Modes), {}, {}};
  if (chip == "at89s51") return {Socket::s51, {}, {}, v(kAt89s51Serial)};
  if (chip == "at89s52-1919") return {Socket::s51, {}, {}, v(kAt89s52Serial)};
  return {Socket::s8252, v(kAt89s8252Modes), {}, v(kAt89s8252Serial)};
}

template <size_t N>
uint32_t bit_of(const std::array<sim::wiring::Route, N>& t, Signal s) {
  return sim::wiring::bits(t, s);
}

// The latch outputs behind each signal of a socket, from its wiring table.
struct Lines {
  uint32_t supply_off, vpp12, reset, prog, xtal1, oe, wr, bs1, xa0, xa1, mosi, sck;
  std::array<uint32_t, 4> mode;
};

template <size_t N>
Lines lines_of(const std::array<sim::wiring::Route, N>& t) {
  return {bit_of(t, Signal::supply_off), bit_of(t, Signal::vpp12), bit_of(t, Signal::reset), bit_of(t, Signal::prog),
          bit_of(t, Signal::xtal1),      bit_of(t, Signal::oe),    bit_of(t, Signal::wr),    bit_of(t, Signal::bs1),
          bit_of(t, Signal::xa0),        bit_of(t, Signal::xa1),   bit_of(t, Signal::mosi),  bit_of(t, Signal::sck),
          {bit_of(t, Signal::mode_a), bit_of(t, Signal::mode_b), bit_of(t, Signal::mode_c), bit_of(t, Signal::mode_d)}};
}

Lines socket_lines(Socket s) {
  switch (s) {
    case Socket::avr: return lines_of(sim::wiring::kAvr);
    case Socket::mcs20: return lines_of(sim::wiring::kAt89c2051);
    case Socket::mcs40: return lines_of(sim::wiring::kAt89c51);
    case Socket::s8252:
    case Socket::s51: return lines_of(sim::wiring::kAt89s8252);
  }
  return {};
}

std::string hex(unsigned v) {
  char s[12];
  std::snprintf(s, sizeof s, "%02x", v);
  return s;
}
std::string levels(uint8_t pins) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += (pins >> i & 1) ? "H" : "L";
  return s;
}

// A chip in the socket that only watches: it decodes the latch outputs through the
// socket's wiring table and names each programming event by its datasheet row.
class Witness final : public sim::Chip {
 public:
  explicit Witness(const Family& f) : f_(f), w_(socket_lines(f.socket)) {}

  std::vector<std::string> unlisted;  // events that are no row of the table
  std::set<std::string> rows;         // rows the run used
  bool port_chosen = false;           // the read-back nibble was chosen since the lines last moved

  void drive(const sim::Outputs& out, uint64_t) override {
    const uint32_t now = sim::wiring::packed(out);
    port_chosen = false;
    if (now & w_.supply_off) {
      prev_ = now;
      bits_ = 0;
      return;
    }
    if (f_.socket == Socket::avr) avr(now, out);
    else mcs51(now);
    prev_ = now;
  }
  sim::Inputs sense(uint64_t) override { return {}; }
  void status_read(uint64_t) override {
    if (!port_chosen || (prev_ & w_.supply_off)) return;
    if (f_.socket != Socket::avr && programming(prev_) && (prev_ & w_.prog)) read_mcs51(prev_);
  }
  // The serial instruction cut short when the run ends.
  void end() {
    if (bits_ != 0) unlisted.push_back("serial: " + std::to_string(bits_) + " bits of an instruction left over");
  }

 private:
  bool high(uint32_t v, uint32_t line) const { return (v & line) != 0; }
  uint8_t mode_pins(uint32_t v) const {
    uint8_t p = 0;
    for (size_t i = 0; i < 4; ++i)
      if (v & w_.mode[i]) p = static_cast<uint8_t>(p | 1u << i);
    return p;
  }
  bool vpp12(uint32_t v) const { return high(v, w_.vpp12); }
  // The chip is in programming mode: RST high (5 V or 12 V) on the 20-pin part, 12 V on
  // the AT89S8252 in parallel mode (the AT89S51/52 have no parallel rows: any PROG pulse
  // at 12 V is unlisted), always on the AT89C51 socket (RST held high).
  bool programming(uint32_t v) const {
    if (f_.socket == Socket::mcs20) return vpp12(v) || high(v, w_.reset);
    if (f_.socket == Socket::s8252 || f_.socket == Socket::s51) return vpp12(v);
    return true;
  }

  void note(const std::string& row) { rows.insert(row); }

  void mcs51(uint32_t now) {
    if ((f_.socket == Socket::s8252 || f_.socket == Socket::s51) && !vpp12(now)) {
      const unsigned width = f_.socket == Socket::s51 ? 32 : 24;
      if (high(now, w_.reset)) serial(now, width, !high(prev_, w_.reset) || vpp12(prev_));
      else bits_ = 0;
      return;
    }
    if (!high(prev_, w_.prog) || high(now, w_.prog) || !programming(now)) return;
    // PROG falls: the mode pins and the voltage set up before this load are what count.
    const uint32_t was = (now & ~w_.prog) == (prev_ & ~w_.prog) ? now : prev_;
    const uint8_t pins = mode_pins(was);
    const Vpp vpp = vpp12(was) && vpp12(now) ? Vpp::V12 : Vpp::H;
    if (vpp == Vpp::H && !vpp12(now)) {
      // PROG low without the programming voltage programs nothing on a 12-volt part,
      // but only outside the programming rows (a 5-volt part would program there).
      for (const Mcs51Row& r : f_.modes)
        if (r.pulse && row_pins(r, pins))
          unlisted.push_back("PROG pulse at 5 V in the pins of " + std::string(r.op) + " (" + levels(pins) + ")");
      return;
    }
    for (const Mcs51Row& r : f_.modes)
      if (r.pulse && r.vpp == vpp && row_pins(r, pins)) return note(std::string(r.op));
    unlisted.push_back("PROG pulse at " + std::string(vpp == Vpp::V12 ? "12 V" : "5 V") + " in mode pins " +
                       levels(pins));
  }
  static bool row_pins(const Mcs51Row& r, uint8_t pins) {
    for (int i = 0; i < 4; ++i)
      if (!fits(r.pins[i], pins >> i & 1)) return false;
    return true;
  }
  void read_mcs51(uint32_t now) {
    const uint8_t pins = mode_pins(now);
    const Vpp vpp = vpp12(now) ? Vpp::V12 : Vpp::H;
    for (const Mcs51Row& r : f_.modes)
      if (!r.pulse && r.vpp == vpp && row_pins(r, pins)) return note("read: " + std::string(r.op));
    unlisted.push_back("data port read at " + std::string(vpp == Vpp::V12 ? "12 V" : "5 V") + " in mode pins " +
                       levels(pins));
  }

  void avr(uint32_t now, const sim::Outputs& out) {
    if (!vpp12(now)) {
      // Serial mode while RESET is low; a RESET pulse starts the instruction count anew.
      if (!high(now, w_.reset)) serial(now, 32, high(prev_, w_.reset) || vpp12(prev_));
      else bits_ = 0;
      return;
    }
    if (!vpp12(prev_)) {
      bits_ = 0;
      data_ = out.data_drive ? out.data : 0xFF;
      return;
    }
    const uint32_t changed = now ^ prev_;
    // A line that changes in the load of the edge counts with its level before it.
    const uint32_t set = (now & ~changed) | (prev_ & changed);
    if ((changed & w_.xtal1) && (now & w_.xtal1)) {
      const bool xa1 = high(set, w_.xa1), xa0 = high(set, w_.xa0), bs1 = high(set, w_.bs1);
      const AvrLoadRow* row = nullptr;
      for (const AvrLoadRow& r : kAvrLoads)
        if (fits(r.xa1, xa1) && fits(r.xa0, xa0) && fits(r.bs1, bs1)) row = &r;
      if (row == nullptr) {
        unlisted.push_back(std::string("XTAL1 load with XA1 XA0 BS1 = ") + (xa1 ? "1" : "0") + (xa0 ? "1" : "0") +
                           (bs1 ? "1" : "0"));
      } else if (row->load == Load::command) {
        command_ = data_;
        note("load command " + hex(command_));
      }
    }
    data_ = out.data_drive ? out.data : 0xFF;
    for (const auto& [line, strobe] : {std::pair{w_.wr, Strobe::wr}, std::pair{w_.oe, Strobe::oe}}) {
      if (!(changed & line) || (now & line)) continue;
      // WR takes BS1 as set up before it (tBVWL); OE drives the byte BS1 picks while low.
      const bool bs1 = high(strobe == Strobe::wr ? set : now, w_.bs1);
      const AvrPulseRow* row = nullptr;
      for (const AvrPulseRow& r : f_.pulses)
        if (r.command == command_ && r.strobe == strobe && fits(r.bs1, bs1)) row = &r;
      const char* name = strobe == Strobe::wr ? "WR" : "OE";
      if (row == nullptr)
        unlisted.push_back(std::string(name) + " pulse after command " + hex(command_) + " with BS1 " +
                           (bs1 ? "1" : "0"));
      else
        note(std::string(row->op));
    }
  }

  // SCK rising edges shift MOSI in; every `width` bits are one instruction.
  void serial(uint32_t now, unsigned width, bool restart) {
    if (restart) {
      if (bits_ != 0) unlisted.push_back("serial: " + std::to_string(bits_) + " bits of an instruction cut by reset");
      bits_ = 0;
    }
    if (!(now & w_.sck) || (prev_ & w_.sck) || restart) return;
    const bool mosi = high(((now ^ prev_) & w_.mosi) ? prev_ : now, w_.mosi);
    frame_[bits_ / 8] = static_cast<uint8_t>(frame_[bits_ / 8] << 1 | (mosi ? 1 : 0));
    if (++bits_ < width) return;
    bits_ = 0;
    for (const SerialRow& r : f_.serial) {
      const bool ok = width == 32 ? matches<4>(r.bits, frame_) : matches<3>(r.bits, {frame_[0], frame_[1], frame_[2]});
      if (ok) return note("serial: " + std::string(r.op));
    }
    std::string s = "serial instruction";
    for (unsigned i = 0; i < width / 8; ++i) s += " " + hex(frame_[i]);
    unlisted.push_back(s);
  }

  Family f_;
  Lines w_;
  uint32_t prev_ = 0x40;
  uint8_t command_ = 0xFF, data_ = 0xFF;
  unsigned bits_ = 0;
  std::array<uint8_t, 4> frame_{};
};

// A run's trace replayed into a witness; reads of the data port are the status reads
// that follow a move of SELECT IN, which picks the read-back nibble, after the lines
// last moved (the program's settling and ready reads move nothing).
void witness(const std::vector<std::string>& trace, Witness& w, uint16_t base = 0x278) {
  sim::Board board;
  board.reset();
  board.attach(&w);
  uint8_t control = 0;
  for (const std::string& line : trace) {
    char k = 0;
    unsigned a = 0, v = 0;
    if (std::sscanf(line.c_str(), "T %u", &v) == 1) {
      board.advance_ms(v);
    } else if (std::sscanf(line.c_str(), "%c %x %x", &k, &a, &v) == 3) {
      if (k == 'W' && a == base) board.write_data(static_cast<uint8_t>(v));
      if (k == 'W' && a == base + 2u) {
        const bool select_moved = ((control ^ v) & 0x0F) == 0x08;
        board.write_control(static_cast<uint8_t>(v));
        if (select_moved) w.port_chosen = true;
        control = static_cast<uint8_t>(v);
      }
      if (k == 'R' && a == base + 1u) board.read_status();
    }
  }
  w.end();
}

struct WalkCase {
  const char* chip;
  const char* mode;
  std::vector<const char*> runs;  // command sequences, run one after another on the same chip
  std::vector<const char*> rows;  // datasheet rows the runs must use
  const char* socket = nullptr;   // the chip in the socket, where it is not `chip`
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.chip << " " << c.mode; }

const std::vector<const char*> kFourByteRows{
    "serial: Programming Enable",          "serial: Chip Erase",      "serial: Read Program Memory (Byte Mode)",
    "serial: Write Program Memory (Byte Mode)", "serial: Write Lock Bits", "serial: Read Lock Bits",
    "serial: Read Signature Bytes"};

// Every operation of each family and mode: erase, blank check, write, verify and read
// of both memories, fuse write and read, lock read and every level; the power-up, the
// signature read and the power-down come with every run.
const WalkCase kWalks[] = {
    {"at90s1200", "p", {"etwp64cp64rp64", "wd16cd16rd16", "f?", "f255", "l?", "l2", "l3"},
     {"Chip Erase (lock bit erase at the end)", "Write Flash low byte", "Write Flash high byte", "Read Flash",
      "Write EEPROM", "Read EEPROM", "Write Fuse Bits", "Read Fuse and Lock Bits", "Write Lock Bits",
      "Read Signature Bytes"}},
    {"at90s2313", "p", {"etwp64cp64rp64", "wd16cd16rd16", "f?", "f255", "l?", "l2", "l3"},
     {"Chip Erase (lock bit erase at the end)", "Write Flash low byte", "Write Flash high byte", "Read Flash",
      "Write EEPROM", "Read EEPROM", "Write Fuse Bits", "Read Fuse and Lock Bits", "Write Lock Bits",
      "Read Signature Bytes"}},
    {"at90s8515", "p", {"etwp64cp64rp64", "wd16cd16rd16", "f?", "f255", "l?", "l2", "l3"},
     {"Chip Erase (lock bit erase at the end)", "Write Flash low byte", "Write Flash high byte", "Read Flash",
      "Write EEPROM", "Read EEPROM", "Write Fuse Bits", "Read Fuse and Lock Bits", "Write Lock Bits",
      "Read Signature Bytes"}},
    {"mega603", "p", {"etwp512cp512rp512", "wd16cd16rd16", "f?", "f255", "l?", "l2", "l3"},
     {"Chip Erase", "Write Flash page", "Read Flash", "Write EEPROM", "Read EEPROM", "Write Fuse Bits",
      "Read Fuse and Lock Bits", "Write Lock Bits", "Read Signature Bytes"}},
    {"mega103", "p", {"etwp512cp512rp512", "wd16cd16rd16", "f?", "l2"},
     {"Chip Erase", "Write Flash page", "Read Flash", "Write EEPROM", "Read Fuse and Lock Bits", "Write Lock Bits"}},
    {"at90s1200", "s", {"etwp64cp64rp64", "wd16cd16rd16", "l2"},
     {"serial: Programming Enable", "serial: Chip Erase", "serial: Read Program Memory", "serial: Write Program Memory",
      "serial: Read EEPROM Memory", "serial: Write EEPROM Memory", "serial: Write Lock Bits",
      "serial: Read Signature Byte"}},
    {"at90s2313", "s", {"etwp64cp64rp64", "wd16cd16rd16", "l2"},
     {"serial: Programming Enable", "serial: Chip Erase", "serial: Read Program Memory", "serial: Write Program Memory",
      "serial: Read EEPROM Memory", "serial: Write EEPROM Memory", "serial: Write Lock Bits",
      "serial: Read Signature Bytes"}},
    {"at90s4414", "s", {"etwp64cp64rp64", "wd16cd16rd16", "l3"}, {"serial: Write Lock Bits"}},
    {"mega603", "s", {"etwp512cp512rp512", "wd16cd16rd16", "f?", "f255", "l?", "l2"},
     {"serial: Programming Enable", "serial: Chip Erase", "serial: Read Program Memory",
      "serial: Load Program Memory Page", "serial: Write Program Memory Page", "serial: Read EEPROM Memory",
      "serial: Write EEPROM Memory", "serial: Read Fuse Bits", "serial: Write Fuse Bits", "serial: Read Lock Bits",
      "serial: Write Lock Bits", "serial: Read Signature Bytes"}},
    {"at89c1051", "p", {"etwp64cp64rp64", "l2"}, {}},
    {"at89c2051", "p", {"etwp64cp64rp64", "l2", "l3"},
     {"Chip Erase", "Write Code Data", "read: Read Code Data", "Write Lock Bit-1", "Write Lock Bit-2",
      "read: Read Signature Byte"}},
    {"at89c4051", "p", {"etwp64cp64rp64", "l3"}, {}},
    {"at89c51", "p", {"etwp64cp64rp64", "l2", "l3", "l4"},
     {"Chip Erase", "Write Code Data", "read: Read Code Data", "Write Lock Bit-1", "Write Lock Bit-2",
      "Write Lock Bit-3", "read: Read Signature Byte"}},
    {"at89c52", "p", {"etwp64cp64rp64", "l4"}, {}},
    {"at89c55", "p", {"etwp64cp64rp64", "l4"}, {}},
    {"at89s8252", "p", {"etwp64cp64rp64", "wd16cd16rd16", "f?", "f0", "f?", "f1", "l?", "l2", "l?", "l4", "l?"},
     {"Chip Erase", "Write (10K bytes) Memory", "read: Read (10K bytes) Memory", "Write Lock Bits",
      "read: Read Lock Bits", "read: Read Atmel/Device Code", "Serial Prog. Enable/Disable",
      "read: Read Serial Prog. Fuse"}},
    {"at89s8252", "s", {"etwp64cp64rp64", "wd16cd16rd16", "l2"},
     {"serial: Programming Enable", "serial: Chip Erase", "serial: Read Code Memory", "serial: Write Code Memory",
      "serial: Read Data Memory", "serial: Write Data Memory", "serial: Write Lock Bits"}},
    {"at89s51", "s", {"etwp64cp64rp64", "l?", "l2", "l?", "l3", "l4", "l?"}, kFourByteRows},
    // The at89s52 name on an AT89S52 of datasheet 1919: the program finds its protocol
    // with the first instruction, and only then reads the lock bits.
    {"at89s52", "s", {"etwp64cp64rp64", "l2", "cp1l?", "l3", "l4"}, kFourByteRows, "at89s52-1919"},
};

class DatasheetWalk : public ::testing::TestWithParam<std::tuple<WalkCase, bool>> {};

TEST_P(DatasheetWalk, EveryEventOfTheProgramIsARowOfTheDatasheet) {
  const auto& [c, fast] = GetParam();
  const char* socket = c.socket != nullptr ? c.socket : c.chip;
  SKIP_WITHOUT_MODEL(socket);
  Sandbox sb;
  sb.ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + (fast ? "FAST=1\n" : ""));
  if (c.socket != nullptr) sb.sim.chip = c.socket;
  sb.write("fw.bin", chip_run::image(512));
  std::set<std::string> used;
  for (const char* ops : c.runs) {
    const RunResult r = sb.run({c.chip, "fw.bin", c.mode, ops}, "\n");
    Witness w(family_of(socket));
    witness(r.trace, w);
    used.insert(w.rows.begin(), w.rows.end());
    std::string bad;
    for (const std::string& e : w.unlisted) bad += "\n  " + e;
    EXPECT_TRUE(w.unlisted.empty()) << c.chip << " " << c.mode << " " << ops << ": events the datasheet does not list:"
                                    << bad;
  }
  for (const char* row : c.rows) EXPECT_TRUE(used.count(row)) << c.chip << " " << c.mode << ": no run used \"" << row << "\"";
}

INSTANTIATE_TEST_SUITE_P(AllFamilies, DatasheetWalk, ::testing::Combine(::testing::ValuesIn(kWalks), ::testing::Bool()),
                         [](const auto& i) {
                           const WalkCase& c = std::get<0>(i.param);
                           return std::string(c.chip) + (*c.mode == 's' ? "Serial" : "Parallel") +
                                  (std::get<1>(i.param) ? "Fast" : "");
                         });

// ---- The models against the rows ----

std::string label(std::string_view chip, const std::string& what, std::string_view op) {
  std::string s(chip);
  s.append(" ").append(what);
  if (!op.empty()) s.append(" ").append(op);
  return s;
}

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kUs;

const char* const kUndefinedProg = "undefined mode: PROG pulse at 12 V in mode pins the datasheet does not list";
const char* const kUndefinedWr = "undefined mode: WR pulse after a command byte the datasheet does not list";

// The latch outputs of a set of signals, split into the bench's command and address latches.
void put(Bench& b, uint32_t packed) {
  if (static_cast<uint16_t>(packed >> 8) != b.out.addr) b.addr(static_cast<uint16_t>(packed >> 8));
  if (static_cast<uint8_t>(packed) != b.out.cmd) b.cmd(static_cast<uint8_t>(packed));
}

uint32_t mode_lines(const Lines& w, uint8_t pins) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i)
    if (pins >> i & 1) v |= w.mode[i];
  return v;
}

// The table's row for exactly these pins: a programming row (`pulse`) or a read row.
const Mcs51Row* row_of(const std::vector<Mcs51Row>& rows, uint8_t pins, bool pulse) {
  for (const Mcs51Row& r : rows) {
    if (r.pulse != pulse) continue;
    uint8_t p = 0;
    for (int i = 0; i < 4; ++i)
      if (r.pins[i] == Lv::H) p = static_cast<uint8_t>(p | 1u << i);
    if (p == pins) return &r;
  }
  return nullptr;
}

// An MCS-51 part powered into programming mode at 5 V with its address at 5 (the
// 20-pin part: its counter at 0), PROG high, the mode pins at `pins`.
void mcs51_enter(Bench& b, Socket s, const Lines& w, uint8_t pins) {
  const uint32_t modes = mode_lines(w, pins);
  if (s == Socket::mcs20) {
    put(b, 0);  // supply on, RST, PROG, XTAL1 low
    b.wait(1 * kMs);
    put(b, w.reset);  // RST rises at 5 V: the counter is reset
    put(b, w.reset | w.prog | modes);
  } else {
    put(b, w.prog);  // supply on, PROG high
    b.wait(10 * kMs);  // the oscillator's start
    put(b, w.prog | modes | (5u << 8));
  }
  b.wait(5 * kUs);  // ENABLE high before 12 V (tEHSH)
}

// One PROG pulse at 12 V in the mode pins `pins` with P0 (P1) = `data`; the pulse is
// 10 ms long where the row takes one, else 2 us.
void mcs51_pulse(Bench& b, Socket s, const Lines& w, uint8_t pins, uint8_t data, bool long_pulse) {
  mcs51_enter(b, s, w, pins);
  const uint32_t set = b.out.cmd | uint32_t{b.out.addr} << 8;
  b.data(data);
  put(b, set | w.vpp12);
  b.wait(20 * kUs);  // tSHGL
  put(b, (set | w.vpp12) & ~w.prog);
  b.wait(long_pulse ? 11 * kMs : 2 * kUs);
  put(b, set | w.vpp12);
  b.wait(20 * kUs);  // tGHSL, and the hold of address and data
  b.wait(5 * kMs);   // the self-timed cycle (tWC), with 12 V on
  put(b, set);
  b.release();
}

// What a row does to a chip whose program memory holds 0x00 but for an erased byte at
// `at`, and whose lock bits and fuse are unprogrammed, with 0x5A (code) or 0x1E (lock bits, fuse: P0.0 low) on the data port.
bool mcs51_effect(const std::string& op, const sim::ChipState& st, uint32_t at) {
  if (op.rfind("Write Code", 0) == 0 || op.rfind("Write (10K", 0) == 0) return st.flash[at] == 0x5A;
  if (op == "Chip Erase") return st.flash[at + 1] == 0xFF && st.lockbits == 0xFF;
  if (op == "Write Lock Bit-1") return st.lockbits == static_cast<uint8_t>(~sim::kMcsLb1);
  if (op == "Write Lock Bit-2") return st.lockbits == static_cast<uint8_t>(~sim::kMcsLb2);
  if (op == "Write Lock Bit-3") return st.lockbits == static_cast<uint8_t>(~sim::kMcsLb3);
  if (op == "Write Lock Bits") return (st.lockbits & (sim::kMcsLb1 | sim::kMcsLb2 | sim::kMcsLb3)) == 0;
  if (op == "Serial Prog. Enable/Disable") return (st.fuse & sim::kS8252Fuses) == 0;
  return false;
}

struct Mcs51Part {
  const char* chip;
  uint32_t address;  // where the bench's pulse writes
};

void PrintTo(const Mcs51Part& p, std::ostream* os) { *os << p.chip; }

class DatasheetModels : public ::testing::TestWithParam<Mcs51Part> {};

// Every pin combination at 12 V, with a PROG pulse: a row of the table does what the
// row says and breaks no rule; any other combination changes nothing and is the
// violation "undefined mode".
TEST_P(DatasheetModels, Mcs51ProgPulseActsOnExactlyTheRowsOfTheTable) {
  const Mcs51Part& p = GetParam();
  const Family f = family_of(p.chip);
  const Lines w = socket_lines(f.socket);
  for (uint8_t pins = 0; pins < 16; ++pins) {
    const Mcs51Row* row = row_of(f.modes, pins, true);
    SCOPED_TRACE(label(p.chip, levels(pins), row ? row->op : ""));
    Bench b(p.chip);
    std::fill(b.state.flash.begin(), b.state.flash.end(), 0x00);
    b.state.flash[p.address] = 0xFF;  // erased where the pulse writes
    b.state.lockbits = 0xFF;
    b.state.fuse = 0xFF;
    const sim::ChipState before = b.state;
    const bool code = row != nullptr && (row->op.rfind("Write Code", 0) == 0 || row->op.rfind("Write (10K", 0) == 0);
    mcs51_pulse(b, f.socket, w, pins, code ? 0x5A : 0x1E, row != nullptr && row->long_pulse);
    if (row != nullptr) {
      EXPECT_TRUE(mcs51_effect(std::string(row->op), b.state, p.address));
      EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
    } else {
      EXPECT_EQ(b.state.flash, before.flash);
      EXPECT_EQ(b.state.lockbits, before.lockbits);
      EXPECT_EQ(b.state.fuse, before.fuse);
      EXPECT_EQ(b.log.count(), 1u) << b.log.summary(4);
      if (b.log.count() != 0) {
        EXPECT_STREQ(b.log.first()[0].rule, kUndefinedProg);
      }
    }
  }
}

// Every pin combination with PROG high at the voltage of the table's read rows: the
// chip drives its data port in exactly the read rows.
TEST_P(DatasheetModels, Mcs51DataPortDrivenInExactlyTheReadRows) {
  const Mcs51Part& p = GetParam();
  const Family f = family_of(p.chip);
  const Lines w = socket_lines(f.socket);
  for (uint8_t pins = 0; pins < 16; ++pins) {
    const Mcs51Row* row = row_of(f.modes, pins, false);
    SCOPED_TRACE(label(p.chip, levels(pins), row ? row->op : ""));
    Bench b(p.chip);
    mcs51_enter(b, f.socket, w, pins);
    const Vpp vpp = f.socket == Socket::s8252 ? Vpp::V12 : Vpp::H;
    if (vpp == Vpp::V12) put(b, (b.out.cmd | uint32_t{b.out.addr} << 8) | w.vpp12);
    b.wait(20 * kUs);
    EXPECT_EQ(b.sense().bus_en != 0, row != nullptr);
    EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
  }
}

INSTANTIATE_TEST_SUITE_P(Mcs51, DatasheetModels,
                         ::testing::Values(Mcs51Part{"at89c2051", 0}, Mcs51Part{"at89c1051", 0},
                                           Mcs51Part{"at89c51", 5}, Mcs51Part{"at89c55", 5},
                                           Mcs51Part{"at89s8252", 5}),
                         [](const auto& i) { return std::string(i.param.chip); });

// AVR parallel: Load Command `command`, address 0, data `data`, then one WR pulse
// (BS1 low), long enough for Chip Erase and Write Fuse Bits.
void avr_wr(Bench& b, uint8_t command, uint8_t data, uint64_t low) {
  const Lines w = socket_lines(Socket::avr);
  const uint32_t idle = w.vpp12 | w.wr | w.oe;
  put(b, 0);
  b.wait(1 * kUs);
  put(b, idle | w.xa1 | w.xa0);  // 12 V on RESET, XA1 XA0 = 1 1
  b.wait(1 * kUs);
  auto load = [&](uint32_t lines, uint8_t v) {
    put(b, idle | lines);
    b.data(v);
    put(b, idle | lines | w.xtal1);
    put(b, idle | lines);
  };
  load(w.xa1, command);  // Load Command
  load(0, 0x00);         // address low byte
  load(w.bs1, 0x00);     // address high byte
  load(w.xa0, data);     // data
  put(b, idle & ~w.wr);
  b.wait(low);
  put(b, idle);
  b.wait(30 * kMs);
  put(b, idle & ~w.vpp12);
  put(b, w.supply_off);
}

// Each command byte loaded before a WR pulse: the rows of the table take effect without
// a broken rule; any other byte changes nothing and is the violation "undefined mode".
TEST(DatasheetModelsAvr, WrPulseActsOnExactlyTheCommandsOfTheTable) {
  for (const char* chip : {"at90s1200", "at90s2313", "at90s8515", "mega603"}) {
    const auto pulses = family_of(chip).pulses;
    for (unsigned command = 0; command < 256; ++command) {
      const AvrPulseRow* row = nullptr;
      for (const AvrPulseRow& r : pulses)
        if (r.command == command && r.strobe == Strobe::wr) row = &r;
      SCOPED_TRACE(label(chip, "command " + hex(command), row ? row->op : ""));
      Bench b(chip);
      b.state.flash[0] = 0x00;
      const sim::ChipState before = b.state;
      const bool long_pulse = command == 0x80 || command == 0x40;
      avr_wr(b, static_cast<uint8_t>(command), command == 0x20 ? 0xF9 : 0x5A, long_pulse ? 20 * kMs : 1 * kUs);
      if (row == nullptr) {
        EXPECT_EQ(b.state.flash, before.flash);
        EXPECT_EQ(b.state.eeprom, before.eeprom);
        EXPECT_EQ(b.state.lockbits, before.lockbits);
        EXPECT_EQ(b.state.fuse, before.fuse);
        EXPECT_EQ(b.log.count(), 1u) << b.log.summary(4);
        if (b.log.count() != 0) {
          EXPECT_STREQ(b.log.first()[0].rule, kUndefinedWr);
        }
        continue;
      }
      for (const auto& v : b.log.first()) EXPECT_STRNE(v.rule, kUndefinedWr);
      if (std::string(chip) == "mega603") continue;  // its page and fuse loads are not the AT90S rows
      EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
      switch (command) {
        case 0x80: EXPECT_EQ(b.state.flash[0], 0xFF); break;
        case 0x10: EXPECT_EQ(b.state.flash[0], 0x00 & 0x5A); break;  // no erase: programming clears bits
        case 0x11: EXPECT_EQ(b.state.eeprom[0], 0x5A); break;
        case 0x20: EXPECT_EQ(b.state.lockbits & (sim::kAvrLb1 | sim::kAvrLb2), 0); break;
        case 0x40: EXPECT_NE(b.state.fuse, before.fuse); break;
        default: break;
      }
    }
  }
}

// OE low after each command byte, with BS1 as the row gives it: the chip drives DATA
// after exactly the read commands of the table.
TEST(DatasheetModelsAvr, DataDrivenAfterExactlyTheReadCommandsOfTheTable) {
  const Lines w = socket_lines(Socket::avr);
  for (const char* chip : {"at90s1200", "at90s2313", "at90s8515"}) {
    const auto pulses = family_of(chip).pulses;
    for (unsigned command = 0; command < 256; ++command) {
      const AvrPulseRow* row = nullptr;
      for (const AvrPulseRow& r : pulses)
        if (r.command == command && r.strobe == Strobe::oe) row = &r;
      SCOPED_TRACE(label(chip, "command " + hex(command), ""));
      Bench b(chip);
      const uint32_t idle = w.vpp12 | w.wr | w.oe;
      put(b, 0);
      put(b, idle | w.xa1 | w.xa0);
      put(b, idle | w.xa1);
      b.data(static_cast<uint8_t>(command));
      put(b, idle | w.xa1 | w.xtal1);
      put(b, idle | w.xa1);
      b.release();
      const uint32_t bs1 = row != nullptr && row->bs1 == Lv::H ? w.bs1 : 0;
      put(b, (idle | w.xa1 | w.xa0 | bs1) & ~w.oe);
      EXPECT_EQ(b.sense().bus_en != 0, row != nullptr);
      EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
    }
  }
}

// ---- The four-byte serial models against their rows ----

using Frame = std::array<uint8_t, 4>;

const SerialRow* serial_row(const std::vector<SerialRow>& rows, const Frame& f) {
  for (const SerialRow& r : rows)
    if (matches<4>(r.bits, f)) return &r;
  return nullptr;
}

// A Write Lock Bits frame's mode (note 1: B1 B2 = 00 mode 1 ... 11 mode 4), and the lock
// bits the modes below it leave programmed, which the datasheets ask for first.
int lock_mode(const Frame& f) { return 1 + (f[1] & 0x03); }
uint8_t lock_bits_below(int mode) {
  const std::array<uint8_t, 3> lb{sim::kMcsLb1, sim::kMcsLb2, sim::kMcsLb3};
  uint8_t v = 0xFF;
  for (int m = 2; m < mode; ++m) v = static_cast<uint8_t>(v & ~lb[static_cast<size_t>(m - 2)]);
  return v;
}

// The chip powered with RST high, its clock run 10 ms, Programming Enable, then `f`: the
// fourth byte's answer (0xFF: MISO not driven, or all ones).
uint8_t four_byte(Bench& b, const Frame& f) {
  b.cmd(sim_pins::kReset);
  b.wait(10 * kMs);
  for (const uint8_t v : {0xAC, 0x53, 0x00, 0x00}) sim_pins::spi(b, sim_pins::kReset, v);
  uint8_t answer = 0xFF;
  for (const uint8_t v : f) answer = sim_pins::spi(b, sim_pins::kReset, v);
  return answer;
}

// Every first byte, and every second byte after 1010 1100, with the address 0122H or
// 0123H and the data 5AH: the AT89S51/52 models answer in the fourth byte and change the
// chip in exactly the rows of the table, as each row says; a page mode instruction is
// their violation; every other frame does nothing and breaks no rule.
TEST(DatasheetModelsFourByte, TheModelsTakeExactlyTheInstructionsOfTheTable) {
  for (const char* chip : {"at89s51", "at89s52-1919"}) {
    const std::vector<SerialRow> rows = family_of(chip).serial;
    std::vector<Frame> frames;
    for (unsigned op = 0; op < 256; ++op)
      for (const uint8_t a_low : {0x22, 0x23}) frames.push_back({static_cast<uint8_t>(op), 0x01, a_low, 0x5A});
    for (unsigned b2 = 0; b2 < 256; ++b2) frames.push_back({0xAC, static_cast<uint8_t>(b2), 0x22, 0x5A});
    for (const Frame& f : frames) {
      const SerialRow* row = serial_row(rows, f);
      const std::string op = row != nullptr ? std::string(row->op) : "";
      bool page = false;
      for (const SerialRow& r : kAt89s51PageSerial) page = page || matches<4>(r.bits, f);
      SCOPED_TRACE(label(chip, hex(f[0]) + " " + hex(f[1]) + " " + hex(f[2]) + " " + hex(f[3]), op));
      const uint32_t at = 0x0100u | f[2];
      const uint8_t locks = op == "Write Lock Bits" ? lock_bits_below(lock_mode(f)) : 0xFF;
      // The answer, on a chip of 00H bytes: a read row's byte, else nothing.
      {
        Bench b(chip);
        std::fill(b.state.flash.begin(), b.state.flash.end(), 0x00);
        b.state.lockbits = locks;
        const uint8_t answer = four_byte(b, f);
        uint8_t want = 0xFF;
        if (op == "Programming Enable") want = 0x69;
        if (op == "Read Program Memory (Byte Mode)" || op == "Read Lock Bits") want = 0x00;
        if (op == "Read Signature Bytes") want = b.state.signature[f[1] & 0x03];
        EXPECT_EQ(answer, want);
        EXPECT_EQ(b.log.count(), page ? 1u : 0u) << b.log.summary(4);
      }
      // The effect, on a chip of 00H bytes but for erased bytes at 0122H and 0123H.
      Bench b(chip);
      std::fill(b.state.flash.begin(), b.state.flash.end(), 0x00);
      b.state.flash[0x122] = b.state.flash[0x123] = 0xFF;
      b.state.lockbits = locks;
      std::vector<uint8_t> flash = b.state.flash;
      uint8_t lockbits = locks;
      if (op == "Chip Erase") {
        std::fill(flash.begin(), flash.end(), 0xFF);
        lockbits = 0xFF;
      }
      if (op == "Write Program Memory (Byte Mode)") flash[at] = 0x5A;
      if (op == "Write Lock Bits") lockbits = lock_bits_below(lock_mode(f) + 1);
      four_byte(b, f);
      b.wait(501 * kMs);  // tERASE, and more than tSWC
      EXPECT_TRUE(b.state.flash == flash);
      EXPECT_EQ(b.state.lockbits, lockbits);
      EXPECT_EQ(b.log.count(), page ? 1u : 0u) << b.log.summary(4);
    }
  }
}

}  // namespace
