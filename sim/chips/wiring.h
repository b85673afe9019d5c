// SPDX-License-Identifier: GPL-2.0-or-later
// The sockets of the virtual adapter: which latch output reaches which chip pin, for
// each chip family. The models read their pins through these tables only.
//
// A latch output is one bit of the packed word cmd | addr << 8 (command latch bits 0-7,
// address latch bits 8-23). Every socket takes its supply from command bit 6 (1 = off).
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "sim/chip.h"

namespace sim::wiring {

constexpr uint32_t cmd(int bit) { return 1u << bit; }
constexpr uint32_t addr(int bit) { return 1u << (8 + bit); }
inline uint32_t packed(const Outputs& o) { return o.cmd | uint32_t{o.addr} << 8; }

enum class Signal : uint8_t {
  supply_off,  // the socket's supply, 1 = off
  vpp12,       // 12 V on the chip's programming-voltage pin
  reset,       // RESET / RST level while 12 V is off
  oe, wr, bs1, xa0, xa1, xtal1, pagel,  // AVR parallel programming
  mosi, sck, miso,                      // serial programming
  prog,                                 // PROG, ALE/PROG
  mode_a, mode_b, mode_c, mode_d,       // MCS-51 mode pins, in the order of the mode tables
  a14,                                  // address bit 14 outside the address latch
  address,                              // address lines A0-A13 (A0-A15 where listed)
  data,                                 // the data bus: data latch in, read-back lines out
  ready,                                // RDY/BSY, to the port's ERROR input
};

struct Route {
  Signal signal;
  std::string_view pin;   // the chip's pin
  uint32_t from;          // latch bits that drive it; 0 = not driven by a latch
  uint8_t to_bus;         // read-back lines it drives; 0 = none
  std::string_view note;
};

template <size_t N>
constexpr uint32_t bits(const std::array<Route, N>& table, Signal s) {
  uint32_t b = 0;
  for (const Route& r : table)
    if (r.signal == s) b |= r.from;
  return b;
}

template <size_t N>
constexpr uint8_t bus_lines(const std::array<Route, N>& table, Signal s) {
  uint8_t b = 0;
  for (const Route& r : table)
    if (r.signal == s) b = static_cast<uint8_t>(b | r.to_bus);
  return b;
}

// MISO of every serial family reaches read-back line 0, which the port shows as SELECT
// (status bit 4) while SELECT IN is low, as the serial link reads it.
inline constexpr uint8_t kMisoLine = 0x01;

// AT90S1200/2313/4414/8515 and ATmega103/603. Pin names of the AT90S2313/8515; on the
// ATmega103 MOSI, MISO and SCK are PE0, PE1 and PB1, and PAGEL is PA0.
inline constexpr std::array<Route, 15> kAvr{{
    {Signal::supply_off, "VCC", cmd(6), 0, "1 = off"},
    {Signal::vpp12, "RESET at 12 V", cmd(7), 0, "parallel programming"},
    {Signal::reset, "RESET", cmd(1), 0, "while 12 V is off: 1 = high; low = serial programming"},
    {Signal::oe, "PD2 OE", cmd(0), 0, "active low"},
    {Signal::wr, "PD3 WR", cmd(1), 0, "active low; shares the bit with RESET"},
    {Signal::bs1, "PD4 BS1", cmd(2), 0, ""},
    {Signal::xa0, "PD5 XA0", cmd(3), 0, ""},
    {Signal::xa1, "PD6 XA1", cmd(4), 0, ""},
    {Signal::xtal1, "XTAL1", cmd(5), 0, "parallel: the load pulse; serial mode runs from the socket's 4 MHz oscillator"},
    {Signal::pagel, "PA0 PAGEL", addr(14), 0, "ATmega only (its pin table: PAGEL on PA0, BS2 on PD7)"},
    {Signal::mosi, "PB5 MOSI", cmd(0), 0, "serial"},
    {Signal::sck, "PB7 SCK", cmd(5), 0, "serial"},
    {Signal::data, "PB7-PB0 DATA", 0, 0xFF, "data latch in, read-back lines out (OE low)"},
    {Signal::miso, "PB6 MISO", 0, kMisoLine, "serial"},
    {Signal::ready, "PD1 RDY/BSY", 0, 0, "to ERROR"},
}};

// AT89C1051/2051/4051 (20-pin socket; no serial mode).
inline constexpr std::array<Route, 12> kAt89c2051{{
    {Signal::supply_off, "VCC", cmd(6), 0, "1 = off"},
    {Signal::vpp12, "RST/VPP at 12 V", cmd(7), 0, "programming cycles"},
    {Signal::reset, "RST/VPP", addr(15), 0, "while 12 V is off: 1 = high (5 V); rising edge clears the address counter"},
    {Signal::prog, "P3.2/PROG", cmd(0), 0, "active low"},
    {Signal::mode_a, "P3.3", cmd(1), 0, ""},
    {Signal::mode_b, "P3.4", cmd(2), 0, ""},
    {Signal::mode_c, "P3.5", cmd(3), 0, ""},
    {Signal::mode_d, "P3.7", cmd(4), 0, ""},
    {Signal::xtal1, "XTAL1", cmd(5), 0, "rising edge advances the address counter"},
    {Signal::data, "P1.7-P1.0", 0, 0xFF, "data latch in, read-back lines out"},
    {Signal::ready, "P3.1 RDY/BSY", 0, 0, "to ERROR"},
    {Signal::address, "(internal counter)", 0, 0, "no address pins"},
}};

// AT89C51/52/55 (40-pin socket; parallel only). RST is held high and PSEN low whenever
// the supply is on; a 12 MHz crystal runs the chip.
inline constexpr std::array<Route, 13> kAt89c51{{
    {Signal::supply_off, "VCC", cmd(6), 0, "1 = off"},
    {Signal::vpp12, "EA/VPP at 12 V", cmd(7), 0, "else EA/VPP at 5 V (high)"},
    {Signal::reset, "RST", 0, 0, "held high"},
    {Signal::prog, "ALE/PROG", cmd(5), 0, "active low"},
    {Signal::mode_a, "P2.6", addr(14), 0, ""},
    {Signal::mode_b, "P2.7", addr(15), 0, ""},
    {Signal::mode_c, "P3.6", cmd(3), 0, ""},
    {Signal::mode_d, "P3.7", cmd(4), 0, ""},
    {Signal::a14, "P3.4 A14", cmd(2), 0, "AT89C55 only"},
    {Signal::address, "P1, P2.0-P2.5 A0-A13", 0x3FFFu << 8, 0, ""},
    {Signal::data, "P0", 0, 0xFF, "data latch in, read-back lines out"},
    {Signal::ready, "RDY/BSY", 0, 0, "to ERROR"},
    {Signal::xtal1, "XTAL1", 0, 0, "12 MHz crystal"},
}};

// AT89S8252, and the table's at89s52 and at89s53 rows (40-pin socket). Parallel mode as
// the AT89C51's socket, except that RST follows bit 1 and is held high (PSEN low) by the
// 12 V programming voltage; serial mode is RST high without 12 V.
inline constexpr std::array<Route, 15> kAt89s8252{{
    {Signal::supply_off, "VCC", cmd(6), 0, "1 = off"},
    {Signal::vpp12, "EA/VPP at 12 V", cmd(7), 0, "parallel programming; also holds RST high, PSEN low"},
    {Signal::reset, "RST", cmd(1), 0, "1 = high"},
    {Signal::prog, "ALE/PROG", cmd(5), 0, "active low"},
    {Signal::mode_a, "P2.6", addr(14), 0, ""},
    {Signal::mode_b, "P2.7", addr(15), 0, ""},
    {Signal::mode_c, "P3.6", cmd(3), 0, ""},
    {Signal::mode_d, "P3.7", cmd(4), 0, ""},
    {Signal::address, "P1, P2.0-P2.5 A0-A13", 0x3FFFu << 8, 0, ""},
    {Signal::data, "P0", 0, 0xFF, "data latch in, read-back lines out"},
    {Signal::ready, "P3.4 RDY/BSY", 0, 0, "to ERROR"},
    {Signal::mosi, "P1.5 MOSI", cmd(0), 0, "serial"},
    {Signal::sck, "P1.7 SCK", cmd(5), 0, "serial"},
    {Signal::miso, "P1.6 MISO", 0, kMisoLine, "serial"},
    {Signal::xtal1, "XTAL1", 0, 0, "12 MHz crystal"},
}};

}  // namespace sim::wiring
