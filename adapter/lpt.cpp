// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/lpt.h"

#include <algorithm>

#include "adapter/latch_values.h"
#include "driver/runrec.h"
#include "platform/io.h"

lptorg lptvar;
rprogr prg;
fastshadow fastvar;
edgetimes edges;

namespace {

inline uint16_t data_reg() { return lptvar.por; }
inline uint16_t status_reg() { return static_cast<uint16_t>(lptvar.por + 1); }
inline uint16_t control_reg() { return static_cast<uint16_t>(lptvar.por + 2); }

// ---- Minimum times by the port clock ----

constexpr uint64_t kUs = 1000;  // ns
constexpr uint64_t kVppNs = 10 * kUs;            // tSHGL, tGHSL
constexpr uint64_t kLines40Ns = 4 * kUs;         // 48 tCLCL at 12 MHz: tAVGL, tDVGL, tGHAX, tGHDX, tEHSH, tAVQV, tELQV
constexpr uint64_t kLines20Ns = 1 * kUs;         // the 20-pin parts: tDVGL, tGHDX, tEHSH, tELQV
constexpr uint64_t kReadyToXtal1Ns = 1 * kUs;    // tBHIH
constexpr uint64_t kPulseNs = 1 * kUs;           // tGLGH: the PROG pulse
constexpr uint8_t kSerialEdges = 0x22;           // SCK and the reset line, in both serial sockets

enum class timing : uint8_t { none, mcs51_20, mcs51_40, serial };

timing timing_of() {
  if (b.serial) return timing::serial;
  switch (family_of(b.device)) {
    case family::at89c2051:
      return timing::mcs51_20;
    case family::at89c51:
    case family::at89s8252:
      return timing::mcs51_40;
    default:
      return timing::none;
  }
}

inline uint64_t now_ns() { return plat->port_clock_ns(); }

bool mcs51_parallel();

// One settling access. Once the read-back half has been chosen, a status read is a read
// of the MCS-51 data port, which waits tAVQV/tELQV after the lines changed: until then
// the selection is written again instead.
void settling_access() {
  if (edges.selected && mcs51_parallel() && now_ns() < edges.read_due)
    port_out(control_reg(), lptvar.cmdata & 0x0F);
  else
    port_in(status_reg());
}

// Settling accesses until the port clock reaches `due`.
void settle_until(uint64_t due) {
  while (now_ns() < due) settling_access();
}

// A control write that moves INIT up, AUTOFEED or STROBE: the edges that load a latch
// (and STROBE's, that start or end the data latch driving). Called before the write, it
// waits what the edge's minima ask; after it, write_ctl notes when the edge was.
struct edge {
  bool cmd = false, other = false, address = false;
  uint8_t next = 0;
};

edge edge_of(uint8_t old, uint8_t cmdata) {
  edge e;
  e.cmd = !(old & init_hi) && (cmdata & init_hi);
  e.other = ((old ^ cmdata) & (_af_lo | _stb_lo)) != 0;
  e.address = ((old ^ cmdata) & _af_lo) != 0;
  e.next = edges.data;
  return e;
}

void before_edge(timing t, const edge& e) {
  if (t == timing::serial) {
    if (!e.cmd || !((e.next ^ edges.cmd) & kSerialEdges) || !edges.phase_known) return;
    settle_until(edges.phase_ns + (port_accesses - edges.phase_accesses) * kReferenceAccessNs);
    return;
  }
  uint64_t due = e.other ? edges.lines_due : 0;
  if (e.cmd) {
    // (The supply switch, cm_off, is none of these: the waits after power-up are ms.)
    const uint8_t prog = t == timing::mcs51_20 ? at89c2051_prog_hi : at89c51_prog_hi;
    const uint8_t changed = e.next ^ edges.cmd;
    if ((changed & prog) && !(e.next & prog)) due = std::max(due, edges.prog_fall_due);
    if ((changed & prog) && (e.next & prog)) due = std::max(due, edges.prog_rise_due);
    if (changed & cm_vppon) due = std::max(due, edges.vpp_due);
    if ((changed & cm_vppon) && (e.next & cm_vppon)) due = std::max(due, edges.vpp_rise_due);
    if (changed & static_cast<uint8_t>(~(prog | cm_vppon | cm_off))) due = std::max(due, edges.lines_due);
    if (t == timing::mcs51_20 && (changed & inc_hi) && (e.next & inc_hi)) due = std::max(due, edges.xtal1_due);
  }
  settle_until(due);
}

void after_edge(timing t, const edge& e) {
  const uint8_t old = edges.cmd;
  if (e.cmd) edges.cmd = e.next;
  const uint64_t now = now_ns();
  if (t == timing::serial) {
    if (e.cmd && ((e.next ^ old) & kSerialEdges)) {
      edges.phase_ns = now;
      edges.phase_accesses = port_accesses;
      edges.phase_known = true;
    }
    return;
  }
  const uint64_t lines = t == timing::mcs51_20 ? kLines20Ns : kLines40Ns;
  const uint8_t prog = t == timing::mcs51_20 ? at89c2051_prog_hi : at89c51_prog_hi;
  const uint8_t changed = e.cmd ? static_cast<uint8_t>(e.next ^ old) : 0;
  // The address, the data latch and the mode pins: set up before PROG falls and VPP rises.
  const bool mode_pins = changed & static_cast<uint8_t>(~(prog | cm_vppon | cm_off));
  if (e.other || mode_pins) {
    edges.prog_fall_due = std::max(edges.prog_fall_due, now + lines);
    edges.vpp_rise_due = std::max(edges.vpp_rise_due, now + lines);
  }
  // The data port shows the new byte tAVQV after the address and tELQV after the mode pins.
  // A selection made while an earlier change was still settling still counts for it.
  if (e.address || mode_pins) {
    if (now >= edges.read_due) edges.selected = false;
    edges.read_due = std::max(edges.read_due, now + lines);
  }
  if (changed & cm_vppon) edges.prog_fall_due = std::max(edges.prog_fall_due, now + kVppNs);
  if ((changed & prog) && !(e.next & prog)) edges.prog_rise_due = std::max(edges.prog_rise_due, now + kPulseNs);
  if ((changed & prog) && (e.next & prog)) {
    edges.lines_due = std::max(edges.lines_due, now + lines);
    edges.vpp_due = std::max(edges.vpp_due, now + kVppNs);
  }
}

// The control lines written, then the shadow: a signal taken at the write leaves the
// shadow as the register is. The same order for the data lines.
inline void write_ctl(uint8_t cmdata) {
  const uint8_t old = lptvar.cmdata;
  const timing t = ((old ^ cmdata) & (init_hi | _af_lo | _stb_lo)) != 0 ? timing_of() : timing::none;
  if (t == timing::none) {
    port_out(control_reg(), cmdata & 0x0F);
    lptvar.cmdata = cmdata;
    // A write that moves no latch edge chooses the read-back half: status reads from
    // here on read the chip's data port.
    if (((old ^ cmdata) & (init_hi | _af_lo | _stb_lo)) == 0) edges.selected = true;
    return;
  }
  const edge e = edge_of(old, cmdata);
  before_edge(t, e);
  port_out(control_reg(), cmdata & 0x0F);
  lptvar.cmdata = cmdata;
  after_edge(t, e);
}

inline void write_data(uint8_t v) {
  port_out(data_reg(), v);
  lptvar.odata = v;
  edges.data = v;
}

// Fast mode: the control lines as `cmdata` gives them, written once, and not at all
// when the register already holds them. (The MCS-51 minima between the edges, which
// the fast mode's few accesses do not make, are held by write_ctl.)

bool mcs51_parallel() {
  const family f = family_of(b.device);
  return !b.serial && (f == family::at89c2051 || f == family::at89c51 || f == family::at89s8252);
}

void ctl_fast(uint8_t cmdata) {
  if (fastvar.ctl_known && ((cmdata ^ lptvar.cmdata) & 0x0F) == 0) {
    lptvar.cmdata = cmdata;
    return;
  }
  write_ctl(cmdata);
  fastvar.ctl_known = true;
}

// Fast mode: the data lines in one write, none when they already carry the byte.
void data_fast(uint8_t v) {
  if (fastvar.data_known && lptvar.odata == v) return;
  write_data(v);
  fastvar.data_known = true;
}

// The data lines move two bits at a time, lowest first, then the value once more.
void staged_out(uint8_t outdata) {
  for (uint8_t mask : {0x03, 0x0F, 0x3F}) write_data(static_cast<uint8_t>((outdata & mask) | (lptvar.odata & ~mask)));
  write_data(outdata);
  write_data(outdata);
  fastvar.data_known = true;
}

// Fast mode: a latch load only where the latch would change; each edge of INIT or
// AUTOFEED follows the data write it takes, with nothing in between but the settling
// reads a minimum time may ask for.
void cmreg_fast(uint8_t outdata) {
  if (fastvar.cmd_known && prg.control == outdata) return;
  ctl_fast(lptvar.cmdata & init_lo);
  data_fast(outdata);
  ctl_fast(lptvar.cmdata | init_hi);  // the command latch takes the data lines
  prg.control = outdata;
  ctl_fast(lptvar.cmdata & init_lo);
  fastvar.cmd_known = true;
}

// The address shadow, one byte as each edge takes it.
void took_high(uint16_t extadr) { prg.address = static_cast<uint16_t>((extadr & 0xFF00) | (prg.address & 0x00FF)); }
void took_low(uint16_t extadr) { prg.address = static_cast<uint16_t>((prg.address & 0xFF00) | (extadr & 0x00FF)); }

void sea_fast(uint16_t extadr) {
  if (fastvar.addr_known && fastvar.addr == extadr) return;
  ctl_fast(lptvar.cmdata | _af_lo);
  data_fast(static_cast<uint8_t>(extadr >> 8));
  ctl_fast(lptvar.cmdata & _af_hi);  // high byte taken on the rising edge
  took_high(extadr);
  data_fast(static_cast<uint8_t>(extadr & 0xFF));
  ctl_fast(lptvar.cmdata | _af_lo);  // low byte taken on the falling edge
  took_low(extadr);
  fastvar.addr = extadr;
  fastvar.addr_known = true;
}

// The data port is read tAVQV/tELQV after the lines last changed: the selection of the
// read-back half is written again until then (a status read now would read the port).
void hold_select() {
  if (!mcs51_parallel()) return;
  while (now_ns() < edges.read_due) port_out(control_reg(), lptvar.cmdata & 0x0F);
}

uint8_t lptin_fast() {
  ctl_fast(lptvar.cmdata & _sel_hi);  // high half
  hold_select();
  const uint8_t s1 = port_in(status_reg());
  ctl_fast(lptvar.cmdata | _sel_lo);  // low half
  const uint8_t s2 = port_in(status_reg());
  ctl_fast(lptvar.cmdata & _sel_hi);
  return static_cast<uint8_t>(((s1 & 0xF0) ^ 0x80) | (((s2 & 0xF0) ^ 0x80) >> 4));
}

}  // namespace

