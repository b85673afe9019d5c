// SPDX-License-Identifier: GPL-2.0-or-later
// The chips' programming modes and timing figures as their datasheets give them,
// written from the datasheet pages named beside each row and from nothing else: a
// third witness that neither the program nor the chip models had a hand in.
//
// Mode rows name the control pins of each operation: for the MCS-51 parts the four
// mode pins, whether PROG pulses and the level of the programming voltage; for the AVR
// parallel mode what an XTAL1 pulse loads (XA1, XA0, BS1) and the command byte that a WR
// or OE pulse carries out (with BS1); for the serial modes each instruction's bits.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace datasheet {

// A pin level in a mode table: low, high, or left open by the datasheet.
enum class Lv : uint8_t { L, H, X };

constexpr bool fits(Lv want, bool high) { return want == Lv::X || (want == Lv::H) == high; }

// ---- MCS-51 parallel programming ----

// The programming-voltage pin (EA/VPP, RST/VPP): H = logic high (5 V), V12 = 12 V.
enum class Vpp : uint8_t { H, V12 };

struct Mcs51Row {
  std::string_view op;      // the mode as the datasheet names it
  std::array<Lv, 4> pins;   // P2.6 P2.7 P3.6 P3.7 (40-pin), P3.3 P3.4 P3.5 P3.7 (20-pin)
  bool pulse;               // PROG pulses low (a programming mode); false: PROG high, data out
  Vpp vpp;
  bool long_pulse;          // the operation takes a 10 ms PROG pulse
  std::string_view source;  // document, edition, page/table
};

using enum Lv;

// AT89C51 (0265G-02/00) and AT89C52 (0313H-02/00), "Flash Programming Modes" (0265G
// p. 7, 0313H p. 14): RST H, PSEN L in every mode; EA/VPP "H/12V" in the programming
// modes (12 V for the 12-volt parts this socket takes), H in the read modes. The AT89C55
// datasheet (0447) was not at hand: its part takes the AT89C51/52 rows.
inline constexpr std::array<Mcs51Row, 7> kAt89c51Modes{{
    {"Write Code Data", {L, H, H, H}, true, Vpp::V12, false, "0265G p. 7, 0313H p. 14"},
    {"Read Code Data", {L, L, H, H}, false, Vpp::H, false, "0265G p. 7, 0313H p. 14"},
    {"Write Lock Bit-1", {H, H, H, H}, true, Vpp::V12, false, "0265G p. 7, 0313H p. 14"},
    {"Write Lock Bit-2", {H, H, L, L}, true, Vpp::V12, false, "0265G p. 7, 0313H p. 14"},
    {"Write Lock Bit-3", {H, L, H, L}, true, Vpp::V12, false, "0265G p. 7, 0313H p. 14"},
    {"Chip Erase", {H, L, L, L}, true, Vpp::V12, true, "0265G p. 7 note 1, 0313H p. 14 note 1"},
    {"Read Signature Byte", {L, L, L, L}, false, Vpp::H, false, "0265G p. 7, 0313H p. 14"},
}};

// AT89C1051 (0366E-02/00 p. 7), AT89C2051 (0368E-02/00 p. 7; 0368H-MICRO-6/08 p. 9),
// AT89C4051 (1001F-MICRO-6/08 p. 9), "Flash Programming Modes": the mode pins P3.3,
// P3.4, P3.5, P3.7; RST/VPP at 12 V in the programming modes, H in the read modes.
inline constexpr std::array<Mcs51Row, 6> kAt89c2051Modes{{
    {"Write Code Data", {L, H, H, H}, true, Vpp::V12, false, "0366E p. 7, 0368E p. 7, 1001F p. 9"},
    {"Read Code Data", {L, L, H, H}, false, Vpp::H, false, "0366E p. 7, 0368E p. 7, 1001F p. 9"},
    {"Write Lock Bit-1", {H, H, H, H}, true, Vpp::V12, false, "0366E p. 7, 0368E p. 7, 1001F p. 9"},
    {"Write Lock Bit-2", {H, H, L, L}, true, Vpp::V12, false, "0366E p. 7, 0368E p. 7, 1001F p. 9"},
    {"Chip Erase", {H, L, L, L}, true, Vpp::V12, true, "0366E p. 7 note 2, 0368E p. 7, 1001F p. 9"},
    {"Read Signature Byte", {L, L, L, L}, false, Vpp::H, false, "0366E p. 7, 0368E p. 7, 1001F p. 9"},
}};

