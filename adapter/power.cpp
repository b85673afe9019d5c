// SPDX-License-Identifier: GPL-2.0-or-later
#include "adapter/power.h"

#include <array>

#include "adapter/avr_parallel.h"
#include "adapter/cycle.h"
#include "adapter/latch_values.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "spi/at89s51.h"
#include "spi/spi.h"

namespace {

// AVR parallel: Read Signature Bytes, addresses 0-2, printed on one line.
void avr_parallel_signature() {
  avr_command(avr_read_signature_bytes);
  constexpr const char* label[3] = {"MFG_Id=", "   Sig2=", "   Sig3="};
  std::array<uint8_t, 3> sig{};
  for (uint8_t n = 0; n < 3; ++n) {
    avr_load(avr_load_address_low, n, avr_load_address_low_xtal1, avr_load_address_low);
    setstb(true);
    cmreg(avr_read_low_byte);
    const uint8_t v = lptin();
    sig[n] = v;
    con_write(label[n]);
    con_num(v, 3);
  }
  con_ln();
  sigcheck(sig, 3);
}

void avr_serial_signature() {
  const int32_t r = b.device == device::dbavr ? part_serinit(false) : avrserinit(false);
  con_write("Serial_Init:   MFG_Id=");
  con_num(r >> 16, 3);
  con_write("    Sig1=");
  con_num((r >> 8) & 0xFF, 3);
  con_write("    Sig2=");
  con_num(r & 0xFF, 3);
  con_ln();
  sigcheck({static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)}, 3);
}

// AT89C51/52/55 and AT89S8252 (parallel): identification bytes at 0x30 and 0x31.
void mcs51_id_head(std::array<uint8_t, 3>& sig) {
  sea(0x0030);
  delay_ms(1);
  const uint8_t id = lptin();
  sig[0] = id;
  con_write("MFG_Id=");
  con_num(id, 3);
  if (id == 0x1E) con_write(" /Atmel/");
  sea(0x0031);
  delay_ms(1);
  con_write("  Chip_Id=");
  sig[1] = lptin();
  con_num(sig[1], 3);
  con_char(' ');
}

void power_up_at89c2051() {
  sea(0x0000);
  setstb(true);
  cmreg(at89c2051_power_up);
  delay_ms(15);
  cmreg(at89c2051_idle);
  sea(0x8000);  // the rising reset line clears the chip's address counter
  setstb(true);
  std::array<uint8_t, 3> sig{};
  const uint8_t id = lptin();
  sig[0] = id;
  if (id == 0x1E) {
    con_write("MFG_Id=");
    con_num(id);
    con_write("d /Atmel/");
  } else {
    con_write("MFG Id = ");
    con_num(id);
    con_write("d");
  }
  cmreg(at89c2051_idle_xtal1);  // the next address
  cmreg(at89c2051_idle);
  con_write(",  Chip_Id=");
  sig[1] = lptin();
  con_num(sig[1]);
  con_write("d");
  cmreg(at89c2051_idle_xtal1);
  cmreg(at89c2051_idle);
  con_write(",  Ext_Info=");
  sig[2] = lptin();
  con_num(sig[2]);
  con_writeln("d");
  sigcheck(sig, 3);
}

void power_up_at90s() {
  sea(0x0000);
  cmreg(prg.control & _cm_on);  // supply on, every other line as it was
  if (b.serial) {
    avr_serial_signature();
    return;
  }
  cmreg(avr_load_command);  // 12 V on
  delay_ms(1);
  avr_parallel_signature();
}

void power_up_mega() {
  sea(0x0000);
  if (b.serial) {
    avr_serial_signature();
    return;
  }
  cmreg(avr_reset_low);
  cmreg(avr_load_command);  // 12 V on
  delay_ms(1);
  avr_parallel_signature();
  avr_load(avr_load_command, avr_no_operation, avr_load_command_xtal1, avr_load_command);
}

void power_up_at89s8252_parallel() {
  sea(0x0000);
  cmreg(at89c51_idle);
  setstb(true);
  delay_ms(15);
  cmreg(at89c51_idle_12v);
  std::array<uint8_t, 3> sig{};
  mcs51_id_head(sig);
  con_writeln(" Vpp=12V");
  b.vpp51_12 = true;
  sigcheck(sig, 2);
}

