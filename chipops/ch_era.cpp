// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "chipops/at89s51.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/io.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

// Chip erase. There is no ready test and no read-back: the erase wait is fixed (in fast
// mode the AT89S51/52 of the four-byte protocol are polled).
void ch_era() {
  switch (family_of(b.device)) {
    case family::at90s:
    case family::mega:
      if (b.serial) {
        avrserinit(false);  // a locked chip is accepted here
        con_writeln("serial erase FLASH and EEPROM");
        // The ATmega603/103 wants at least 2 x tWD_FLASH (44 ms at 5 V) before the RESET
        // pulse that follows; the AT90S erase is done within 40 ms.
        const unsigned wait = family_of(b.device) == family::mega ? 50 : 40;
        cycle_begin(wait);
        spi_io(0xAC);  // Chip Erase
        spi_io(0x80);
        spi_io(0x00);
        spi_io(0x00);
        delay_ms(wait);
        // The erase must have cleared the lock bits: the signature now shows the chip.
        const int32_t r = avrserinit(true);
        sigcheck_after_erase({static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)});
      } else {
        sea(0);
        avr_load(avr_load_command, avr_chip_erase, avr_load_command_xtal1, avr_load_command);
        cycle_begin(40, cycle_kind::pulse);
        cmreg(avr_command_wr_low);
        delay_ms(40);
        cmreg(avr_load_command);
        delay_ms(40);
      }
      break;
    case family::at89c2051:
      sea(0x8000);
      cmreg(at89c2051_erase);
      delay_ms(1);
      cycle_begin(15, cycle_kind::pulse);
      cmreg(prg.control & _oe_lo);  // PROG pulse
      delay_ms(15);
      cmreg(prg.control | at89c2051_prog_hi);  // PROG rises alone: the mode pins and 12 V hold
      cmreg(at89c2051_idle);
      break;
    case family::at89s8252:
      if (b.serial) {
        cycle_begin(50);
        if (at89s8252_first(0xAC)) {  // Chip Erase
          s51_erase();
          break;
        }
        spi_io(0x04);
        spi_io(0x00);
        delay_ms(50);
        break;
      }
      [[fallthrough]];
    case family::at89c51:
      setstb(true);
      sea(0x4000);  // P2.6 high: erase
      cmreg(b.vpp51_12 ? at89c51_idle_12v : at89c51_idle);
      cycle_begin(50, cycle_kind::pulse);
      cmreg(prg.control & _inc_lo);  // ALE/PROG pulse
      delay_ms(50);
      cmreg(prg.control | at89c51_prog_hi);
      cmreg(at89c51_idle);
      sea(0);
      break;
    case family::dbavr:
      dbavr_erase();
      break;
    case family::at89s51:
      s51_erase();
      break;
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_era");
  }
  // The AVR chip erase clears the EEPROM too, unless the ATmega's EESAVE fuse keeps it;
  // so does the AT89S8252's.
  const family f = family_of(b.device);
  b.erased = f == family::mega || f == family::dbavr ? erased_program : erased_program | erased_data;
  con_writeln("память программ стерта");
}
