// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "chipops/fusenames.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"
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

// After a fuse write: the bits of `mask` read back as written (fuseb's sense, 1 =
// programmed), or the write did not take.
void fuse_readback(uint8_t fuseb, uint8_t found, uint8_t mask) {
  const uint8_t want = fuseb & mask;
  found &= mask;
  if (found == want) return;
  write_not_taken(trf("биты FUSE не записались: запрограммированными ожидались %s, считаны %s",
                      fuse_names(false, want).c_str(), fuse_names(false, found).c_str()));
}

uint8_t at90s_fuses_parallel_read() {
  avr_command(avr_read_fuse_and_lock_bits);
  setstb(true);
  cmreg(avr_read_lock_byte);  // the AT90S keeps its fuse bits in the lock byte
  const uint8_t v = static_cast<uint8_t>((lptin() & at90s_fuses) ^ at90s_fuses);
  cmreg(cm_nop);
  return v;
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
    fuse_readback(fuseb, at90s_fuses_parallel_read(), at90s_fuses);
    return;
  }
  fuseb = at90s_fuses_parallel_read();
}

uint8_t mega_fuses_serial_read() {
  spi_io(0x50);  // Read Fuse Bits
  spi_io(0x55);
  spi_io(0x55);
  return static_cast<uint8_t>((spi_io(0x55) & mega_fuses) ^ mega_fuses);
}

uint8_t mega_fuses_parallel_read() {
  avr_command(avr_read_fuse_and_lock_bits);
  setstb(true);
  cmreg(avr_read_fuse_byte);
  const uint8_t v = static_cast<uint8_t>((lptin() & mega_fuses) ^ mega_fuses);
  cmreg(cm_nop);
  return v;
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
    fuse_readback(fuseb, mega_fuses_serial_read(), 0x0B);  // the bits serial mode writes
    return;
  }
  avrserinit(false);
  fuseb = mega_fuses_serial_read();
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
    fuse_readback(fuseb, mega_fuses_parallel_read(), mega_fuses);
    return;
  }
  fuseb = mega_fuses_parallel_read();
}

// AT89S8252 parallel read of the serial programming fuse, P0.0.
uint8_t at89s8252_fuse_read() {
  setstb(true);
  cmreg(at89s8252_fuse);
  sea(0xC000);  // P2.6 and P2.7 high: read
  delay_ms(1);
  const uint8_t v = lptin() & 0x01;
  cmreg(at89c51_idle_12v);
  sea(0x0000);
  return v;
}

// AT89S8252 parallel: the serial programming fuse on P0.0, as it stands in fuseb.
void at89s8252_fuse_parallel(bool fwrite, uint8_t& fuseb) {
  if (!fwrite) {
    fuseb = at89s8252_fuse_read();
    return;
  }
  const uint8_t want = fuseb & 0x01;
  cmreg(at89c51_idle_12v);
  sea(0x8000);  // P2.7 high: write
  cmreg(at89s8252_fuse);
  setstb(false);
  lptout(want);
  strobe();
  // The fuse takes a 10 ms PROG pulse (0401G p. 27, note 2); the write cycle runs from
  // PROG rising, and nothing moves until RDY/BSY shows its end (tWC).
  cycle_begin(20, cycle_kind::pulse);
  cmreg(at89s8252_fuse_pulse);
  delay_ms(20);
  cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
  cmreg(at89s8252_fuse);
  mcs51_cycle_wait();
  delay_ms(50);
  cmreg(at89c51_idle_12v);
  setstb(true);  // the data latch lets go before the signature mode makes the chip drive P0
  sea(0x0000);
  const uint8_t found = at89s8252_fuse_read();
  if (found == want) return;
  note(trf("бит FUSE последовательного программирования не записался: ожидалось P0.0=%d, считано P0.0=%d", want,
           found));
  halt(2);
}

}  // namespace

// Fuse bits: write fuseb (fwrite) or read them into it. An AVR write is read back.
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
