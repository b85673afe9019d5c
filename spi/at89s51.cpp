// SPDX-License-Identifier: GPL-2.0-or-later
#include "spi/at89s51.h"

#include <cstdio>
#include <string>

#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"
#include "spi/spi.h"

namespace {

// Programming Enable answers "0110 1001 (Output on MISO)" in its fourth byte (2487D
// p. 20, 1919C Table 24-1).
constexpr uint8_t kEnableEcho = 0x69;

// The datasheets need no retry ("No pulsing of Reset signal is necessary", 2487D p. 20):
// the first attempt follows the power-up; a retry pulls RST low and high again, which
// starts the chip's count of instruction bytes afresh.
constexpr int kAttempts = 4;

std::string bytes_text(const std::array<uint8_t, 3>& s) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02X %02X %02X", s[0], s[1], s[2]);
  return buf;
}

bool named(const char* name) { return args.size() > 1 && lower_latin(args[1]) == name; }

}  // namespace

uint8_t s51_io(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  spi_io(b1);
  spi_io(b2);
  spi_io(b3);
  return spi_io(b4);
}

std::array<uint8_t, 3> s51_signature() {
  std::array<uint8_t, 3> sig{};
  for (uint8_t n = 0; n < 3; ++n) sig[n] = s51_io(0x28, n, 0x00, 0x00);  // A11-A8 = n, A7 = 0
  return sig;
}

uint8_t s51_lock_level() {
  // Read Lock Bits: bits 4-2 of the fourth byte are LB3-LB1, a programmed bit reads 1.
  switch ((s51_io(0x24, 0x00, 0x00, 0x00) >> 2) & 0x07) {
    case 0: return 1;
    case 1: return 2;
    case 3: return 3;
    case 7: return 4;
    default: return 0;
  }
}

void s51_sigcheck(const std::array<uint8_t, 3>& sig) {
  const bool own = sig[0] == 0x1E && (sig[1] == 0x51 || sig[1] == 0x52) && sig[2] == 0x06;
  if (!own) {
    if (const uint8_t level = s51_lock_level(); level >= 3) {
      note(trf("сигнатура читается как %s при уровне защиты %d, на котором AT89S52 выпуска 1919A ее не выдает; "
               "сравнить ее нельзя, стирание снимет защиту",
               bytes_text(sig).c_str(), int{level}));
      return;
    }
  }
  sigcheck(sig, 3);
}

void s51_power_up() {
  // Power-up sequence (2487D p. 15, 1919C p. 22): VCC on, RST high, at least 10 ms for
  // the clock; SCK stays low.
  sea(0x0000);
  cmreg(at89s8252_reset_high);
  delay_ms(100);
  int count = 0;
  bool answered = false;
  do {
    if (count != 0) {
      cmreg(at89s8252_reset_low);
      delay_ms(10);
      cmreg(at89s8252_reset_high);
    }
    // "After Reset signal is high, SCK should be low for at least 64 system clocks":
    // 64 periods of a 3 MHz clock, the slowest the datasheets allow, are 21 us.
    delay_ms(1);
    ++count;
    answered = s51_io(0xAC, 0x53, 0x00, 0x00) == kEnableEcho;
  } while (!answered && count < kAttempts);
  if (!answered) {
    con_write("\n\rНет реакции на команду входа в режим ");
    con_writeln("последовательного программирования");
    note(tr("Programming Enable не получил эха 0x69 в четвёртом байте; микросхема трёхбайтового протокола "
            "AT89S8252 (at89s8252, at89s53, at89s52 старого выпуска) программируется под своим именем"));
    halt(2);
  }
  con_write("попыток входа в режим программирования ");
  con_num(count);
  con_ln();
  s51_sigcheck(s51_signature());
}

bool at89s8252_first(uint8_t first) {
  const uint8_t echo = spi_io(first);
  if (!b.probe_four) return false;
  b.probe_four = false;
  const bool s52 = named("at89s52");
  if (echo != kEnableEcho) {
    if (s52) note(tr("at89s52: микросхема отвечает по трёхбайтовому протоколу AT89S8252 и программируется им"));
    return false;
  }
  // This byte ended the chip's Programming Enable: it is in programming mode, between
  // instructions.
  const std::array<uint8_t, 3> sig = s51_signature();
  if (!s52) {
    note(trf("микросхема в панельке отвечает по четырёхбайтовому протоколу AT89S51/AT89S52 (эхо 0x69, сигнатура "
             "%s), а не по протоколу AT89S8252; работа остановлена до всякого стирания и записи; укажите at89s51 "
             "или at89s52",
             bytes_text(sig).c_str()));
    halt(2);
  }
  note(trf("at89s52: микросхема отвечает по четырёхбайтовому протоколу AT89S52 (эхо 0x69, сигнатура %s) и "
           "программируется им",
           bytes_text(sig).c_str()));
  b.device = device::at89s52;
  s51_sigcheck(sig);
  return true;
}