void settle(int reads) {
  for (int i = 0; i < reads; ++i) settling_access();
}

void ready_seen() { edges.xtal1_due = now_ns() + kReadyToXtal1Ns; }

void setsel(bool v) {
  const uint8_t cmdata = v ? (lptvar.cmdata & _sel_hi) : (lptvar.cmdata | _sel_lo);
  if (b.fast) return ctl_fast(cmdata);
  write_ctl(cmdata);
}

void setstb(bool v) {
  const uint8_t cmdata = v ? (lptvar.cmdata & _stb_hi) : (lptvar.cmdata | _stb_lo);
  if (b.fast) return ctl_fast(cmdata);
  write_ctl(cmdata);
  write_ctl(cmdata);
}

void strobe() {
  setstb(true);
  setstb(false);
}

void setinit(bool v) {
  const uint8_t cmdata = v ? (lptvar.cmdata | init_hi) : (lptvar.cmdata & init_lo);
  if (b.fast) return ctl_fast(cmdata);
  write_ctl(cmdata);
}

void setaf(bool v) {
  const uint8_t cmdata = v ? (lptvar.cmdata & _af_hi) : (lptvar.cmdata | _af_lo);
  if (b.fast) return ctl_fast(cmdata);
  write_ctl(cmdata);
}

void lptout(uint8_t outdata) {
  if (b.fast) return data_fast(outdata);
  staged_out(outdata);
}

