// SPDX-License-Identifier: GPL-2.0-or-later
// The serial instructions of a part of the part database, sent as its entry gives them.
#include <string_view>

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

namespace {

// A positive RESET pulse that restarts the chip's serial interface: at least tRST plus
// two CPU clocks (tRST 2.5 us, ATmega328P 42735B Table 32-7, ATtiny25/45/85 2586Q
// Table 21-4); 1 ms covers it at every clock and port speed.
void reset_pulse() {
  cmreg(avr_serial_reset_pulse);
  spi_delay();
  spi_delay();
  delay_ms(1);
  cmreg(avr_serial_lines_low);
}

// Out of step, the AT90S parts take an SCK pulse (AT90S2313 0839I, serial programming
// algorithm step 3); today's parts a RESET pulse (ATmega328P 42735B and 7810D, ATtiny85
// 2586Q, step 3); an entry's retry_pulse wins.
bool sck_retry(const partdef& p) {
  if (p.retry_sck || p.retry_reset) return p.retry_sck;
  for (const std::string& id : p.lineage)
    for (std::string_view x : {"1200", "2313", "2323", "2333", "2343", "4414", "4433", "4434", "8515", "8535"})
      if (id == x) return true;
  return false;
}

}  // namespace

int32_t part_serinit(bool check) {
  const partdef& p = *dbpart;
  const std::array<uint8_t, 4> enable = spi_bytes(p.pgm_enable, 0, 0);
  const bool sck = sck_retry(p);
  sea(0);
  setstb(true);
  reset_pulse();
  delay_ms(60);  // at least 20 ms from RESET low to the first instruction

  uint8_t a = 0;
  uint8_t c = 0;
  do {
    // An enabled chip echoes the second byte during the third; all four bytes go out
    // whether it does or not.
    spi_io(enable[0]);
    spi_io(enable[1]);
    a = spi_io(enable[2]);
    spi_io(enable[3]);
    if (a != enable[1]) {
      con_write(sck ? "add SCK pulse " : "add RESET pulse ");
      con_num(c);
      con_ln();
      if (sck) {
        // One extra SCK pulse shifts the chip's bit framing by one.
        cmreg(avr_serial_sck_pulse);
        spi_delay();
        cmreg(avr_serial_lines_low);
        spi_delay();
      } else {
        reset_pulse();
      }
      delay_ms(100);
      ++c;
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
