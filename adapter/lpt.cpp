#include "adapter/lpt.h"

#include "platform/io.h"

lptorg lptvar;
rprogr prg;

namespace {

inline uint16_t data_reg() { return lptvar.por; }
inline uint16_t status_reg() { return static_cast<uint16_t>(lptvar.por + 1); }
inline uint16_t control_reg() { return static_cast<uint16_t>(lptvar.por + 2); }

inline void write_cmdata() { port_out(control_reg(), lptvar.cmdata & 0x0F); }

}  // namespace

void settle(int reads) {
  for (int i = 0; i < reads; ++i) port_in(status_reg());
}

void setsel(bool v) {
  lptvar.cmdata = v ? (lptvar.cmdata & _sel_hi) : (lptvar.cmdata | _sel_lo);
  write_cmdata();
}

void setstb(bool v) {
  lptvar.cmdata = v ? (lptvar.cmdata & _stb_hi) : (lptvar.cmdata | _stb_lo);
  write_cmdata();
  write_cmdata();
}

void strobe() {
  setstb(true);
  setstb(false);
}

void setinit(bool v) {
  lptvar.cmdata = v ? (lptvar.cmdata | init_hi) : (lptvar.cmdata & init_lo);
  write_cmdata();
}

void setaf(bool v) {
  lptvar.cmdata = v ? (lptvar.cmdata & _af_hi) : (lptvar.cmdata | _af_lo);
  write_cmdata();
}

void lptout(uint8_t outdata) {
  // The data lines move two bits at a time, lowest first, then the value once more.
  for (uint8_t mask : {0x03, 0x0F, 0x3F}) {
    lptvar.odata = static_cast<uint8_t>((outdata & mask) | (lptvar.odata & ~mask));
    port_out(data_reg(), lptvar.odata);
  }
  lptvar.odata = outdata;
  port_out(data_reg(), outdata);
  port_out(data_reg(), outdata);
}

void sea(uint16_t extadr) {
  setaf(false);
  lptout(static_cast<uint8_t>(extadr >> 8));
  setaf(false);
  setaf(true);  // high byte taken on the rising edge
  settle(2);
  lptout(static_cast<uint8_t>(extadr & 0xFF));
  setaf(false);  // low byte taken on the falling edge
  settle(3);
}

void cmreg(uint8_t outdata) {
  setinit(false);
  lptout(outdata);
  setinit(false);
  prg.control = outdata;
  setinit(true);  // the command latch takes the data lines
  settle(3);
  setinit(false);
  settle(2);
}

uint8_t lptin() {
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
  auto data = [form](uint8_t v) {
    if (form == reset_form::exit)
      port_out(data_reg(), v);
    else
      lptout(v);
  };
  auto pace = [form](uint8_t ctl) {
    if (form == reset_form::powerdown)
      settle(3);
    else
      port_out(control_reg(), ctl);
  };
  data(0x00);
  port_out(control_reg(), 0x03);
  port_out(control_reg(), 0x04);
  pace(0x04);
  port_out(control_reg(), 0x03);
  data(cm_off);
  port_out(control_reg(), 0x07);
  pace(0x07);
  port_out(control_reg(), 0x0B);
  data(0x00);
}