void power_up_at89s8252_serial() {
  const uint16_t status = static_cast<uint16_t>(lptvar.por + 1);
  constexpr uint8_t miso = 0x10;
  int count = 0;
  sea(0x0000);
  cmreg(at89s8252_reset_high);
  delay_ms(100);
  bool answered = false;
  do {
    cmreg(at89s8252_reset_low);
    delay_ms(10);
    cmreg(at89s8252_reset_high);
    spi_delay();
    spi_io(0xAC);  // Programming Enable
    spi_io(0x53);
    spi_io(0x00);
    ++count;
    if (port_in(status) & miso) {
      // An enabled chip drives MISO low; otherwise shift the framing by one clock. MOSI
      // settles before SCK rises (tOVSH).
      cmreg(prg.control | at89s8252_mosi_hi);
      cmreg(prg.control | at89s8252_sck_hi);
      spi_delay();
      cmreg(prg.control & _inc_lo);  // SCK low
      spi_delay();
    }
    answered = !(port_in(status) & miso);
  } while (!answered && count < 251);
  if (!answered) {
    con_write("\n\rНет реакции на команду входа в режим ");
    con_writeln("последовательного программирования");
    halt(2);
  }
  con_write("попыток входа в режим программирования ");
  con_num(count);
  con_ln();
  sigcheck_none();
  b.probe_four = true;  // the next instruction's first byte tells the protocols apart
}

void power_up_at89c51() {
  sea(0x0000);
  cmreg(at89c51_idle);
  setstb(true);
  delay_ms(15);
  std::array<uint8_t, 3> sig{};
  mcs51_id_head(sig);
  sea(0x0032);
  delay_ms(1);
  uint8_t v = lptin();
  sig[2] = v;
  con_write(" Sig3=");
  con_num(v, 3);
  con_char(' ');
  if (mode_is('l')) {
    con_write(" принудительно задано");
    v = 0x05;
  }
  if (mode_is('h')) {
    con_write(" принудительно задано");
    v = 0xFF;
  }
  switch (v) {
    case 0x05:
      con_writeln(" Vpp=5V");
      b.vpp51_12 = false;
      break;
    case 0xD2:
    case 0xFF:
      con_writeln(" Vpp=12V");
      b.vpp51_12 = true;
      break;
    default:
      con_write("  Неизвестное Vpp :  Sig3=");
      con_num(v, 3);
      con_ln();
      con_writeln("Установлено Vpp=5V");
      b.vpp51_12 = false;
      break;
  }
  sigcheck(sig, 3);
}

// AVR: out of programming mode, programming voltage off, then supply off or, in
// mode D, the chip left running (reset released, every programming line high).
void power_down_avr(bool stay_on, bool strobe_high) {
  sea(0x0000);
  cmreg(cm_nop);
  lptout(0x00);
  setstb(true);
  setstb(true);
  setstb(false);
  cmreg(prg.control & cm_vppoff);
  if (!stay_on) {
    cmreg(cm_off);
    return;
  }
  cmreg(avr_run);
  if (strobe_high) setstb(true);
}

// A part of the part database, on the ISP cable: the programming voltage never comes on
// (the cable's RESET is the socket's RESET pin, which parallel mode raises to 12 V).
// Supply and every line off, or in mode D the chip left running (RESET high).
void power_down_isp(bool stay_on) {
  sea(0x0000);
  cmreg(stay_on ? avr_run : cm_off);
}

// 40-pin MCS-51 sockets: the data latch lets go of P0, then the chip stops driving it
// (ALE/PROG low in the signature mode, which programs nothing) before the reset's
// strobe makes the data latch drive it again.
void release_p0() {
  setstb(true);
  sea(0x0000);
  cmreg(at89c51_lines_low);
}

void power_down(family f) {
  b.powering_down = true;
  const bool stay_on = b.serial && mode_is('d');
  switch (f) {
    case family::at89c2051:
      cmreg(at89c2051_lines_low);
      sea(0x0000);
      lptout(0x00);
      setstb(true);
      setstb(true);
      setstb(false);
      cmreg(cm_off);
      break;
    case family::at90s:
      power_down_avr(stay_on, true);
      break;
    case family::mega:
      power_down_avr(stay_on, false);
      break;
    case family::dbavr:
      power_down_isp(stay_on);
      break;
    case family::at89s8252:
    case family::at89s51:  // serial only
      if (!b.serial) {
        cmreg(at89c51_idle);
        release_p0();
        adapter_reset(reset_form::powerdown);
      } else if (!stay_on) {
        cmreg(cm_off);
      } else {
        cmreg(at89s8252_run);
        setstb(true);
      }
      break;
    case family::at89c51:
      cmreg(at89c51_idle);
      release_p0();
      adapter_reset(reset_form::powerdown);
      break;
    case family::none:
      break;
  }
}

// ---- The exit handler's power-down, from wherever the run was stopped ----

