// SPDX-License-Identifier: GPL-2.0-or-later
// The procedures the chip operations share: the per-byte rule of the readouts, the
// ready wait of the parallel writes, the AT89S8252 serial write and the internal error.
#include <array>

#include "adapter/cycle.h"
#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/at89s51.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/note.h"
#include "platform/progress.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

void internal_error(const char* text) {
  con_writeln(text);
  halt(1);
}

void write_not_taken(const std::string& line) {
  note(line);
  halt(2);
}

void tscopu(bool ts, bool co, int32_t adr, uint8_t rd, int32_t& e, bool capital_blank) {
  progress_step();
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
  con_write(capital_blank ? "Ячейка не чистая. Адрес=" : "ячейка не чистая. Адрес=");
  con_num(adr);
  con_write(" Считано:");
  con_num(rd);
  con_ln();
}

namespace {

// The longest ready wait: 254 polls 1 ms apart.
constexpr uint64_t kReadyLimitUs = 254000;

// Milliseconds begun since `start` on the port's clock, as the 1 ms polls count them.
uint8_t polls_since(uint64_t start) {
  const uint64_t ms = (plat->port_clock_us() - start + 999) / 1000;
  return static_cast<uint8_t>(ms < 1 ? 1 : ms > 254 ? 254 : ms);
}

}  // namespace

uint8_t ready_poll() {
  const uint16_t status = static_cast<uint16_t>(lptvar.por + 1);
  constexpr uint8_t ready = 0x08;  // ERROR input: the chip's RDY/BSY
  if (b.fast) {
    // One status read a poll, without pause, until ready or the longest wait is over.
    const uint64_t start = plat->port_clock_us();
    while (!(port_in(status) & ready))
      if (plat->port_clock_us() - start >= kReadyLimitUs) return 254;
    ready_seen();
    return polls_since(start);
  }
  uint8_t t = 0;
  bool up = false;
  do {
    delay_ms(1);
    ++t;
    up = port_in(status) & ready;
  } while (!up && t < 254);
  if (up) ready_seen();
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

bool already_erased(uint8_t memory, int32_t from, int32_t to) {
  if (!b.fast || !(b.erased & memory)) return false;
  for (int32_t k = from; k < to; ++k)
    if (getbbuf(k) != 0xFF) return false;
  return true;
}

std::array<uint8_t, 2> avr_poll_values(bool eeprom) {
  switch (b.device) {
    case device::at90s1200:
      // avrdude.conf (Debian avrdude 7.1) "1200": EEPROM readback 0x00 0xff, flash
      // 0xff 0xff; the 0838 edition at hand (0838D) gives no polling values.
      return eeprom ? std::array<uint8_t, 2>{0x00, 0xFF} : std::array<uint8_t, 2>{0xFF, 0xFF};
    case device::mega103:
    case device::mega603:
      // avrdude.conf "m103": EEPROM readback 0x80 0x7f, flash 0xff 0xff (0945 not at hand).
      return eeprom ? std::array<uint8_t, 2>{0x80, 0x7F} : std::array<uint8_t, 2>{0xFF, 0xFF};
    default:
      // AT90S2313 0839I, Data Polling EEPROM (Table 27: P1 $80, P2 $7F) and Data Polling
      // Flash ($7F); the AT90S4414/8515 as avrdude.conf's "8515" and "4414" give them.
      return eeprom ? std::array<uint8_t, 2>{0x80, 0x7F} : std::array<uint8_t, 2>{0x7F, 0x7F};
  }
}

void serial_poll_or_wait(uint8_t read_op, uint16_t addr, uint8_t v, unsigned wait_ms, bool eeprom) {
  const std::array<uint8_t, 2> busy = avr_poll_values(eeprom);
  if (v == busy[0] || v == busy[1] || v == 0xFF) {
    delay_ms(wait_ms);
    return;
  }
  const uint64_t start = plat->port_clock_us();
  uint8_t rd = 0;
  do {
    spi_io(read_op);
    spi_io(static_cast<uint8_t>(addr >> 8));
    spi_io(static_cast<uint8_t>(addr));
    rd = spi_io(0x00);
  } while (rd != v && plat->port_clock_us() - start < wait_ms * 1000u);
}

void at89s8252_serial_write(uint8_t write_op, uint8_t read_op, bool with_a13) {
  const uint8_t erased_mem = with_a13 ? erased_program : erased_data;
  setstb(true);
  int32_t k = 0;
  do {
    const uint8_t a =
        static_cast<uint8_t>((((k >> 8) & 0x1F) << 3) | (with_a13 ? ((k >> 13) & 1) << 2 : 0));
    const uint8_t lo = static_cast<uint8_t>(k);
    const uint8_t v = getbbuf(k);
    if (already_erased(erased_mem, k, k + 1)) {
      ++k;
      progress_step();
      continue;
    }
    cycle_begin(kAt89s8252SerialWriteMs);
    if (at89s8252_first(a | write_op)) {
      s51_write(k);
      return;
    }
    spi_io(lo);
    spi_io(v);
    uint8_t t = 0;
    uint8_t rd = 0;
    if (b.fast) {
      // Data polling without pause, until the byte reads back or the longest wait is over.
      const uint64_t start = plat->port_clock_us();
      do {
        spi_io(a | read_op);
        spi_io(lo);
        rd = spi_io(0x00);
      } while (rd != v && plat->port_clock_us() - start < kReadyLimitUs);
      t = rd == v ? polls_since(start) : 254;
    }
    while (!b.fast) {
      delay_ms(1);
      ++t;
      spi_io(a | read_op);
      spi_io(lo);
      rd = spi_io(0x00);
      if (rd == v || t >= 254) break;
    }
    if (t >= 250) {
      con_write("Нет сигнала готовности. ");
      con_writeln("Программирование не удалось");
      halt(2);
    }
    ++k;
    progress_step();
  } while (k < b.counter);
}

void mcs51_cycle_wait() {
  const uint16_t status = static_cast<uint16_t>(lptvar.por + 1);
  constexpr uint8_t ready = 0x08;
  const uint64_t start = plat->port_clock_us();
  do {
    delay_ms(1);
    if (port_in(status) & ready) return;
  } while (plat->port_clock_us() - start < uint64_t{kMcs51WriteMs} * 1000u);
}
