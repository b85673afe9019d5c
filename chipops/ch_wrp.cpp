#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "spi/spi.h"

void strobe() {
  setstb(true);
  setstb(false);
}

void avr_load(uint8_t setup, uint8_t value, uint8_t clock, uint8_t after) {
  cmreg(setup);
  lptout(value);
  strobe();
  cmreg(clock);
  cmreg(after);
}

void avr_command(uint8_t value) {
  lptout(value);
  strobe();
  cmreg(0xB3);
  cmreg(0x93);
}

uint8_t ready_poll() {
  const uint16_t status = static_cast<uint16_t>(lptvar.por + 1);
  constexpr uint8_t ready = 0x08;  // ERROR input: the chip's RDY/BSY
  uint8_t t = 0;
  bool up = false;
  do {
    delay_ms(1);
    ++t;
    up = port_in(status) & ready;
  } while (!up && t < 254);
  return t;
}

uint8_t ready_wait() {
  const uint8_t t = ready_poll();
  if (t >= 250) {
    con_write("Нет сигнала готовности. ");
    con_writeln("Чип испорчен");
    halt(2);
  }
  return t;
}

namespace {

// 1: AT90S serial, one Write Program Memory instruction per byte, 6 ms each.
void write_at90s_serial() {
  avrserinit(true);
  con_write("serial write program memory ");
  con_num(b.counter);
  con_ln();
  const int32_t end = whole_words(b.counter) - 1;
  int32_t k = 0;
  do {
    const int32_t w = k >> 1;
    sea(0x0000);
    for (uint8_t op : {0x40, 0x48}) {  // low byte, high byte
      spi_io(op);
      spi_io(static_cast<uint8_t>(w >> 8));
      spi_io(static_cast<uint8_t>(w));
      spi_io(getbbuf(k));
      delay_ms(6);
      ++k;
    }
  } while (k < end);
}

// 2: AT90S parallel, Write Flash, a WR pulse and the ready wait per byte.
void write_at90s_parallel() {
  sea(0x0000);
  avr_command(0x10);  // Load Command "Write Flash"
  const int32_t end = whole_words(b.counter) - 1;
  int32_t k = 0;
  do {
    const int32_t w = k >> 1;
    avr_load(0x83, static_cast<uint8_t>(w), 0xA3, 0x83);       // address low byte
    avr_load(0x87, static_cast<uint8_t>(w >> 8), 0xA7, 0x83);  // address high byte
    avr_load(0x8B, getbbuf(k), 0xAB, 0x8B);                    // data
    setstb(true);
    cmreg(0x81);  // WR pulse, BS1 low: low byte
    cmreg(0x83);
    ready_wait();
    ++k;
    cmreg(0x8B);
    lptout(getbbuf(k));
    setstb(false);  // STROBE is still high: only its falling edge
    cmreg(0xAB);
    cmreg(0x8B);
    setstb(true);
    cmreg(0x85);  // WR pulse, BS1 high: high byte
    cmreg(0x87);
    ready_wait();
    ++k;
  } while (k < end);
}

// 3: ATmega serial, Load Program Memory Page per word, Write Program Memory Page
// per 128 words and after the last one.
void write_mega_serial() {
  sea(0x0000);
  con_write("mega103: serial write program memory ");
  con_num(b.counter);
  con_ln();
  avrserinit(true);
  const int32_t end = whole_words(b.counter) - 1;
  uint8_t words = 0;
  int32_t k = 0;
  do {
    const int32_t w = k >> 1;
    const uint8_t h = static_cast<uint8_t>(w >> 8);
    for (uint8_t op : {0x40, 0x48}) {  // low byte, high byte
      spi_io(op);
      spi_io(0x00);
      spi_io(static_cast<uint8_t>(w & 0x7F));
      spi_io(getbbuf(k));
      ++k;
    }
    ++words;
    if (words >= 128 || k >= end) {
      spi_io(0x4C);
      spi_io(h);
      spi_io(static_cast<uint8_t>(w & 0x80));
      spi_io(0x55);
      delay_ms(20);
      words = 0;
    }
  } while (k < end);
}

// 4: ATmega parallel, the page buffer filled with PAGEL pulses, one WR pulse a page.
void write_mega_parallel() {
  sea(0x0000);
  con_write("mega103: write program memory ");
  con_num(b.counter);
  con_ln();
  sea(0x0000);
  avr_load(0x93, 0x10, 0xB3, cm_nop);  // Load Command "Write Flash"
  const int32_t end = whole_words(b.counter) - 1;
  uint8_t words = 0;
  int32_t k = 0;
  do {
    const int32_t w = k >> 1;
    const uint8_t h = static_cast<uint8_t>(w >> 8);
    avr_load(0x83, static_cast<uint8_t>(w), 0xA3, 0x83);  // address low byte
    avr_load(0x8B, getbbuf(k), 0xAB, 0x8B);               // data low byte
    sea(pgl_hi);                                          // PAGEL pulse
    sea(0x0000);
    ++k;
    avr_load(0x8F, getbbuf(k), 0xAF, 0x8F);  // data high byte
    sea(pgl_hi);
    sea(0x0000);
    ++k;
    ++words;
    if (words >= 128 || k >= end) {
      cmreg(0x87);  // address high byte
      lptout(h);
      con_write("a=");
      con_num(h);
      con_ln();
      strobe();
      cmreg(0xA7);
      cmreg(0x87);
      cmreg(0x9D);  // WR pulse: program the page
      cmreg(cm_nop);
      const uint8_t t = ready_wait();
      con_write("Страница #");
      con_num(h);
      con_write(" запрограммирвана за ");
      con_num(t, 3);
      con_writeln(" мс");
      words = 0;
      avr_load(0x93, 0x00, 0xB3, 0x93);  // Load Command "No Operation"
      avr_load(0x93, 0x10, 0xB3, 0x93);  // Load Command "Write Flash"
    }
  } while (k < end);
}

// 5: AT89C1051/2051/4051: the chip's address counter steps on XTAL1 between bytes.
void write_at89c2051() {
  cmreg(0x01);
  sea(0x0000);
  sea(0x8000);  // the rising reset line: programming starts at address 0
  int32_t k = 0;
  do {
    cmreg(0x9D);
    lptout(getbbuf(k));
    strobe();
    cmreg(prg.control & _oe_lo);  // programming pulse
    cmreg(0x9D);
    ready_wait();
    ++k;
    if (k < b.counter) cmreg(prg.control | inc_hi);
    cmreg(prg.control & _inc_lo);
  } while (k < b.counter);
  cmreg(0x01);
}

// 6: AT89C51/52/55 and AT89S8252 parallel: address bits 0-13 on the address latch,
// bit 14 on command bit 2, a low pulse on ALE/PROG.
void write_at89c51() {
  int32_t k = 0;
  do {
    const uint8_t e = (k & 0x4000) ? bs_hi : 0x00;
    sea(static_cast<uint16_t>((k & 0x3FFF) | 0x8000));
    cmreg(static_cast<uint8_t>((b.vpp51_12 ? 0xB8 : 0x38) | e));
    settle(9);
    lptout(getbbuf(k));
    strobe();
    cmreg(prg.control & _inc_lo);
    settle(3);
    cmreg(prg.control | inc_hi);
    settle(11);
    if (b.device != device::at89s8252) cmreg(prg.control & cm_vppoff);
    ready_wait();
    ++k;
  } while (k < b.counter);
}

}  // namespace

