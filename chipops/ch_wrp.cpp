// SPDX-License-Identifier: GPL-2.0-or-later
#include <algorithm>

#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/at89s51.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/io.h"
#include "platform/progress.h"
#include "spi/spi.h"

namespace {

// 1: AT90S serial, one Write Program Memory instruction per byte, 6 ms each (tWD_PROG
// is 4 ms at 5 V on every AT90S, the AT90S4414 as the AT90S8515).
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
      const uint8_t v = getbbuf(k);
      constexpr unsigned wait = 6;
      if (!already_erased(erased_program, k, k + 1)) {
        cycle_begin(wait);
        spi_io(op);
        spi_io(static_cast<uint8_t>(w >> 8));
        spi_io(static_cast<uint8_t>(w));
        spi_io(v);
        if (b.fast)
          serial_poll_or_wait(static_cast<uint8_t>(op - 0x20), static_cast<uint16_t>(w), v, wait, false);  // Read Program Memory
        else
          delay_ms(wait);
      }
      ++k;
      progress_step();
    }
  } while (k < end);
}

// 2: AT90S parallel, Write Flash, a WR pulse and the ready wait per byte.
void write_at90s_parallel() {
  sea(0x0000);
  avr_command(avr_write_flash);
  const int32_t end = whole_words(b.counter) - 1;
  int32_t k = 0;
  int high = -1;  // fast mode: the address high byte the chip holds (it keeps the last one)
  do {
    const int32_t w = k >> 1;
    const bool low_erased = already_erased(erased_program, k, k + 1);
    const bool high_erased = already_erased(erased_program, k + 1, k + 2);
    if (low_erased && high_erased) {
      k += 2;
      progress_step();
      progress_step();
      continue;
    }
    avr_load(avr_load_address_low, static_cast<uint8_t>(w), avr_load_address_low_xtal1, avr_load_address_low);
    if (!b.fast || high != (w >> 8))
      avr_load(avr_load_address_high, static_cast<uint8_t>(w >> 8), avr_load_address_high_xtal1,
               avr_load_address_low);
    high = w >> 8;
    if (!low_erased) {
      avr_load(avr_load_data_low, getbbuf(k), avr_load_data_low_xtal1, avr_load_data_low);
      setstb(true);
      cycle_begin(kAvrParallelWriteMs, cycle_kind::timed, true);
      cmreg(avr_write_low_byte);
      cmreg(avr_load_address_low);
      ready_wait();
    }
    ++k;
    progress_step();
    if (high_erased) {
      ++k;
      progress_step();
      continue;
    }
    if (low_erased) setstb(true);  // the high byte's load below starts from STROBE high
    cmreg(avr_load_data_low);
    lptout(getbbuf(k));
    setstb(false);  // STROBE is still high: only its falling edge
    cmreg(avr_load_data_low_xtal1);
    cmreg(avr_load_data_low);
    setstb(true);
    cmreg(avr_load_address_high);  // BS1 settles before WR falls (tBVWL)
    cycle_begin(kAvrParallelWriteMs, cycle_kind::timed, true);
    cmreg(avr_write_high_byte);
    cmreg(avr_load_address_high);
    ready_wait();
    ++k;
    progress_step();
  } while (k < end);
}

// ATmega, fast mode: a page from byte `k` that this run's erase left as the image has
// it needs no page write; `k` moves past it. The last byte written is `end`.
bool skip_erased_page(int32_t& k, int32_t end) {
  const int32_t to = std::min(k + 256, end + 1);
  if (!already_erased(erased_program, k, to)) return false;
  for (; k < to; ++k) progress_step();
  return true;
}

// The lines of an ATmega parallel page write: its address high byte as it is loaded,
// then the ready polls the write took.
void report_page_address(uint8_t h) {
  con_write("a=");
  con_num(h);
  con_ln();
}

