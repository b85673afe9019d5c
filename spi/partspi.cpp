// The serial instructions of a part of the part database, sent as its entry gives them.
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "spi/spi.h"

uint8_t part_io(const spiop& op, uint32_t addr, uint8_t data) {
  const std::array<uint8_t, 4> out = spi_bytes(op, addr, data);
  std::array<uint8_t, 4> in{};
  for (size_t i = 0; i < 4; ++i) in[i] = spi_io(out[i]);
  return spi_result(op, in);
}

int32_t part_serinit(bool check) {
  const partdef& p = *dbpart;
  const std::array<uint8_t, 4> enable = spi_bytes(p.pgm_enable, 0, 0);
  sea(0);
  setstb(true);
  cmreg(avr_serial_reset_pulse);
  spi_delay();
  spi_delay();
  cmreg(avr_serial_lines_low);
  delay_ms(60);  // at least 20 ms from RESET low to the first instruction

  uint8_t a = 0;
  uint8_t c = 0;
  do {
    // An enabled chip echoes the second byte during the third.
    spi_io(enable[0]);
    spi_io(enable[1]);
    a = spi_io(enable[2]);
    if (a != enable[1]) {
      if (p.retry_reset) {
        // Out of step: a positive RESET pulse starts the serial interface afresh.
        cmreg(avr_serial_reset_pulse);
        con_write("add RESET pulse ");
      } else {
        // Out of step: one extra SCK pulse shifts the chip's bit framing by one.
        cmreg(avr_serial_sck_pulse);
        con_write("add SCK pulse ");
      }
      con_num(c);
      con_ln();
      spi_delay();
      cmreg(avr_serial_lines_low);
      spi_delay();
      delay_ms(100);
      ++c;
    } else {
      spi_io(enable[3]);
    }
  } while (!con_key_waiting() && c <= 31 && a != enable[1]);

  if (c > 31 || a != enable[1]) {
    con_writeln("Невозможно войти в режим последовательного программирования");
    halt(2);
  }
  const spiop& read_sig = p.mem("signature")->get(memop::read);
  a = part_io(read_sig, 0, 0);
  if (a == 0xFF) con_writeln("Предупреждение: стерта сигнатура или нет соединения");
  c = part_io(read_sig, 1, 0);
  const uint8_t d = part_io(read_sig, 2, 0);
  if (d == 0x02 && c == 0x01 && a == 0x00 && check) {
    con_ln();
    con_write("Недопустимая сигнатура.");
    con_writeln("Вход в режим посл. программирования не удался.");
    con_writeln("Проверьте состояние бита SPIEN, возможно установлено LOCK=3");
    halt(2);
  }
  return (static_cast<int32_t>(a) << 16) | (static_cast<int32_t>(c) << 8) | d;
}
