// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/avr_parallel.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "chipops/at89s51.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/io.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

namespace {

// AVR serial: Read Program Memory, low byte (0x20) then high byte (0x28) of each word.
void read_avr_serial(bool test, bool compare, int32_t& er, uint8_t low_filler, bool capital_high_blank) {
  avrserinit(false);
  con_write("serial read ");
  con_num(b.counter);
  con_ln();
  const int32_t end = whole_words(b.counter) - 1;
  int32_t c = 0;
  do {
    const int32_t w = c >> 1;
    spi_io(0x20);
    spi_io(static_cast<uint8_t>(w >> 8));
    spi_io(static_cast<uint8_t>(w));
    tscopu(test, compare, c, spi_io(low_filler), er);
    ++c;
    spi_io(0x28);
    spi_io(static_cast<uint8_t>(w >> 8));
    spi_io(static_cast<uint8_t>(w));
    tscopu(test, compare, c, spi_io(0x55), er, capital_high_blank);
    ++c;
  } while (c < end);
}

// AVR parallel: Read Flash, both address bytes for every word, OE low with BS low
// (low byte) and high (high byte).
void read_avr_parallel(bool test, bool compare, int32_t& er, uint8_t first) {
  avr_load(first, avr_read_flash, avr_load_command_xtal1, avr_load_command);
  const int32_t end = whole_words(b.counter) - 1;
  int32_t c = 0;
  int high = -1;  // fast mode: the address high byte the chip holds (it keeps the last one)
  do {
    const int32_t w = c >> 1;
    avr_load(avr_load_address_low, static_cast<uint8_t>(w), avr_load_address_low_xtal1, avr_load_address_low);
    if (!b.fast || high != (w >> 8))
      avr_load(avr_load_address_high, static_cast<uint8_t>(w >> 8), avr_load_address_high_xtal1,
               avr_load_address_low);
    high = w >> 8;
    setstb(true);  // the data latch lets go of the bus
    cmreg(avr_read_low_byte);
    tscopu(test, compare, c, lptin(), er);
    ++c;
    cmreg(avr_read_high_byte);
    tscopu(test, compare, c, lptin(), er);
    ++c;
  } while (c < end);
}

}  // namespace

// Program memory read (neither flag), verify (compare) or blank check (test).
void ch_trp(bool test, bool compare) {
  int32_t c = 0;
  int32_t er = 0;
  switch (family_of(b.device)) {
    case family::at90s:
      if (b.serial) {
        read_avr_serial(test, compare, er, 0x55, true);
      } else {
        sea(0);
        read_avr_parallel(test, compare, er, cm_nop);
      }
      break;
    case family::mega:
      if (b.serial) {
        read_avr_serial(test, compare, er, 0x00, false);
      } else {
        sea(0);
        con_writeln("read mega103 flash");
        read_avr_parallel(test, compare, er, avr_load_command);
      }
      break;
    case family::at89c2051:
      // The chip's address counter starts at 0 on the rising reset line and steps
      // on each XTAL1 pulse between bytes.
      cmreg(at89c2051_read_code);
      sea(0);
      sea(0x8000);
      setstb(true);
      do {
        tscopu(test, compare, c, lptin(), er);
        ++c;
        if (c < b.counter) cmreg(prg.control | at89c2051_xtal1_hi);
        cmreg(prg.control & _inc_lo);
      } while (c < b.counter);
      break;
    case family::at89s8252:
      setstb(true);
      if (b.serial) {
        do {
          if (at89s8252_first(static_cast<uint8_t>((((c & 0x1F00) >> 8) << 3) | ((c & 0x2000) >> 11) | 0x01))) {
            s51_read(test, compare, er, c);
            break;
          }
          spi_io(static_cast<uint8_t>(c & 0xFF));
          tscopu(test, compare, c, spi_io(0x00), er);
          ++c;
        } while (c < b.counter);
      } else {
        do {
          sea(static_cast<uint16_t>(c));
          cmreg(at89c51_code_12v);
          settle(11);
          tscopu(test, compare, c, lptin(), er);
          settle(6);
          ++c;
        } while (c < b.counter);
      }
      break;
    case family::at89c51:
      setstb(true);
      do {
        const uint8_t e = (c & 0x4000) ? at89c51_a14_hi : 0;
        cmreg(static_cast<uint8_t>(at89c51_code | e));
        sea(static_cast<uint16_t>(c & 0x3FFF));
        settle(11);
        tscopu(test, compare, c, lptin(), er);
        settle(11);
        ++c;
      } while (c < b.counter);
      break;
    case family::dbavr:
      dbavr_read_flash(test, compare, er);
      break;
    case family::at89s51:
      setstb(true);
      s51_read(test, compare, er);
      break;
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_trp");
  }
  if (test || compare) {
    con_write("Всего ошибок=");
    con_num(er);
    con_ln();
  }
}