void sea(uint16_t extadr) {
  if (b.fast) return sea_fast(extadr);
  setaf(false);
  lptout(static_cast<uint8_t>(extadr >> 8));
  setaf(false);
  setaf(true);  // high byte taken on the rising edge
  took_high(extadr);
  settle(2);
  lptout(static_cast<uint8_t>(extadr & 0xFF));
  setaf(false);  // low byte taken on the falling edge
  took_low(extadr);
  settle(3);
}

void cmreg(uint8_t outdata) {
  if (b.fast) return cmreg_fast(outdata);
  setinit(false);
  lptout(outdata);
  setinit(false);
  setinit(true);  // the command latch takes the data lines
  prg.control = outdata;
  settle(3);
  setinit(false);
  settle(2);
}

uint8_t lptin() {
  if (b.fast) return lptin_fast();
  setsel(true);  // high half
  hold_select();
  settle(4);
  uint8_t s1 = port_in(status_reg());
  setsel(false);  // low half
  settle(6);
  uint8_t s2 = port_in(status_reg());
  setsel(true);
  return static_cast<uint8_t>(((s1 & 0xF0) ^ 0x80) | (((s2 & 0xF0) ^ 0x80) >> 4));
}

void adapter_reset(reset_form form) {
  // The same writes in fast mode; afterwards nothing is known of the latches.
  fastvar = fastshadow{};
  if (form == reset_form::exit) {
    // The exit handler's zeroing, once the supply is off: the command latch only ever
    // takes cm_off, and the data latch drives only in the steps after that.
    port_out(control_reg(), 0x03);  // STROBE, AUTOFEED and INIT low
    port_out(data_reg(), 0x00);
    port_out(control_reg(), 0x00);  // AUTOFEED rises: high address byte 0; STROBE high
    port_out(control_reg(), 0x03);  // AUTOFEED falls: low address byte 0; the data latch takes 0
    port_out(data_reg(), cm_off);
    port_out(control_reg(), 0x07);  // INIT rises: the command latch takes cm_off
    port_out(control_reg(), 0x07);
    port_out(control_reg(), 0x0B);
    port_out(data_reg(), 0x00);
    prg.control = cm_off;
    prg.address = 0;
    edges.cmd = cm_off;
    edges.data = 0x00;
    return;
  }
  auto pace = [form](uint8_t ctl) {
    if (form == reset_form::powerdown)
      settle(3);
    else
      port_out(control_reg(), ctl);
  };
  staged_out(0x00);
  port_out(control_reg(), 0x03);
  port_out(control_reg(), 0x04);
  pace(0x04);
  port_out(control_reg(), 0x03);
  staged_out(cm_off);
  port_out(control_reg(), 0x07);
  pace(0x07);
  port_out(control_reg(), 0x0B);
  staged_out(0x00);
  fastvar.data_known = true;
  prg.control = cm_off;
  prg.address = 0;
  edges.cmd = cm_off;
}
