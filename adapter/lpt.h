// SPDX-License-Identifier: GPL-2.0-or-later
// The LPT signal layer: control-line drivers, staged data writes, the adapter's
// command and address latches, the read-back path and the adapter reset sequence.
#pragma once

#include <cstdint>

struct lptorg {
  uint8_t odata = 0;   // last value lptout wrote to the data register
  uint8_t cmdata = 0;  // control-line state; its low four bits go to the register
  uint16_t por = 0;    // port base
};

// The shadows describe the latches exactly wherever the program can be interrupted (a
// signal is taken at a port access or a wait): each is set right after the edge that
// loads its latch.
struct rprogr {
  uint8_t control = 0;  // value last loaded into the command latch
  uint8_t data = 0;
  uint16_t address = 0;  // the address latch, each byte as its edge took it
};

extern lptorg lptvar;
extern rprogr prg;

// Fast mode (b.fast): what the port's registers and the adapter's latches are known to
// hold, so that a write or a latch load that would change nothing is left out. Each
// starts unknown; the adapter reset sequence makes them unknown again.
struct fastshadow {
  bool data_known = false;  // the data register holds lptvar.odata
  bool ctl_known = false;   // the control register holds lptvar.cmdata & 0x0F
  bool cmd_known = false;   // the command latch holds prg.control
  bool addr_known = false;  // the address latch holds addr
  uint16_t addr = 0;
};
extern fastshadow fastvar;

// Command-latch bits: value with the bit set / mask that clears it.
constexpr uint8_t oe_hi = 0x01, _oe_lo = 0xFE;
constexpr uint8_t wr_hi = 0x02, _wr_lo = 0xFD;
constexpr uint8_t bs_hi = 0x04, _bs_lo = 0xFB;
constexpr uint8_t xa0_hi = 0x08, _xa0_lo = 0xF7;
constexpr uint8_t xa1_hi = 0x10, _xa1_lo = 0xEF;
constexpr uint8_t inc_hi = 0x20, _inc_lo = 0xDF;
constexpr uint8_t cm_off = 0x40, _cm_on = 0xBF;
constexpr uint8_t cm_vppon = 0x80, cm_vppoff = 0x7F;
// The idle value of AVR parallel programming: 12 V, XA1 XA0 = 1 1 (no action), WR and OE high.
constexpr uint8_t cm_nop = cm_vppon | xa1_hi | xa0_hi | wr_hi | oe_hi;
constexpr uint16_t pgl_hi = 0x4000, _pgl_lo = 0xBFFF;

// Control-register masks of the line drivers.
constexpr uint8_t init_hi = 0x04, init_lo = 0x0B;
constexpr uint8_t _sel_hi = 0x07, _sel_lo = 0x08;
constexpr uint8_t _stb_hi = 0x0E, _stb_lo = 0x01;
constexpr uint8_t _af_hi = 0x0D, _af_lo = 0x02;

constexpr uint16_t lpt1 = 0x378, lpt2 = 0x278, lpt3 = 0x3BC;

void setsel(bool v);
void setstb(bool v);
void setinit(bool v);
void setaf(bool v);
void lptout(uint8_t outdata);
// STROBE high, then low: the data latch takes the data lines.
void strobe();
void sea(uint16_t extadr);
void cmreg(uint8_t outdata);
uint8_t lptin();

// One read of the status register whose value is not used: a short settling wait.
void settle(int reads);

// Minimum times by the port clock. The sequences were written for a port that takes
// about 1 us an access (kReferenceAccessNs); a faster one (a PCIe card) would cut every
// minimum made of a count of accesses. The signal layer holds them by the clock
// instead, at the latch edges it makes, with settling reads; on a port of 1 us an
// access they hold already, and nothing is added.
// - MCS-51 parallel modes (the parts' Flash Programming and Verification
//   Characteristics, 12 MHz crystal): PROG falls tSHGL 10 us after VPP switched and
//   tAVGL/tDVGL 48 tCLCL (4 us; data 1.0 us on the AT89C1051/2051/4051) after the
//   address, data and mode pins; VPP switches tGHSL 10 us after PROG rose and tEHSH
//   (48 tCLCL; 1.0 us on the 20-pin parts) after the mode pins; those lines hold
//   tGHAX/tGHDX (48 tCLCL; 1.0 us) after PROG rose; the data port is read tAVQV/tELQV
//   (48 tCLCL; tELQV 1.0 us) after them; XTAL1 of the 20-pin parts rises tBHIH 1 us
//   after RDY/BSY was seen high; PROG stays low tGLGH 1 us.
// - Serial mode: each phase of SCK and of the reset line lasts at least as long as its
//   accesses take on the reference port (SPIDELAY was set for that speed).
struct edgetimes {
  uint8_t cmd = 0;             // what the command latch holds (the last INIT rising edge)
  uint8_t data = 0;            // what the data register holds (lptout's and the serial bit cells')
  uint64_t prog_fall_due = 0;  // port clock, ns: the earliest time for each edge
  uint64_t prog_rise_due = 0;
  uint64_t vpp_due = 0;       // any switch of VPP
  uint64_t vpp_rise_due = 0;  // VPP rising
  uint64_t lines_due = 0;
  uint64_t read_due = 0;
  uint64_t xtal1_due = 0;
  bool selected = false;        // a control write that moved no latch edge since the lines changed
  uint64_t phase_ns = 0;        // serial: the last SCK or reset edge, and the access count then
  uint64_t phase_accesses = 0;
  bool phase_known = false;     // an SCK or reset edge has been made
};
extern edgetimes edges;

// RDY/BSY was seen high just now (the ready poll).
void ready_seen();

// The adapter reset sequence: address bytes 0, command latch cm_off, and the shadows
// say so. The program start writes the data lines through lptout and doubles two
// control writes; the power-down writes through lptout and paces with three settling
// reads. The exit handler's form runs once the supply is off: single direct data writes
// (odata unchanged), and the command latch takes nothing but cm_off on the way.
enum class reset_form { start, exit, powerdown };
void adapter_reset(reset_form form);
