#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "spi/spi.h"

namespace {

// AVR serial: Write EEPROM Memory per byte (the chip erases the byte itself), 5 ms each.
void write_avr_serial() {
  avrserinit(true);
  con_writeln("serial write EEPROM ");
  int32_t k = 0;
  do {
    spi_io(0xC0);
    spi_io(static_cast<uint8_t>(k >> 8));
    spi_io(static_cast<uint8_t>(k));
    spi_io(getbbuf(k));
    delay_ms(5);
    ++k;
  } while (k < b.counter);
}

// AVR parallel: Write EEPROM, both address bytes, the data and a WR pulse per byte.
void write_avr_parallel() {
  avr_command(0x11);  // Load Command "Write EEPROM"
  int32_t k = 0;
  do {
    sea(0x0000);
    avr_load(0x83, static_cast<uint8_t>(k), 0xA3, 0x83);  // address low byte
    // The high byte for every byte: the chip keeps the one it last received, which a
    // program-memory command of the same run may have left above 0.
    avr_load(0x87, static_cast<uint8_t>(k >> 8), 0xA7, 0x83);
    avr_load(0x8B, getbbuf(k), 0xAB, 0x8B);  // data
    setstb(true);
    cmreg(0x81);  // WR pulse, BS1 low
    cmreg(0x83);
    ready_wait();
    ++k;
  } while (k < b.counter);
}

// AT89S8252 parallel: the code-memory write cycle at the address right above the
// program memory; the programming voltage stays on during the ready wait.
void write_at89s8252_parallel() {
  setstb(false);
  int32_t k = 0;
  do {
    const int32_t m = b.chmaxlenf + k;
    const uint8_t e = (m & 0x4000) ? bs_hi : 0x00;
    sea(static_cast<uint16_t>((m & 0x3FFF) | 0x8000));
    cmreg(static_cast<uint8_t>((b.vpp51_12 ? 0xB8 : 0x38) | e));
    settle(9);
    lptout(getbbuf(k));
    strobe();
    cmreg(prg.control & _inc_lo);  // programming pulse on ALE/PROG
    settle(3);
    cmreg(prg.control | inc_hi);
    settle(11);
    ready_wait();
    ++k;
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
    case family::at89c2051:
    case family::at89c51:
    case family::none:
      internal_error("Внутренняя ошибка в процедуре ch_wrd");
  }
}
