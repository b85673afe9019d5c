#include "adapter/lpt.h"

#include "driver/runrec.h"
#include "platform/io.h"

lptorg lptvar;
rprogr prg;
fastshadow fastvar;

namespace {

inline uint16_t data_reg() { return lptvar.por; }
inline uint16_t status_reg() { return static_cast<uint16_t>(lptvar.por + 1); }
inline uint16_t control_reg() { return static_cast<uint16_t>(lptvar.por + 2); }

// The control lines written, then the shadow: a signal taken at the write leaves the
// shadow as the register is. The same order for the data lines.
inline void write_ctl(uint8_t cmdata) {
  port_out(control_reg(), cmdata & 0x0F);
  lptvar.cmdata = cmdata;
}

inline void write_data(uint8_t v) {
  port_out(data_reg(), v);
  lptvar.odata = v;
}

// Fast mode: the control lines as `cmdata` gives them, written once, and not at all
// when the register already holds them.
// The MCS-51 parts in parallel mode take every line, 12 V included, 10 us before the
// PROG edge that follows (tSHGL 10 us; tAVGL and tDVGL 48 periods of 12 MHz, 4 us): in
// fast mode no command-latch load follows another latch's change sooner.
constexpr uint64_t kMcs51SetupUs = 10;

bool mcs51_parallel() {
  const family f = family_of(b.device);
  return !b.serial && (f == family::at89c2051 || f == family::at89c51 || f == family::at89s8252);
}

void ctl_fast(uint8_t cmdata) {
  const uint8_t old = lptvar.cmdata;
  if (fastvar.ctl_known && ((cmdata ^ old) & 0x0F) == 0) {
    lptvar.cmdata = cmdata;
    return;
  }
  write_ctl(cmdata);
  // The edges that load a latch: INIT rising, AUTOFEED either way, STROBE falling.
  const bool loads = (!(old & init_hi) && (cmdata & init_hi)) || ((old ^ cmdata) & _af_lo) ||
                     (!(old & _stb_lo) && (cmdata & _stb_lo)) || !fastvar.ctl_known;
  fastvar.ctl_known = true;
  if (loads && mcs51_parallel()) fastvar.changed_us = plat->port_clock_us();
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
// AUTOFEED follows the data write it takes, with nothing in between.
void cmreg_fast(uint8_t outdata) {
  if (fastvar.cmd_known && prg.control == outdata) return;
  if (mcs51_parallel())
    while (plat->port_clock_us() - fastvar.changed_us < kMcs51SetupUs) settle(1);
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

uint8_t lptin_fast() {
  ctl_fast(lptvar.cmdata & _sel_hi);  // high half
  const uint8_t s1 = port_in(status_reg());
  ctl_fast(lptvar.cmdata | _sel_lo);  // low half
  const uint8_t s2 = port_in(status_reg());
  ctl_fast(lptvar.cmdata & _sel_hi);
  return static_cast<uint8_t>(((s1 & 0xF0) ^ 0x80) | (((s2 & 0xF0) ^ 0x80) >> 4));
}

}  // namespace

void settle(int reads) {
  for (int i = 0; i < reads; ++i) port_in(status_reg());
}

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
}