bool avr_parallel(family f) { return !b.serial && (f == family::at90s || f == family::mega); }
bool forty_pin(family f) { return !b.serial && (f == family::at89c51 || f == family::at89s8252); }

// The programming pulse of the socket's family is on: WR, P3.2/PROG or ALE/PROG low in a
// programming mode.
bool pulse_on(family f) {
  const uint8_t c = prg.control;
  if (avr_parallel(f)) return (c & cm_vppon) && !(c & wr_hi);
  if (f == family::at89c2051) return (c & cm_vppon) && !(c & at89c2051_prog_hi);
  if (forty_pin(f))
    return !(c & at89c51_prog_hi) && ((c & (cm_vppon | at89c51_p36_hi | at89c51_p37_hi)) || (prg.address & 0xC000));
  return false;
}

// Each clock and programming pulse ends alone: nothing else moves in its load.
void end_pulses(family f) {
  if (b.serial) {
    if (prg.control & inc_hi) cmreg(prg.control & _inc_lo);  // SCK
    return;
  }
  if (avr_parallel(f) || f == family::at89c2051)
    if (prg.control & inc_hi) cmreg(prg.control & _inc_lo);  // XTAL1
  if (avr_parallel(f) && (prg.address & pgl_hi)) sea(prg.address & _pgl_lo);
  if (!pulse_on(f)) return;
  if (avr_parallel(f)) {
    cmreg(prg.control | wr_hi);
    return;
  }
  // The MCS-51 parts start their write cycle as PROG rises (tGHBL): the wait that follows
  // lets it end (tWC), and holds the mode pins, the data and 12 V after PROG (tGHAX,
  // tGHDX, tGHSL). After an erase pulse RDY/BSY is high at once.
  cycle_begin(kMcs51WriteMs, cycle_kind::timed, true);
  cmreg(prg.control | (f == family::at89c2051 ? at89c2051_prog_hi : at89c51_prog_hi));
  settle(11);
}

// The chip stops driving its data pins before the data latch may drive them.
void release_bus(family f) {
  if (avr_parallel(f)) {
    if ((prg.control & cm_vppon) && !(prg.control & oe_hi)) cmreg(prg.control | oe_hi);
  } else if (!b.serial) {
    setstb(true);  // the MCS-51 parts drive their port in every read mode: the latch lets go
  }
}

}  // namespace

bool ch_abort() {
  const family f = family_of(b.device);
  // The chip is powered by this run: the start reset left the shadow at cm_off.
  const bool live = !(prg.control & cm_off) && f != family::none;
  bool cut = false;
  if (live) {
    // An erase, fuse or lock pulse lasts its time; a self-timed cycle finishes after it.
    if (cycle.active && cycle.kind == cycle_kind::pulse && !pulse_on(f)) cycle.active = false;
    if (cycle.active && cycle.kind == cycle_kind::pulse) cut = cycle_finish();
    end_pulses(f);
    cut = cycle_finish() || cut;
    release_bus(f);
  }
  if (mode_is('d')) {
    // A run that never powered the chip leaves the latches as they are: a chip that an
    // earlier mode-D run left running keeps running, and a cold socket gets no 12 V.
    if (b.executing) ch_off(false);
    return cut;
  }
  if (live && b.powering_down) {
    // The run's own power-down had begun: programming voltage off, then the supply.
    if (prg.control & cm_vppon) cmreg(prg.control & cm_vppoff);
    cmreg(cm_off);
  } else if (live) {
    if (f == family::at89c2051) {
      // 12 V off, then the mode pins to rest, PROG high, before the power-down moves PROG.
      if (prg.control & cm_vppon) cmreg(prg.control & cm_vppoff);
      if (prg.control != at89c2051_idle) cmreg(at89c2051_idle);
    }
    power_down(f);
  }
  adapter_reset(reset_form::exit);
  return cut;
}

void ch_off(bool power) {
  const family f = family_of(b.device);
  if (!power) {
    power_down(f);
    return;
  }
  switch (f) {
    case family::at89c2051:
      power_up_at89c2051();
      break;
    case family::at90s:
      power_up_at90s();
      break;
    case family::mega:
      power_up_mega();
      break;
    case family::dbavr:
      sea(0x0000);
      avr_serial_signature();
      break;
    case family::at89s8252:
      if (b.serial)
        power_up_at89s8252_serial();
      else
        power_up_at89s8252_parallel();
      break;
    case family::at89c51:
      power_up_at89c51();
      break;
    case family::at89s51:
      s51_power_up();
      break;
    case family::none:
      break;
  }
}