void at89s8252_serial_write(uint8_t write_op, uint8_t read_op, bool with_a13) {
  setstb(true);
  int32_t k = 0;
  do {
    const uint8_t a =
        static_cast<uint8_t>((((k >> 8) & 0x1F) << 3) | (with_a13 ? ((k >> 13) & 1) << 2 : 0));
    const uint8_t lo = static_cast<uint8_t>(k);
    const uint8_t v = getbbuf(k);
    spi_io(a | write_op);
    spi_io(lo);
    spi_io(v);
    uint8_t t = 0;
    uint8_t rd = 0;
    do {
      delay_ms(1);
      ++t;
      spi_io(a | read_op);
      spi_io(lo);
      rd = spi_io(0x00);
    } while (rd != v && t < 254);
    if (t >= 250) {
      con_write("Нет сигнала готовности. ");
      con_writeln("Программирование не удалось");
      halt(2);
    }
    ++k;
  } while (k < b.counter);
}

// Program memory write: the first b.counter image bytes from address 0.
void ch_wrp() {
  switch (family_of(b.device)) {
    case family::at90s:
      if (b.serial)
        write_at90s_serial();
      else
        write_at90s_parallel();
      break;
    case family::mega:
      if (b.serial)
        write_mega_serial();
      else
        write_mega_parallel();
      break;
    case family::at89c2051:
      write_at89c2051();
      break;
    case family::at89c51:
      write_at89c51();
      break;
    case family::at89s8252:
      if (b.serial)
        at89s8252_serial_write(0x02, 0x01, true);  // Write / Read Code Memory
      else
        write_at89c51();
      break;
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_wrp");
  }
}
