// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/io.h"
#include "platform/progress.h"
#include "spi/spi.h"

namespace {

// AVR serial: Write EEPROM Memory per byte (the chip erases the byte itself), 5 ms each.
void write_avr_serial() {
  avrserinit(true);
  con_writeln("serial write EEPROM ");
  int32_t k = 0;
  do {
    const uint8_t v = getbbuf(k);
    constexpr unsigned wait = 5;  // tWD_EEPROM 4 ms at 5 V, the AT90S4414 as the AT90S8515
    if (!already_erased(erased_data, k, k + 1)) {
      cycle_begin(wait);
      spi_io(0xC0);
      spi_io(static_cast<uint8_t>(k >> 8));
      spi_io(static_cast<uint8_t>(k));
      spi_io(v);
      if (b.fast)
        serial_poll_or_wait(0xA0, static_cast<uint16_t>(k), v, wait, true);  // Read EEPROM Memory
      else
        delay_ms(wait);
    }
    ++k;
    progress_step();
  } while (k < b.counter);
}

// AVR parallel: Write EEPROM, both address bytes, the data and a WR pulse per byte.
void write_avr_parallel() {
  avr_command(avr_write_eeprom);
  int32_t k = 0;
  do {
    if (!already_erased(erased_data, k, k + 1)) {
      sea(0x0000);
      avr_load(avr_load_address_low, static_cast<uint8_t>(k), avr_load_address_low_xtal1, avr_load_address_low);
      // The high byte for every byte: the chip keeps the one it last received, which a
      // program-memory command of the same run may have left above 0.
      avr_load(avr_load_address_high, static_cast<uint8_t>(k >> 8), avr_load_address_high_xtal1,
               avr_load_address_low);
      avr_load(avr_load_data_low, getbbuf(k), avr_load_data_low_xtal1, avr_load_data_low);
      setstb(true);
      cycle_begin(kAvrParallelWriteMs, cycle_kind::timed, true);
      cmreg(avr_write_low_byte);
      cmreg(avr_load_address_low);
      ready_wait();
    }
    ++k;
    progress_step();
  } while (k < b.counter);
}

// AT89S8252 parallel: the code-memory write cycle at the address right above the
// program memory; the programming voltage stays on during the ready wait.
void write_at89s8252_parallel() {
  sea(0x8000);  // P2.7 high: the chip stops driving P0 before the data latch does
  setstb(false);
  int32_t k = 0;
  do {
    if (already_erased(erased_data, k, k + 1)) {
      ++k;
      progress_step();
      continue;
    }
    const int32_t m = b.chmaxlenf + k;
    const uint8_t e = (m & 0x4000) ? at89c51_a14_hi : 0;
    sea(static_cast<uint16_t>((m & 0x3FFF) | 0x8000));  // P2.7 high: write
    cmreg(static_cast<uint8_t>((b.vpp51_12 ? at89c51_code_12v : at89c51_code) | e));
    settle(9);
    lptout(getbbuf(k));
    strobe();
    cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
    cmreg(prg.control & _inc_lo);  // ALE/PROG pulse
    settle(3);
    cmreg(prg.control | at89c51_prog_hi);
    settle(11);
    ready_wait();
    ++k;
    progress_step();
  } while (k < b.counter);
}

}  // namespace

// Data memory write: the first b.counter image bytes from address 0, byte by byte.
void ch_wrd() {
  switch (family_of(b.device)) {
    case family::at90s:
    case family::mega:
      if (b.serial)
        write_avr_serial();
      else
        write_avr_parallel();
      break;
    case family::at89s8252:
      if (b.serial)
        at89s8252_serial_write(0x06, 0x05, false);  // Write / Read Data Memory
      else
        write_at89s8252_parallel();
      break;
    case family::dbavr:
      dbavr_write_eeprom();
      break;
    case family::at89c2051:
    case family::at89c51:
    case family::at89s51:
    case family::none:
      internal_error("Внутренняя ошибка в процедуре ch_wrd");
  }
  b.erased &= static_cast<uint8_t>(~erased_data);  // the memory now holds the image
}