void report_page_written(uint8_t h, uint8_t polls) {
  con_write("Страница #");
  con_num(h);
  con_write(" запрограммирвана за ");
  con_num(polls, 3);
  con_writeln(" мс");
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
    if (words == 0 && skip_erased_page(k, end)) continue;
    const int32_t w = k >> 1;
    const uint8_t h = static_cast<uint8_t>(w >> 8);
    for (uint8_t op : {0x40, 0x48}) {  // low byte, high byte
      spi_io(op);
      spi_io(0x00);
      spi_io(static_cast<uint8_t>(w & 0x7F));
      spi_io(getbbuf(k));
      ++k;
      progress_step();
    }
    ++words;
    if (words >= 128 || k >= end) {
      cycle_begin(22);
      spi_io(0x4C);
      spi_io(h);
      spi_io(static_cast<uint8_t>(w & 0x80));
      spi_io(0x55);
      delay_ms(22);  // the ATmega603/103 page write: tWD_FLASH 22 ms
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
  avr_load(avr_load_command, avr_write_flash, avr_load_command_xtal1, cm_nop);
  const int32_t end = whole_words(b.counter) - 1;
  uint8_t words = 0;
  int32_t k = 0;
  do {
    if (words == 0 && skip_erased_page(k, end)) {
      // The same lines as a page written, in no time: it is as the image has it.
      const uint8_t h = static_cast<uint8_t>(((k - 2) >> 1) >> 8);  // its last word's
      report_page_address(h);
      report_page_written(h, 0);
      continue;
    }
    const int32_t w = k >> 1;
    const uint8_t h = static_cast<uint8_t>(w >> 8);
    avr_load(avr_load_address_low, static_cast<uint8_t>(w), avr_load_address_low_xtal1, avr_load_address_low);
    avr_load(avr_load_data_low, getbbuf(k), avr_load_data_low_xtal1, avr_load_data_low);
    sea(pgl_hi);  // PAGEL pulse: into the page buffer
    sea(0x0000);
    ++k;
    progress_step();
    avr_load(avr_load_data_high, getbbuf(k), avr_load_data_high_xtal1, avr_load_data_high);
    sea(pgl_hi);
    sea(0x0000);
    ++k;
    progress_step();
    ++words;
    if (words >= 128 || k >= end) {
      cmreg(avr_load_address_high);
      lptout(h);
      report_page_address(h);
      strobe();
      cmreg(avr_load_address_high_xtal1);
      cmreg(avr_load_address_high);
      cycle_begin(kAvrParallelWriteMs, cycle_kind::timed, true);
      cmreg(avr_write_page);
      cmreg(cm_nop);
      report_page_written(h, ready_wait());
      words = 0;
      avr_load(avr_load_command, avr_no_operation, avr_load_command_xtal1, avr_load_command);
      avr_load(avr_load_command, avr_write_flash, avr_load_command_xtal1, avr_load_command);
    }
  } while (k < end);
}

// 5: AT89C1051/2051/4051: the chip's address counter steps on XTAL1 between bytes.
void write_at89c2051() {
  cmreg(at89c2051_idle);
  sea(0x0000);
  sea(0x8000);  // the rising reset line: programming starts at address 0
  int32_t k = 0;
  do {
    if (!already_erased(erased_program, k, k + 1)) {
      if (prg.control != at89c2051_write_code) cmreg(at89c2051_enable_first(at89c2051_write_code));
      cmreg(at89c2051_write_code);
      lptout(getbbuf(k));
      strobe();
      cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
      cmreg(prg.control & _oe_lo);  // PROG pulse
      cmreg(at89c2051_write_code);
      ready_wait();
    }
    ++k;
    progress_step();
    if (k < b.counter) cmreg(prg.control | at89c2051_xtal1_hi);
    cmreg(prg.control & _inc_lo);
  } while (k < b.counter);
  setstb(true);  // the data latch lets go before the chip drives P1 at 5 V
  cmreg(at89c2051_idle);
}

// 6: AT89C51/52/55 and AT89S8252 parallel: address bits 0-13 on the address latch,
// bit 14 on command bit 2, a low pulse on ALE/PROG.
void write_at89c51() {
  int32_t k = 0;
  do {
    if (already_erased(erased_program, k, k + 1)) {
      ++k;
      progress_step();
      continue;
    }
    const uint8_t e = (k & 0x4000) ? at89c51_a14_hi : 0;
    sea(static_cast<uint16_t>((k & 0x3FFF) | 0x8000));  // P2.7 high: write
    cmreg(static_cast<uint8_t>((b.vpp51_12 ? at89c51_code_12v : at89c51_code) | e));
    settle(9);
    lptout(getbbuf(k));
    strobe();
    cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
    cmreg(prg.control & _inc_lo);  // ALE/PROG pulse
    settle(3);
    cmreg(prg.control | at89c51_prog_hi);
    settle(11);
    if (b.device != device::at89s8252) cmreg(prg.control & cm_vppoff);
    ready_wait();
    ++k;
    progress_step();
  } while (k < b.counter);
}

}  // namespace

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
    case family::dbavr:
      dbavr_write_flash();
      break;
    case family::at89s51:
      s51_write();
      break;
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_wrp");
  }
  b.erased &= static_cast<uint8_t>(~erased_program);  // the memory now holds the image
}
