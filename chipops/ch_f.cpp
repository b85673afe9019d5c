#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "spi/spi.h"

namespace {

// In fuseb a 1 bit means programmed; the AVR chips store a programmed fuse as 0.
constexpr uint8_t at90s_fuses = 0x21;  // SPIEN (bit 5), FSTRT/RCEN (bit 0)
constexpr uint8_t mega_fuses = 0x2B;   // SPIEN, EESAVE, SUT1, SUT0

// A fuse command that cannot be done is no success: the run ends after the message.
[[noreturn]] void serial_refused() {
  con_write("\n\rОперации с FUSE в последовательном ");
  con_writeln("режиме невозможны");
  b.cmd_refused = true;
  halt(1);
}

void at90s_fuses_parallel(bool fwrite, uint8_t& fuseb) {
  sea(0x0000);
  if (fwrite) {
    avr_load(avr_load_command, avr_write_fuse_bits, avr_load_command_xtal1, avr_load_command);
    avr_load(avr_load_data_low, static_cast<uint8_t>((fuseb & at90s_fuses) ^ at90s_fuses), avr_load_data_low_xtal1,
             avr_load_data_low);
    cycle_begin(2, cycle_kind::pulse);
    cmreg(avr_command_wr_low);  // a WR pulse of 2 ms
    delay_ms(2);
    cmreg(avr_load_command);
    ready_poll();  // no failure test
    return;
  }
  avr_command(avr_read_fuse_and_lock_bits);
  setstb(true);
  cmreg(avr_read_lock_byte);  // the AT90S keeps its fuse bits in the lock byte
  fuseb = static_cast<uint8_t>((lptin() & at90s_fuses) ^ at90s_fuses);
  cmreg(cm_nop);
}

void mega_fuses_serial(bool fwrite, uint8_t& fuseb) {
  if (fwrite) {
    avrserinit(true);
    cycle_begin(11);
    spi_io(0xAC);  // Write Fuse Bits: 1010 1100, 1011 EESAVE 1 SUT1 SUT0; SPIEN stays
    spi_io(static_cast<uint8_t>(((fuseb & 0x0B) ^ mega_fuses) | 0x94));
    spi_io(0x55);
    spi_io(0x55);
    delay_ms(11);
    return;
  }
  avrserinit(false);
  spi_io(0x50);  // Read Fuse Bits
  spi_io(0x55);
  spi_io(0x55);
  fuseb = static_cast<uint8_t>((spi_io(0x55) & mega_fuses) ^ mega_fuses);
}

void mega_fuses_parallel(bool fwrite, uint8_t& fuseb) {
  sea(0x0000);
  if (fwrite) {
    avr_load(avr_load_command, avr_write_fuse_bits, avr_load_command_xtal1, avr_load_command);
    cmreg(avr_load_data_low);
    lptout(static_cast<uint8_t>(((fuseb & mega_fuses) ^ mega_fuses) | 0xD4));  // reserved bits 1
    con_write("fuse prog=");
    con_num(fuseb & mega_fuses);
    con_ln();
    strobe();
    cmreg(avr_load_data_low_xtal1);
    cmreg(avr_load_data_low);  // XA1 holds while XTAL1 falls (tXLDX)
    cmreg(cm_nop);
    delay_ms(1);
    cycle_begin(2, cycle_kind::pulse);
    cmreg(avr_write_fuse_byte);  // WR low for the whole wait
    if (b.fast) delay_ms(1);      // the polls start once WR has been low tWLWH_PFB
    const uint8_t t = ready_poll();
    con_write("t=");
    con_num(t);
    con_ln();
    cmreg(cm_nop);
    return;
  }
  avr_command(avr_read_fuse_and_lock_bits);
  setstb(true);
  cmreg(avr_read_fuse_byte);
  fuseb = static_cast<uint8_t>((lptin() & mega_fuses) ^ mega_fuses);
  cmreg(cm_nop);
}

// AT89S8252 parallel: the serial programming fuse on P0.0, as it stands in fuseb.
void at89s8252_fuse_parallel(bool fwrite, uint8_t& fuseb) {
  if (fwrite) {
    cmreg(at89c51_idle_12v);
    sea(0x8000);  // P2.7 high: write
    cmreg(at89s8252_fuse);
    setstb(false);
    lptout(fuseb & 0x01);
    strobe();
    cycle_begin(20, cycle_kind::pulse);
    cmreg(at89s8252_fuse_pulse);
    delay_ms(20);
    cmreg(at89s8252_fuse);
    delay_ms(50);
    cmreg(at89c51_idle_12v);
    setstb(true);  // the data latch lets go before the signature mode makes the chip drive P0
    sea(0x0000);
    return;
  }
  setstb(true);
  cmreg(at89s8252_fuse);
  sea(0xC000);  // P2.6 and P2.7 high: read
  delay_ms(1);
  fuseb = lptin() & 0x01;
  cmreg(at89c51_idle_12v);
  sea(0x0000);
}

}  // namespace

// Fuse bits: write fuseb (fwrite) or read them into it. A write checks nothing.
void ch_f(bool fwrite, uint8_t& fuseb) {
  switch (family_of(b.device)) {
    case family::at90s:
      if (b.serial)
        serial_refused();
      else
        at90s_fuses_parallel(fwrite, fuseb);
      break;
    case family::mega:
      if (b.serial)
        mega_fuses_serial(fwrite, fuseb);
      else
        mega_fuses_parallel(fwrite, fuseb);
      break;
    case family::at89s8252:
    case family::at89s51:  // serial only; no fuse of its own
      if (b.serial) {
        con_write("\n\rОперации с FUSE в ");
        con_writeln("последовательном режиме невозможны");
        b.cmd_refused = true;
        halt(1);
      } else {
        at89s8252_fuse_parallel(fwrite, fuseb);
      }
      break;
    case family::dbavr:
      dbavr_fuse(fwrite, fuseb);
      break;
    case family::at89c2051:
    case family::at89c51:
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_f");
  }
}
