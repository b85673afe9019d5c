// SPDX-License-Identifier: GPL-2.0-or-later
#include "spi/spi.h"

#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"

namespace {

constexpr uint8_t sck = inc_hi, mosi = oe_hi;  // the same bits in the AVR and AT89S8252 sockets
constexpr uint8_t _sck_mosi_lo = _inc_lo & _oe_lo;  // 0xDE
constexpr uint8_t miso = 0x10;

inline uint16_t status_reg() { return static_cast<uint16_t>(lptvar.por + 1); }

// One bit-cell value straight to the data register; the latch takes it on INIT, and
// prg.control follows once it has.
inline void put_cell(uint8_t cell) {
  port_out(lptvar.por, cell);
  edges.data = cell;
}

// The SPI delay: b.spidelay + 1 status reads, the last of which is kept (it samples
// MISO in fast mode).
uint8_t spi_delay_sample() {
  uint8_t s = 0;
  for (uint32_t i = 0;; ++i) {
    s = port_in(status_reg());
    if (i == b.spidelay) break;
  }
  return s;
}

// Fast mode: each SCK edge is one command-latch load (one data write and one INIT
// pulse) and one SPI delay; the delay after the rising edge samples MISO.
uint8_t spi_io_fast(uint8_t data) {
  setstb(true);
  setsel(false);
  uint8_t result = 0;
  for (uint8_t mask = 0x80; mask != 0; mask = static_cast<uint8_t>(mask >> 1)) {
    const uint8_t low = static_cast<uint8_t>((prg.control & _sck_mosi_lo) | ((data & mask) ? mosi : 0));
    cmreg(low);  // SCK falls, MOSI takes the bit (nothing to load if neither changes)
    spi_delay();
    cmreg(low | sck);  // SCK rises: the chip samples MOSI
    if (spi_delay_sample() & miso) result = static_cast<uint8_t>(result | mask);
  }
  cmreg(prg.control & _sck_mosi_lo);
  spi_delay();
  return result;
}

}  // namespace

void spi_delay() { spi_delay_sample(); }

uint8_t spi_io(uint8_t data) {
  if (b.fast) return spi_io_fast(data);
  cmreg(prg.control & _sck_mosi_lo);  // SCK and MOSI low
  setstb(true);
  setsel(false);
  uint8_t result = 0;
  for (uint8_t mask = 0x80; mask != 0; mask = static_cast<uint8_t>(mask >> 1)) {
    setinit(false);
    const uint8_t low = (data & mask) ? static_cast<uint8_t>((prg.control & _inc_lo) | mosi)
                                      : static_cast<uint8_t>(prg.control & _inc_lo & _oe_lo);
    put_cell(low);
    setinit(true);  // SCK falls, MOSI takes the bit
    prg.control = low;
    setinit(true);
    setinit(false);
    setinit(false);
    spi_delay();
    put_cell(static_cast<uint8_t>(low | sck));
    setinit(true);  // SCK rises: the chip samples MOSI
    prg.control = static_cast<uint8_t>(low | sck);
    setinit(true);
    spi_delay();
    if (port_in(status_reg()) & miso) result = static_cast<uint8_t>(result | mask);
  }
  cmreg(prg.control & _sck_mosi_lo);
  spi_delay();
  return result;
}

int32_t avrserinit(bool check) {
  sea(0);
  setstb(true);
  cmreg(avr_serial_reset_pulse);
  spi_delay();
  spi_delay();
  cmreg(avr_serial_lines_low);
  delay_ms(60);

  uint8_t a = 0;
  uint8_t c = 0;
  do {
    spi_io(0xAC);  // Programming Enable; an enabled chip echoes 0x53 in the third byte
    spi_io(0x53);
    a = spi_io(0x55);
    // "Whether the echo is correct or not, all four bytes of the instruction must be
    // transmitted" (AT90S2313 0839I, serial programming algorithm step 3).
    spi_io(0x55);
    if (a != 0x53 && b.device != device::at90s1200) {
      // Out of step: one extra SCK pulse shifts the chip's bit framing by one.
      cmreg(avr_serial_sck_pulse);
      con_write("add SCK pulse ");
      con_num(c);
      con_ln();
      spi_delay();
      cmreg(avr_serial_lines_low);
      spi_delay();
      delay_ms(100);
      ++c;
    } else if (a != 0x53) {
      c = 32;  // the AT90S1200 gets no retry
    }
  } while (!con_key_waiting() && c <= 31 && a != 0x53);

  auto signature_byte = [](uint8_t n) {
    spi_io(0x30);
    spi_io(0x00);
    spi_io(n);
    return spi_io(0x55);
  };
  // Early AT90S1200 silicon enters programming mode without echoing 0x53: its own
  // signature read after the attempt is what shows that it did.
  const bool echoless = a != 0x53 && b.device == device::at90s1200 && signature_byte(0) == 0x1E &&
                        signature_byte(1) == 0x90 && signature_byte(2) == 0x01;
  if (echoless && !b.echo_noted)
    note(tr("AT90S1200 не ответила эхом 0x53 на Programming Enable; ее сигнатура 1E 90 01 читается, работа продолжается"));
  b.echo_noted = b.echo_noted || echoless;
  if (!echoless && (c > 31 || a != 0x53)) {
    con_writeln("Невозможно войти в режим последовательного программирования");
    halt(2);
  }

  a = signature_byte(0);
  if (a == 0xFF) con_writeln("Предупреждение: стерта сигнатура или нет соединения");
  c = signature_byte(1);
  const uint8_t d = signature_byte(2);

  if (d == 0x02 && c == 0x01 && a == 0x00 && check) {
    con_ln();
    con_write("Недопустимая сигнатура.");
    con_writeln("Вход в режим посл. программирования не удался.");
    con_writeln("Проверьте состояние бита SPIEN, возможно установлено LOCK=3");
    halt(2);
  }
  return (static_cast<int32_t>(a) << 16) | (static_cast<int32_t>(c) << 8) | d;
}
