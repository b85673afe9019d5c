#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/io.h"
#include "platform/progress.h"
#include "spi/spi.h"

namespace {

constexpr const char* blank_lower = "ячейка не чистая. Адрес=";
constexpr const char* blank_upper = "Ячейка не чистая. Адрес=";

void check_byte(bool ts, bool co, int32_t adr, uint8_t rd, int32_t& e, const char* blank_text) {
  progress_step(adr + 1);
  if (!ts && !co) {
    putbbuf(adr, rd);
    return;
  }
  if (co) {
    const uint8_t want = getbbuf(adr);
    if (want == rd) return;
    ++e;
    ++totalerrors;
    con_write("Адрес:");
    con_num(adr & 0x1FFFF, 6);
    con_write(" буфер: ");
    con_num(want, 3);
    con_write("  считано: ");
    con_num(rd, 3);
    con_ln();
    return;
  }
  if (rd == 0xFF) return;
  ++e;
  ++totalerrors;
  con_write(blank_text);
  con_num(adr);
  con_write(" Считано:");
  con_num(rd);
  con_ln();
}

// AVR serial: Read Program Memory, low byte (0x20) then high byte (0x28) of each word.
void read_avr_serial(bool test, bool compare, int32_t& er, uint8_t low_filler, const char* high_blank) {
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
    check_byte(test, compare, c, spi_io(low_filler), er, blank_lower);
    ++c;
    spi_io(0x28);
    spi_io(static_cast<uint8_t>(w >> 8));
    spi_io(static_cast<uint8_t>(w));
    check_byte(test, compare, c, spi_io(0x55), er, high_blank);
    ++c;
  } while (c < end);
}

// AVR parallel: Read Flash, both address bytes for every word, OE low with BS low
// (low byte) and high (high byte).
void read_avr_parallel(bool test, bool compare, int32_t& er, uint8_t first) {
  avr_load(first, 0x02, 0xB3, 0x93);  // Load Command "Read Flash"
  const int32_t end = whole_words(b.counter) - 1;
  int32_t c = 0;
  do {
    const int32_t w = c >> 1;
    avr_load(0x83, static_cast<uint8_t>(w), 0xA3, 0x83);
    avr_load(0x87, static_cast<uint8_t>(w >> 8), 0xA7, 0x83);
    setstb(true);  // the data latch lets go of the bus
    cmreg(0x82);
    check_byte(test, compare, c, lptin(), er, blank_lower);
    ++c;
    cmreg(0x86);
    check_byte(test, compare, c, lptin(), er, blank_lower);
    ++c;
  } while (c < end);
}

}  // namespace

void tscopu(bool ts, bool co, int32_t adr, uint8_t rd, int32_t& e) { check_byte(ts, co, adr, rd, e, blank_lower); }

// Program memory read (neither flag), verify (compare) or blank check (test).
void ch_trp(bool test, bool compare) {
  int32_t c = 0;
  int32_t er = 0;
  switch (family_of(b.device)) {
    case family::at90s:
      if (b.serial) {
        read_avr_serial(test, compare, er, 0x55, blank_upper);
      } else {
        sea(0);
        read_avr_parallel(test, compare, er, cm_nop);
      }
      break;
    case family::mega:
      if (b.serial) {
        read_avr_serial(test, compare, er, 0x00, blank_lower);
      } else {
        sea(0);
        con_writeln("read mega103 flash");
        read_avr_parallel(test, compare, er, 0x93);
      }
      break;
    case family::at89c2051:
      // The chip's address counter starts at 0 on the rising reset line and steps
      // on each XTAL1 pulse between bytes.
      cmreg(0x19);
      sea(0);
      sea(0x8000);
      setstb(true);
      do {
        tscopu(test, compare, c, lptin(), er);
        ++c;
        if (c < b.counter) cmreg(prg.control | inc_hi);
        cmreg(prg.control & _inc_lo);
      } while (c < b.counter);
      break;
    case family::at89s8252:
      setstb(true);
      if (b.serial) {
        do {
          spi_io(static_cast<uint8_t>((((c & 0x1F00) >> 8) << 3) | ((c & 0x2000) >> 11) | 0x01));
          spi_io(static_cast<uint8_t>(c & 0xFF));
          tscopu(test, compare, c, spi_io(0x00), er);
          ++c;
        } while (c < b.counter);
      } else {
        do {
          sea(static_cast<uint16_t>(c));
          cmreg(0xB8);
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
        cmreg((c & 0x4000) ? 0x3C : 0x38);  // address bit 14 on the command latch
        sea(static_cast<uint16_t>(c & 0x3FFF));
        settle(11);
        tscopu(test, compare, c, lptin(), er);
        settle(11);
        ++c;
      } while (c < b.counter);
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
