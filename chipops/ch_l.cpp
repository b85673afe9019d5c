// SPDX-License-Identifier: GPL-2.0-or-later
#include <array>
#include <string>

#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "chipops/at89s51.h"
#include "chipops/chipops.h"
#include "chipops/dbavr.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

namespace {

// AVR lock byte of levels 1-3, the Write Lock Bits data in both modes: bit 1 LB1,
// bit 2 LB2, a 0 programs. Every AVR chip here decodes these bytes in its serial
// instruction (1111 1 LB2 LB1 1 on the AT90S1200 and the ATmega, 111x x LB2 LB1 x on
// the others). 0 for a level that has none.
constexpr uint8_t avr_lock_byte(uint8_t level) {
  constexpr std::array<uint8_t, 4> bytes{0x00, 0xFF, 0xFD, 0xF9};
  return level < bytes.size() ? bytes[level] : 0x00;
}

// Level from the programmed lock bits; LB2 alone counts as level 3.
uint8_t avr_level(bool lb1, bool lb2) {
  const int x = (lb1 ? 1 : 0) + (lb2 ? 2 : 0);
  return static_cast<uint8_t>(x < 3 ? x + 1 : 3);
}

void avr_lock_serial_write(uint8_t v) {
  cycle_begin(11);
  spi_io(0xAC);  // Write Lock Bits
  spi_io(v);
  spi_io(0x00);
  spi_io(0x00);
  delay_ms(11);
}

void avr_lock_parallel_write(uint8_t v) {
  avr_load(avr_load_command, avr_write_lock_bits, avr_load_command_xtal1, avr_load_command);
  avr_load(avr_load_data_low, v, avr_load_data_low_xtal1, avr_load_data_low);
  cycle_begin(2, cycle_kind::pulse);
  cmreg(avr_command_wr_low);  // a WR pulse of 2 ms
  delay_ms(2);
  cmreg(avr_load_command);
  ready_poll();  // no failure test
}

// The byte of Read Fuse and Lock Bits with OE low and BS1 high.
uint8_t avr_lock_parallel_read() {
  avr_command(avr_read_fuse_and_lock_bits);
  setstb(true);
  cmreg(avr_read_lock_byte);
  const uint8_t v = lptin();
  cmreg(cm_nop);
  return v;
}

// The programmed lock bits of a lock byte in the Write Lock Bits layout (bit 1 LB1,
// bit 2 LB2; the ATmega reads them back there too): 1 LB1, 2 LB2.
int lock_bits_of(uint8_t v) { return ((v & 0x02) ? 0 : 1) | ((v & 0x04) ? 0 : 2); }

// The same from the AT90S byte of Read Fuse and Lock Bits: bit 7 LB1, bit 6 LB2.
int at90s_lock_bits(uint8_t r) { return ((r & 0x80) ? 0 : 1) | ((r & 0x40) ? 0 : 2); }

std::string lock_names(int bits) {
  if (bits == 0) return tr("нет");
  return bits == 1 ? "LB1" : bits == 2 ? "LB2" : "LB1, LB2";
}

// After a write of lock byte v: every lock bit it programs reads programmed (a bit
// programmed before stays so), or the write did not take.
void lock_readback(uint8_t v, int found) {
  const int want = lock_bits_of(v);
  if ((found & want) == want) return;
  write_not_taken(trf("биты защиты не записались: запрограммированными ожидались %s, считаны %s",
                      lock_names(want).c_str(), lock_names(found).c_str()));
}

// The ATmega's serial Read Lock Bits; the fourth reply byte.
uint8_t mega_lock_serial_read() {
  spi_io(0x58);  // Read Lock Bits
  spi_io(0x55);
  spi_io(0x55);
  return spi_io(0x55);
}

void at90s_lock(bool lwrite, uint8_t& lockb) {
  const uint8_t v = avr_lock_byte(lockb);
  if (lwrite && v == 0x00) return;  // level 0: nothing to program
  if (b.serial) {
    avrserinit(true);
    if (lwrite) {
      con_writeln("serial write LOCK");
      avr_lock_serial_write(v);
    } else {
      con_writeln("read LOCK not supported in serial mode");
      b.cmd_refused = true;
      halt(1);  // a read that cannot be done is no success
    }
  } else if (lwrite) {
    avr_lock_parallel_write(v);
    if (lock_bits_of(v) != 0) lock_readback(v, at90s_lock_bits(avr_lock_parallel_read()));
  } else {
    const uint8_t r = avr_lock_parallel_read();
    lockb = avr_level(!(r & 0x80), !(r & 0x40));
  }
}

void mega_lock(bool lwrite, uint8_t& lockb) {
  const uint8_t v = avr_lock_byte(lockb);
  if (lwrite && v == 0x00) return;  // level 0: nothing to program
  if (b.serial) {
    if (lwrite) {
      con_writeln("serial write LOCK");
      avrserinit(true);
      avr_lock_serial_write(v);
      if (lock_bits_of(v) != 0) lock_readback(v, lock_bits_of(mega_lock_serial_read()));
    } else {
      avrserinit(false);
      const uint8_t r = mega_lock_serial_read();
      lockb = avr_level(!(r & 0x02), !(r & 0x04));
    }
  } else if (lwrite) {
    avr_lock_parallel_write(v);
    if (lock_bits_of(v) != 0) lock_readback(v, lock_bits_of(avr_lock_parallel_read()));
  } else {
    const uint8_t r = avr_lock_parallel_read();
    lockb = avr_level(!(r & 0x02), !(r & 0x04));
  }
}

// AT89C1051/2051/4051: a short low pulse on P3.2/PROG per lock bit, LB2 first.
void at89c2051_lock(uint8_t level) {
  setstb(true);
  sea(0x8000);
  // The write cycle starts as PROG rises; 12 V and the mode pins hold until RDY/BSY
  // shows its end (at most tWC), then 11 ms of rest.
  if (level >= 3) {
    cmreg(at89c2051_enable_first(at89c2051_write_lock2));
    cmreg(at89c2051_write_lock2);
    cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
    cmreg(at89c2051_write_lock2_pulse);
    cmreg(at89c2051_write_lock2);
    mcs51_cycle_wait();
    delay_ms(11);
  }
  if (level >= 2) {
    cmreg(at89c2051_enable_first(at89c2051_write_lock1));
    cmreg(at89c2051_write_lock1);
    cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
    cmreg(at89c2051_write_lock1_pulse);
    cmreg(at89c2051_write_lock1);
    mcs51_cycle_wait();
    delay_ms(11);
  }
  cmreg(at89c2051_idle);
}

// AT89C51/52/55: a low pulse on ALE/PROG per lock bit, in the order LB2, LB1, LB3. The
// pulse is a byte write's, within tGLGH (1-110 us: "pulse ALE/PROG once to program a
// code byte or the lock bits", AT89C51 0265G p. 6 and p. 9).
void at89c51_lock(uint8_t level) {
  const uint8_t vpp = b.vpp51_12 ? cm_vppon : 0;
  const auto cycle = [vpp](const char* name, uint16_t address, uint8_t lines) {
    con_writeln(name);
    sea(address);
    cmreg(static_cast<uint8_t>(vpp | lines | at89c51_prog_hi));
    cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
    cmreg(static_cast<uint8_t>(vpp | lines));
    settle(3);
    // PROG rises alone and the write cycle starts; the mode pins and the programming
    // voltage hold until RDY/BSY shows its end (tGHSL, tWC).
    cmreg(static_cast<uint8_t>(vpp | lines | at89c51_prog_hi));
    mcs51_cycle_wait();
    cmreg(at89c51_idle);
    delay_ms(50);
  };
  cmreg(at89c51_idle);
  setstb(true);
  if (level <= 1) con_writeln("No LOCK");
  if (level >= 3) cycle("lb2", 0xC000, at89c51_lock2_lines);
  if (level >= 2) cycle("lb1", 0xC000, at89c51_lock1_lines);
  if (level == 4) cycle("lb3", 0x4000, at89c51_lock3_lines);
}

// The AT89S8252 parallel lock read: P0.2-P0.0 = LB1-LB3, 0 = programmed.
uint8_t at89s8252_lock_read() {
  setstb(true);
  cmreg(at89c51_idle_12v);
  sea(0xC000);  // P2.6 and P2.7 high: read the lock bits
  delay_ms(1);
  return lptin();
}

// The lock bits set in `bits` (LB1 bit 2, LB2 bit 1, LB3 bit 0), by name.
std::string at89s8252_lock_names(uint8_t bits) {
  std::string s;
  for (int i = 0; i < 3; ++i) {
    if (!(bits & (4 >> i))) continue;
    if (!s.empty()) s += ", ";
    s += "LB" + std::to_string(i + 1);
  }
  return s.empty() ? tr("ни одного") : s;
}

// The level of those bits, 0 for a state the datasheet does not give.
uint8_t at89s8252_level(uint8_t v) {
  switch (v & 0x07) {
    case 0: return 4;
    case 1: return 3;
    case 3: return 2;
    case 7: return 1;
    default: return 0;
  }
}

void at89s8252_lock(bool lwrite, uint8_t& lockb) {
  if (!lwrite) {
    if (b.serial) {
      con_write("\n\rПоследовательное чтение битов защиты невозможно  ");
      b.cmd_refused = true;
      halt(1);  // a read that cannot be done is no success
    }
    const uint8_t v = at89s8252_lock_read();
    if (const uint8_t level = at89s8252_level(v); level != 0) {
      lockb = level;
    } else {
      con_ln();
      con_writeln("Недокументированное состояние битов защиты");
      con_write("Из порта P0 считано : ");
      lockb = v;
    }
    return;
  }
  // Lock byte: P0.7-P0.5 (serial: bits 7-5) = LB1-LB3, a 0 programs.
  uint8_t v = 0;
  switch (lockb) {
    case 2: v = 0x7F; break;
    case 3: v = 0x3F; break;
    case 4: v = 0x1F; break;
    default:
      con_writeln("No LOCK");
      return;
  }
  if (b.serial) {
    cycle_begin(50);
    if (at89s8252_first(0xAC)) {  // Write Lock Bits
      s51_lock_write(lockb);
      return;
    }
    spi_io(v);
    spi_io(0x00);
    delay_ms(50);
    return;
  }
  cmreg(at89c51_idle_12v);
  sea(0x4000);  // P2.6 high
  cmreg(at89s8252_write_locks);
  setstb(false);
  lptout(v);
  strobe();
  // A byte write's PROG pulse, within tGLGH (1-110 us, 0401G p. 29); the write cycle
  // starts as PROG rises, and nothing moves until RDY/BSY shows its end (tWC).
  cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
  cmreg(at89s8252_write_locks_pulse);
  settle(3);
  cmreg(at89s8252_write_locks);
  mcs51_cycle_wait();
  delay_ms(50);
  cmreg(at89c51_idle_12v);
  setstb(true);  // the data latch lets go before the signature mode makes the chip drive P0
  sea(0x0000);
  // Read back: every lock bit the byte programs reads programmed (one programmed
  // before stays so).
  const uint8_t r = at89s8252_lock_read();
  sea(0x0000);
  // Both as LB1 bit 2, LB2 bit 1, LB3 bit 0, 1 = programmed.
  const uint8_t want = static_cast<uint8_t>(static_cast<uint8_t>(~v) >> 5 & 0x07);
  const uint8_t found = static_cast<uint8_t>(~r & 0x07);
  if ((found & want) == want) return;
  note(trf("биты защиты не записались (P0 при чтении: 0x%02X): запрограммированными ожидались %s, считаны %s", r,
           at89s8252_lock_names(want).c_str(), at89s8252_lock_names(found).c_str()));
  halt(2);
}

// The AT89S51/52 of the four-byte protocol: levels 2-4 as the AT89S8252's, and a lock
// read in serial mode too.
void s51_lock(bool lwrite, uint8_t& lockb) {
  if (lwrite) {
    if (lockb < 2 || lockb > 4) {
      con_writeln("No LOCK");
      return;
    }
    s51_lock_write(lockb);
    return;
  }
  if (const uint8_t level = s51_lock_level(); level != 0) {
    lockb = level;
  } else {
    con_ln();
    con_writeln("Недокументированное состояние битов защиты");
    lockb = 0;
  }
}

}  // namespace