// AT89S8252 (0401G-MICRO-3/06 p. 27; 0401E-02/00 p. 22 the same), "Flash and EEPROM
// Parallel Programming Modes": RST H, PSEN L, EA/VPP 12 V in every mode. Note 2: Chip
// Erase and the Serial Programming Fuse take a 10 ms PROG pulse.
inline constexpr std::array<Mcs51Row, 8> kAt89s8252Modes{{
    {"Chip Erase", {H, L, L, L}, true, Vpp::V12, true, "0401G p. 27 note 2"},
    {"Write (10K bytes) Memory", {L, H, H, H}, true, Vpp::V12, false, "0401G p. 27"},
    {"Read (10K bytes) Memory", {L, L, H, H}, false, Vpp::V12, false, "0401G p. 27"},
    {"Write Lock Bits", {H, L, H, L}, true, Vpp::V12, false, "0401G p. 27"},
    {"Read Lock Bits", {H, H, L, L}, false, Vpp::V12, false, "0401G p. 27"},
    {"Read Atmel/Device Code", {L, L, L, L}, false, Vpp::V12, false, "0401G p. 27"},
    {"Serial Prog. Enable/Disable", {L, H, L, H}, true, Vpp::V12, true, "0401G p. 27 note 2"},
    {"Read Serial Prog. Fuse", {H, H, L, H}, false, Vpp::V12, false, "0401G p. 27"},
}};

// ---- AVR parallel programming ----

// What a positive XTAL1 pulse loads, by XA1 XA0 (and BS1): 0838D Table 14 p. 27, 0839I
// Table 24 p. 62 ("XA1 and XA0 Coding"); Load Command with BS1 "0" (0838D p. 28, 0839I
// p. 62, "Load Command 'Chip Erase'": "2. Set BS to '0'").
enum class Load : uint8_t { address, data, command, none };
struct AvrLoadRow {
  Load load;
  Lv xa1, xa0, bs1;
  std::string_view source;
};
inline constexpr std::array<AvrLoadRow, 4> kAvrLoads{{
    {Load::address, L, L, X, "0838D Table 14 p. 27, 0839I Table 24 p. 62 (BS1 picks the byte)"},
    {Load::data, L, H, X, "0838D Table 14 p. 27, 0839I Table 24 p. 62"},
    {Load::command, H, L, L, "0838D Table 14 p. 27 and p. 28, 0839I Table 24 p. 62"},
    {Load::none, H, H, X, "0838D Table 14 p. 27: no action, idle"},
}};

enum class Strobe : uint8_t { wr, oe };
struct AvrPulseRow {
  std::string_view op;
  uint8_t command;  // the command byte loaded before the pulse
  Strobe strobe;    // WR: the chip writes; OE: it drives DATA
  Lv bs1;
  std::string_view source;
};

// AT90S1200 (0838D-07/98, "Parallel Programming", pp. 28-30) and AT90S2313 (0839I-AVR-
// 06/02, pp. 62-66): the commands of Table 15 (0838D p. 27) and Table 25 (0839I p. 62).
// The AT90S4414/8515 datasheet (0841) was not at hand: those parts take these rows,
// whose command coding all the AT90S datasheets share.
inline constexpr std::array<AvrPulseRow, 10> kAt90sPulses{{
    {"Chip Erase (lock bit erase at the end)", 0x80, Strobe::wr, X, "0838D p. 28, 0839I p. 62"},
    {"Write Flash low byte", 0x10, Strobe::wr, L, "0838D p. 28, 0839I p. 63"},
    {"Write Flash high byte", 0x10, Strobe::wr, H, "0838D p. 28, 0839I p. 63"},
    {"Write EEPROM", 0x11, Strobe::wr, X, "0838D p. 30, 0839I p. 65"},
    {"Write Fuse Bits", 0x40, Strobe::wr, X, "0838D p. 30, 0839I p. 65"},
    {"Write Lock Bits", 0x20, Strobe::wr, X, "0838D p. 30, 0839I p. 65"},
    {"Read Flash", 0x02, Strobe::oe, X, "0838D p. 30, 0839I p. 65 (BS1 picks the byte)"},
    {"Read EEPROM", 0x03, Strobe::oe, L, "0838D p. 30, 0839I p. 65"},
    {"Read Fuse and Lock Bits", 0x04, Strobe::oe, H, "0838D p. 30 (\"BS needs to be set to '1'\"), 0839I p. 66"},
    {"Read Signature Bytes", 0x08, Strobe::oe, L, "0838D p. 30, 0839I p. 66"},
}};

