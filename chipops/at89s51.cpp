// SPDX-License-Identifier: GPL-2.0-or-later
// Sources: AT89S51 datasheet 2487D-MICRO-6/08 (sections 15-16 pp. 15-16, the instruction
// set p. 20, Table 21-1 p. 21) and AT89S52 datasheet 1919C-MICRO-3/05 (sections 18-20
// pp. 21-22, Table 24-1 p. 27, Table 25-1 p. 28); the two agree on every figure used here.
#include "chipops/at89s51.h"

#include "adapter/cycle.h"
#include "adapter/lpt.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/progress.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

namespace {

// tERASE, Chip Erase Instruction Cycle Time: 500 ms max.
constexpr unsigned kEraseMs = 500;
// tSWC, Serial Byte Write Cycle Time: 64 tCLCL + 400 us max, under 0.43 ms for any clock
// of 3 MHz and above; a data poll each 1 ms, as the AT89S8252's serial write has it.
constexpr unsigned kWriteMs = 1;
constexpr uint64_t kPollLimitUs = 254000;
// The datasheets give no time of their own for a lock bit write: over ten times tSWC.
constexpr unsigned kLockMs = 5;

uint8_t high(int32_t a) { return static_cast<uint8_t>((a >> 8) & 0x1F); }  // A12-A8 (A11-A8)
uint8_t low(int32_t a) { return static_cast<uint8_t>(a & 0xFF); }
uint8_t read_byte(int32_t a) { return s51_io(0x20, high(a), low(a), 0x00); }

// An instruction that starts a self-timed cycle as its fourth byte ends: the exit
// handler's wait runs from the end of that byte, which lasts as long as the third.
void timed_io(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4, unsigned longest_ms) {
  spi_io(b1);
  spi_io(b2);
  const uint64_t t0 = plat->port_clock_us();
  spi_io(b3);
  const uint64_t byte_us = plat->port_clock_us() - t0;
  cycle_begin(longest_ms);
  cycle.until_us += byte_us;
  spi_io(b4);
}

}  // namespace

void s51_erase() {
  timed_io(0xAC, 0x80, 0x00, 0x00, kEraseMs);  // Chip Erase: 1010 1100, 100x xxxx
  if (!b.fast) {
    delay_ms(kEraseMs);
    return;
  }
  // "During chip erase, a serial read from any address location will return 00H": the
  // erase is over once address 0 reads FF. A chip that does not show 00 at once (MISO
  // stuck, no chip) gets the whole time.
  const uint64_t start = plat->port_clock_us();
  if (read_byte(0) != 0x00) {
    delay_ms(kEraseMs);
    return;
  }
  while (read_byte(0) != 0xFF && plat->port_clock_us() - start < kEraseMs * 1000u) {
  }
  if (read_byte(0) != 0xFF) delay_ms(kEraseMs);
}

void s51_read(bool test, bool compare, int32_t& er, int32_t from) {
  for (int32_t c = from; c < b.counter; ++c) tscopu(test, compare, c, read_byte(c), er);
}

void s51_write(int32_t from) {
  for (int32_t k = from; k < b.counter; ++k) {
    const uint8_t v = getbbuf(k);
    if (already_erased(erased_program, k, k + 1)) {
      progress_step();
      continue;
    }
    timed_io(0x40, high(k), low(k), v, kWriteMs);  // Write Program Memory (Byte Mode)
    // Data polling: while the byte is written a read of it shows its MSB complemented.
    uint8_t t = 0;
    uint8_t rd = 0;
    if (b.fast) {
      const uint64_t start = plat->port_clock_us();
      do rd = read_byte(k);
      while (rd != v && plat->port_clock_us() - start < kPollLimitUs);
      t = rd == v ? 1 : 254;
    }
    while (!b.fast) {
      delay_ms(kWriteMs);
      ++t;
      rd = read_byte(k);
      if (rd == v || t >= 254) break;
    }
    if (t >= 250) {
      con_write("Нет сигнала готовности. ");
      con_writeln("Программирование не удалось");
      halt(2);
    }
    progress_step();
  }
}

void s51_lock_write(uint8_t level) {
  // Write Lock Bits 1010 1100, 1110 00 B1 B2: mode 2 (01) LB1, mode 3 (10) LB2, mode 4
  // (11) LB3, "activated sequentially".
  for (uint8_t mode = 2; mode <= level && mode <= 4; ++mode) {
    timed_io(0xAC, static_cast<uint8_t>(0xE0 | (mode - 1)), 0x00, 0x00, kLockMs);
    delay_ms(kLockMs);
  }
}