// Lock bits: set level lockb (lwrite) or read the level into lockb, where the family
// can read it. An AVR write is read back where the mode can read the lock bits.
void ch_l(bool lwrite, uint8_t& lockb) {
  switch (family_of(b.device)) {
    case family::at90s:
      at90s_lock(lwrite, lockb);
      break;
    case family::mega:
      mega_lock(lwrite, lockb);
      break;
    case family::at89c2051:
      at89c2051_lock(lockb);
      break;
    case family::at89c51:
      at89c51_lock(lockb);
      break;
    case family::at89s8252:
      at89s8252_lock(lwrite, lockb);
      break;
    case family::dbavr:
      dbavr_lock(lwrite, lockb);
      break;
    case family::at89s51:
      s51_lock(lwrite, lockb);
      break;
    case family::none:
      internal_error("Внутренняя ошибка в программе. Процедура ch_l");
  }
}

uint8_t lock_level_now() {
  // A serial AVR that answered its signature read with 00 01 02 is locked at level 3.
  const family f = family_of(b.device);
  if ((f == family::at90s || f == family::mega || f == family::dbavr) && b.serial && sig_locked) return 3;
  switch (f) {
    case family::at90s:
      if (b.serial) return 0;  // the AT90S cannot read its lock bits in serial mode
      {
        const uint8_t r = avr_lock_parallel_read();
        return avr_level(!(r & 0x80), !(r & 0x40));
      }
    case family::mega: {
      uint8_t level = 1;
      mega_lock(false, level);
      return level;
    }
    case family::at89s8252:
      if (b.serial) return 0;
      return at89s8252_level(at89s8252_lock_read());
    case family::dbavr: {
      if (dbpart->mem("lock") == nullptr) return 0;
      uint8_t level = 1;
      dbavr_lock(false, level);
      return level;
    }
    case family::at89s51:
      return s51_lock_level();
    case family::at89c2051:
    case family::at89c51:
    case family::none:
      break;
  }
  return 0;
}
