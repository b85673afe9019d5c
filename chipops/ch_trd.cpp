// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/avr_parallel.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

// Data memory read (neither flag) or verify (compare), byte by byte from address 0.
// Each byte goes through the readout rule at its data-memory address.
void ch_trd(bool test, bool compare) {
  int32_t c = 0;
  int32_t er = 0;
  switch (family_of(b.device)) {
    case family::at90s:
    case family::mega:
      if (b.serial) {
        con_writeln("serial read EEPROM ");
        avrserinit(false);
        do {
          spi_io(0xA0);  // Read EEPROM Memory
          spi_io(static_cast<uint8_t>(c >> 8));
          spi_io(static_cast<uint8_t>(c));
          tscopu(test, compare, c, spi_io(0x55), er);
          ++c;
        } while (c < b.counter);
        return;  // this sequence prints no total
      }
      avr_command(avr_read_eeprom);
      do {
        sea(0);
        avr_load(avr_load_address_low, static_cast<uint8_t>(c), avr_load_address_low_xtal1, avr_load_address_low);
        // The high byte for every byte: the chip keeps the one it last received, which
        // a program-memory command of the same run may have left above 0.
        avr_load(avr_load_address_high, static_cast<uint8_t>(c >> 8), avr_load_address_high_xtal1,
                 avr_load_address_high);
        lptout(0xFF);
        strobe();
        setstb(true);  // the data latch lets go of the bus
        cmreg(avr_read_low_byte);
        tscopu(test, compare, c, lptin(), er);
        ++c;
      } while (c < b.counter);
      break;
    case family::at89s8252:
      setstb(true);
      if (b.serial) {
        do {
          // Read Data Memory. Only a chip with data memory gets here: the at89s52 name, which
          // alone goes on by the four-byte protocol, has none.
          at89s8252_first(static_cast<uint8_t>((((c & 0x1F00) >> 8) << 3) | 0x05));
          spi_io(static_cast<uint8_t>(c & 0xFF));
          tscopu(test, compare, c, spi_io(0x00), er);
          ++c;
        } while (c < b.counter);
      } else {
        // The data memory lies right above the program memory.
        do {
          const int32_t p = c + b.chmaxlenf;
          sea(static_cast<uint16_t>(p & 0x3FFF));
          const uint8_t t = (p & 0x4000) ? at89c51_a14_hi : 0;
          cmreg(static_cast<uint8_t>(t | (b.vpp51_12 ? at89c51_code_12v : at89c51_code)));
          settle(11);
          tscopu(test, compare, c, lptin(), er);
          settle(6);
          ++c;
        } while (c < b.counter);
      }
      break;
    case family::dbavr:
      dbavr_read_eeprom(test, compare, er);
      return;  // as the AVR serial readout: no total
    case family::at89c2051:
    case family::at89c51:
    case family::at89s51:
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_trd");
  }
  if (test || compare) {
    con_write("Всего ошибок=");
    con_num(er);
    con_ln();
  }
}