// ATmega603/103: the datasheet (0945) was not at hand. The command bytes are the AVR
// coding of 0838D Table 15 and 0839I Table 25, which the ATmega603/103 keep; BS1 at the
// pulse is left open (X) where only the ATmega datasheet could say it.
inline constexpr std::array<AvrPulseRow, 9> kMegaPulses{{
    {"Chip Erase", 0x80, Strobe::wr, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Write Flash page", 0x10, Strobe::wr, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Write EEPROM", 0x11, Strobe::wr, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Write Fuse Bits", 0x40, Strobe::wr, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Write Lock Bits", 0x20, Strobe::wr, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Read Flash", 0x02, Strobe::oe, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Read EEPROM", 0x03, Strobe::oe, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Read Fuse and Lock Bits", 0x04, Strobe::oe, X, "0945 not at hand: 0838D Table 15 p. 27"},
    {"Read Signature Bytes", 0x08, Strobe::oe, X, "0945 not at hand: 0838D Table 15 p. 27"},
}};

// ---- Serial instructions ----

// An instruction's bits as the datasheet writes them, MSB first, bytes separated by
// spaces: '0' and '1' are fixed, every other letter (a, b, H, i, o, x) is an address,
// data or don't-care bit. Where the datasheet numbers the lock bits in place ("x21x"),
// they are written l here, so that a lock bit 1 does not read as a fixed 1.
struct SerialRow {
  std::string_view op;
  std::string_view bits;
  std::string_view source;
};

// The bytes of `bits` (4 for the AVR and the AT89S51/52, 3 for the AT89S8252): which
// bits are fixed, and their values.
template <size_t N>
struct Pattern {
  std::array<uint8_t, N> mask{}, value{};
};
template <size_t N>
constexpr Pattern<N> pattern(std::string_view bits) {
  Pattern<N> p;
  size_t bit = 0;
  for (char c : bits) {
    if (c == ' ' || c == '.' || c == '-') continue;
    if (bit >= 8 * N) break;
    const uint8_t m = static_cast<uint8_t>(0x80u >> (bit % 8));
    if (c == '0' || c == '1') p.mask[bit / 8] |= m;
    if (c == '1') p.value[bit / 8] |= m;
    ++bit;
  }
  return p;
}
template <size_t N>
constexpr bool matches(std::string_view bits, const std::array<uint8_t, N>& bytes) {
  const Pattern<N> p = pattern<N>(bits);
  for (size_t i = 0; i < N; ++i)
    if ((bytes[i] & p.mask[i]) != p.value[i]) return false;
  return true;
}

// AT90S1200: 0838D Table 17, p. 32.
inline constexpr std::array<SerialRow, 8> kAt90s1200Serial{{
    {"Programming Enable", "1010 1100 0101 0011 xxxx xxxx xxxx xxxx", "0838D Table 17 p. 32"},
    {"Chip Erase", "1010 1100 100x xxxx xxxx xxxx xxxx xxxx", "0838D Table 17 p. 32"},
    {"Read Program Memory", "0010 H000 0000 000a bbbb bbbb oooo oooo", "0838D Table 17 p. 32"},
    {"Write Program Memory", "0100 H000 0000 000a bbbb bbbb iiii iiii", "0838D Table 17 p. 32"},
    {"Read EEPROM Memory", "1010 0000 0000 0000 xxbb bbbb oooo oooo", "0838D Table 17 p. 32"},
    {"Write EEPROM Memory", "1100 0000 0000 0000 xxbb bbbb iiii iiii", "0838D Table 17 p. 32"},
    {"Write Lock Bits", "1010 1100 111x xllx xxxx xxxx xxxx xxxx", "0838D Table 17 p. 32"},
    {"Read Signature Byte", "0011 0000 xxxx xxxx xxxx xxbb oooo oooo", "0838D Table 17 p. 32"},
}};

// AT90S2313: 0839I Table 28, p. 70. The AT90S4414/8515 (0841 not at hand) take these,
// with avrdude.conf's at90s4414/at90s8515 entries (Debian avrdude 7.1) to the same bits.
inline constexpr std::array<SerialRow, 8> kAt90sSerial{{
    {"Programming Enable", "1010 1100 0101 0011 xxxx xxxx xxxx xxxx", "0839I Table 28 p. 70"},
    {"Chip Erase", "1010 1100 100x xxxx xxxx xxxx xxxx xxxx", "0839I Table 28 p. 70"},
    {"Read Program Memory", "0010 H000 xxxx xxaa bbbb bbbb oooo oooo", "0839I Table 28 p. 70"},
    {"Write Program Memory", "0100 H000 xxxx xxaa bbbb bbbb iiii iiii", "0839I Table 28 p. 70"},
    {"Read EEPROM Memory", "1010 0000 xxxx xxxx xbbb bbbb oooo oooo", "0839I Table 28 p. 70"},
    {"Write EEPROM Memory", "1100 0000 xxxx xxxx xbbb bbbb iiii iiii", "0839I Table 28 p. 70"},
    {"Write Lock Bits", "1010 1100 111x xllx xxxx xxxx xxxx xxxx", "0839I Table 28 p. 70"},
    {"Read Signature Bytes", "0011 0000 xxxx xxxx xxxx xxbb oooo oooo", "0839I Table 28 p. 70"},
}};

// ATmega603/103: the datasheet (0945) was not at hand; avrdude.conf's m103 entry (Debian
// avrdude 7.1, /etc/avrdude.conf), which the ATmega603 shares.
inline constexpr std::array<SerialRow, 12> kMegaSerial{{
    {"Programming Enable", "1010 1100 0101 0011 xxxx xxxx xxxx xxxx", "avrdude.conf m103 pgm_enable"},
    {"Chip Erase", "1010 1100 1000 0000 xxxx xxxx xxxx xxxx", "avrdude.conf m103 chip_erase"},
    {"Read Program Memory", "0010 H000 aaaa aaaa aaaa aaaa oooo oooo", "avrdude.conf m103 flash read_lo/read_hi"},
    {"Load Program Memory Page", "0100 H000 xxxx xxxx xaaa aaaa iiii iiii", "avrdude.conf m103 loadpage_lo/hi"},
    {"Write Program Memory Page", "0100 1100 aaaa aaaa axxx xxxx xxxx xxxx", "avrdude.conf m103 writepage"},
    {"Read EEPROM Memory", "1010 0000 xxxx aaaa aaaa aaaa oooo oooo", "avrdude.conf m103 eeprom read"},
    {"Write EEPROM Memory", "1100 0000 xxxx aaaa aaaa aaaa iiii iiii", "avrdude.conf m103 eeprom write"},
    {"Read Lock Bits", "0101 1000 xxxx xxxx xxxx xxxx xxxx xoox", "avrdude.conf m103 lock read"},
    {"Write Lock Bits", "1010 1100 1111 1ii1 xxxx xxxx xxxx xxxx", "avrdude.conf m103 lock write"},
    {"Read Fuse Bits", "0101 0000 xxxx xxxx xxxx xxxx xxox o1oo", "avrdude.conf m103 fuse read"},
    {"Write Fuse Bits", "1010 1100 1011 i1ii xxxx xxxx xxxx xxxx", "avrdude.conf m103 fuse write"},
    {"Read Signature Bytes", "0011 0000 xxxx xxxx xxxx xxaa oooo oooo", "avrdude.conf m103 signature read"},
}};

// AT89S8252: 0401G "Serial Programming Instruction Set", p. 26 (a 3-byte protocol).
inline constexpr std::array<SerialRow, 7> kAt89s8252Serial{{
    {"Programming Enable", "1010 1100 0101 0011 xxxx xxxx", "0401G p. 26"},
    {"Chip Erase", "1010 1100 xxxx x100 xxxx xxxx", "0401G p. 26"},
    {"Read Code Memory", "aaaa a001 aaaa aaaa xxxx xxxx", "0401G p. 26"},
    {"Write Code Memory", "aaaa a010 aaaa aaaa iiii iiii", "0401G p. 26"},
    {"Read Data Memory", "00aa a101 aaaa aaaa xxxx xxxx", "0401G p. 26"},
    {"Write Data Memory", "00aa a110 aaaa aaaa iiii iiii", "0401G p. 26"},
    {"Write Lock Bits", "1010 1100 lllx x111 xxxx xxxx", "0401G p. 26 (LB1 LB2 LB3 in bits 7-5)"},
}};

// AT89S51 (2487D-MICRO-6/08, "Serial Programming Instruction Set", p. 20) and AT89S52
// (1919C-MICRO-3/05, Table 24-1 p. 27): a 4-byte protocol. Programming Enable answers
// 0110 1001 in byte 4 on MISO; Write Lock Bits carries B1 B2 in bits 1-0 of byte 2 (mode
// 1-4, note 1); Read Lock Bits answers LB3 LB2 LB1 in bits 4-2 of byte 4; Read Signature
// Bytes fixes bit 0 of byte 3 ("A7 xxx xxx0"). The AT89S52 carries A12 in byte 2.
inline constexpr std::array<SerialRow, 7> kAt89s51Serial{{
    {"Programming Enable", "1010 1100 0101 0011 xxxx xxxx xxxx xxxx", "2487D p. 20"},
    {"Chip Erase", "1010 1100 100x xxxx xxxx xxxx xxxx xxxx", "2487D p. 20"},
    {"Read Program Memory (Byte Mode)", "0010 0000 xxxx aaaa aaaa aaaa oooo oooo", "2487D p. 20"},
    {"Write Program Memory (Byte Mode)", "0100 0000 xxxx aaaa aaaa aaaa iiii iiii", "2487D p. 20"},
    {"Write Lock Bits", "1010 1100 1110 00bb xxxx xxxx xxxx xxxx", "2487D p. 20 (B1 B2, note 1)"},
    {"Read Lock Bits", "0010 0100 xxxx xxxx xxxx xxxx xxxl llxx", "2487D p. 20"},
    {"Read Signature Bytes", "0010 1000 xxxx aaaa axxx xxx0 oooo oooo", "2487D p. 20"},
}};
inline constexpr std::array<SerialRow, 7> kAt89s52Serial{{
    {"Programming Enable", "1010 1100 0101 0011 xxxx xxxx xxxx xxxx", "1919C Table 24-1 p. 27"},
    {"Chip Erase", "1010 1100 100x xxxx xxxx xxxx xxxx xxxx", "1919C Table 24-1 p. 27"},
    {"Read Program Memory (Byte Mode)", "0010 0000 xxxa aaaa aaaa aaaa oooo oooo", "1919C Table 24-1 p. 27"},
    {"Write Program Memory (Byte Mode)", "0100 0000 xxxa aaaa aaaa aaaa iiii iiii", "1919C Table 24-1 p. 27"},
    {"Write Lock Bits", "1010 1100 1110 00bb xxxx xxxx xxxx xxxx", "1919C Table 24-1 p. 27 (B1 B2, note 1)"},
    {"Read Lock Bits", "0010 0100 xxxx xxxx xxxx xxxx xxxl llxx", "1919C Table 24-1 p. 27"},
    {"Read Signature Bytes", "0010 1000 xxxa aaaa axxx xxx0 oooo oooo", "1919C Table 24-1 p. 27"},
}};
// Their page mode instructions (the same pages and tables): the command byte and the
// upper address byte (A11-A8 on the AT89S51, A12-A8 on the AT89S52), then 256 data
// bytes, byte 0 first: no 4-byte frame.
inline constexpr std::array<SerialRow, 2> kAt89s51PageSerial{{
    {"Read Program Memory (Page Mode)", "0011 0000 xxxa aaaa", "2487D p. 20, 1919C Table 24-1 p. 27"},
    {"Write Program Memory (Page Mode)", "0101 0000 xxxa aaaa", "2487D p. 20, 1919C Table 24-1 p. 27"},
}};

}  // namespace datasheet
