// SPDX-License-Identifier: GPL-2.0-or-later
// The datasheets' rules against the program's own traces: a trace the program wrote on
// the virtual adapter, edited at one place so that it breaks one rule, replays with that
// rule named, whether the chip in the socket is blank or programmed; the same trace with
// a harmless edit at the same place (a wait that still meets the rule, a line that does
// not matter) replays without a violation in both states.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/chipdb.h"
#include "sim/chips/models.h"
#include "sim/replay.h"
#include "support/chip_run.h"
#include "support/run.h"

namespace {

using Lines = std::vector<std::string>;
constexpr size_t kNone = static_cast<size_t>(-1);

unsigned value_of(const std::string& line) { return static_cast<unsigned>(std::stoul(line.substr(6), nullptr, 16)); }
bool is_data(const std::string& l) { return l.rfind("W 278 ", 0) == 0; }
bool is_control(const std::string& l) { return l.rfind("W 27a ", 0) == 0; }

// The line of the nth command-latch load (INIT rising) of `value` at or after `from`.
size_t load(const Lines& t, unsigned value, size_t from = 0, int nth = 0) {
  unsigned data = 0, control = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is_data(t[i])) data = value_of(t[i]);
    if (!is_control(t[i])) continue;
    const unsigned c = value_of(t[i]);
    if (i >= from && !(control & 4) && (c & 4) && data == value && nth-- == 0) return i;
    control = c;
  }
  return kNone;
}

// The line of the last address-latch high-byte load (AUTOFEED rising) before `before`.
size_t address_high_load(const Lines& t, size_t before) {
  unsigned control = 0;
  size_t found = kNone;
  for (size_t i = 0; i < before && i < t.size(); ++i) {
    if (!is_control(t[i])) continue;
    const unsigned c = value_of(t[i]);
    if ((control & 2) && !(c & 2)) found = i;
    control = c;
  }
  return found;
}

// The first wait of `ms` at or after `from`.
size_t wait(const Lines& t, unsigned ms, size_t from = 0) {
  if (from == kNone) return kNone;
  const std::string w = "T " + std::to_string(ms);
  for (size_t i = from; i < t.size(); ++i)
    if (t[i] == w) return i;
  return kNone;
}

// The latch load at `at` takes `v`: the data write the latch takes at that edge.
bool set_load(Lines& t, size_t at, unsigned v) {
  if (at == kNone) return false;
  for (size_t i = at; i-- > 0;)
    if (is_data(t[i])) {
      char b[16];
      std::snprintf(b, sizeof b, "W 278 %02x", v & 0xFF);
      t[i] = b;
      return true;
    }
  return false;
}

bool set_wait(Lines& t, size_t at, unsigned ms) {
  if (at == kNone) return false;
  t[at] = "T " + std::to_string(ms);
  return true;
}

bool drop(Lines& t, size_t at) {
  if (at == kNone || at >= t.size()) return false;
  t.erase(t.begin() + static_cast<long>(at));
  return true;
}

// A wait of `ms` before the line at `at`.
bool insert_wait(Lines& t, size_t at, unsigned ms) {
  if (at == kNone || at > t.size()) return false;
  t.insert(t.begin() + static_cast<long>(at), "T " + std::to_string(ms));
  return true;
}

// The line of the last command-latch load of `value`.
size_t last_load(const Lines& t, unsigned value) {
  size_t found = kNone;
  for (size_t at = load(t, value); at != kNone; at = load(t, value, at + 1)) found = at;
  return found;
}

// The line of the nth command-latch load at or after `from` that takes SCK (bit 5) high.
size_t sck_rise(const Lines& t, size_t from, int nth) {
  if (from == kNone) return kNone;
  unsigned data = 0, control = 0;
  bool sck = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is_data(t[i])) data = value_of(t[i]);
    if (!is_control(t[i])) continue;
    const unsigned c = value_of(t[i]);
    if (!(control & 4) && (c & 4)) {
      const bool high = data & 0x20;
      if (i >= from && high && !sck && nth-- == 0) return i;
      sck = high;
    }
    control = c;
  }
  return kNone;
}

// The SCK low phase that ends at the load on line `at` cut to `accesses` port accesses
// (three at least: INIT low, the data, INIT high); the accesses left out are the rest
// of that stretch (repeated control writes, MISO reads).
bool shorten_low_phase(Lines& t, size_t at, size_t accesses) {
  if (at == kNone || accesses < 3) return false;
  size_t from = 0;  // the line after the load that took SCK low
  unsigned control = 0;
  for (size_t i = 0; i < at; ++i) {
    if (!is_control(t[i])) continue;
    const unsigned c = value_of(t[i]);
    if (!(control & 4) && (c & 4)) from = i + 1;
    control = c;
  }
  size_t init_low = kNone, data = kNone;
  for (size_t i = from; i < at; ++i) {
    if (is_control(t[i]) && !(value_of(t[i]) & 4)) init_low = i;
    if (is_data(t[i])) data = i;
  }
  if (init_low == kNone || data == kNone) return false;
  size_t extra = accesses - 3;
  for (size_t i = at; i-- > from;) {
    if (i == init_low || i == data) continue;
    if (extra > 0 && t[i][0] == 'R') {
      --extra;
      continue;
    }
    t.erase(t.begin() + static_cast<long>(i));
  }
  return extra == 0;
}

// The line of the last command-latch load with the supply on (bit 6 low): the load
// before the power-down's supply off.
size_t last_powered_load(const Lines& t) {
  unsigned data = 0, control = 0;
  size_t found = kNone;
  for (size_t i = 0; i < t.size(); ++i) {
    if (is_data(t[i])) data = value_of(t[i]);
    if (!is_control(t[i])) continue;
    const unsigned c = value_of(t[i]);
    if (!(control & 4) && (c & 4) && !(data & 0x40)) found = i;
    control = c;
  }
  return found;
}

// That load with 12 V (bit 7) on as well: VCC goes off while 12 V is on.
bool vpp_at_power_down(Lines& t) {
  const size_t at = last_powered_load(t);
  if (at == kNone) return false;
  for (size_t i = at; i-- > 0;)
    if (is_data(t[i])) return set_load(t, at, value_of(t[i]) | 0x80);
  return false;
}

using Edit = std::function<bool(Lines&)>;

struct FaultCase {
  const char* name;
  const char* chip;
  const char* mode;
  const char* ops;
  Edit fault, control;
  const char* rule;      // the violation the fault's replay names
  bool erased = false;   // the programmed chip is erased all the same
  bool database = false; // a part of the part database (/etc/avrdude.conf)
  uint32_t clock_hz = 1000000;  // the replayed chip's CPU clock (chip.ini clock=) at 1 us an access
  bool clock_per_access = false;  // ... and as many times faster as the suite's port is
};

// The wait that follows the load of `value` (its first occurrence), set to `ms`.
Edit wait_after_load(unsigned value, unsigned was, unsigned ms, int nth = 0) {
  return [=](Lines& t) { return set_wait(t, wait(t, was, load(t, value, 0, nth)), ms); };
}
// The first wait of `was` after the trace's first `after` wait, set to `ms`.
Edit wait_after_wait(unsigned after, unsigned was, unsigned ms) {
  return [=](Lines& t) {
    const size_t a = wait(t, after);
    return a != kNone && set_wait(t, wait(t, was, a + 1), ms);
  };
}
// The first load of `value` (after the first wait of `after_ms`, if given) takes `v`.
Edit load_value(unsigned value, unsigned v, std::optional<unsigned> after_ms = std::nullopt) {
  return [=](Lines& t) {
    const size_t from = after_ms ? wait(t, *after_ms) : 0;
    return from != kNone && set_load(t, load(t, value, from), v);
  };
}
// The load that follows the first load of `value`, whatever it loads, takes `v`.
Edit next_load_value(unsigned value, unsigned next, unsigned v) {
  return [=](Lines& t) {
    const size_t a = load(t, value);
    return a != kNone && set_load(t, load(t, next, a + 1), v);
  };
}

const FaultCase kCases[] = {
    // Chip Erase pulses below their minimum, named whatever the chip holds.
    {"At90sParallelEraseWrPulse", "at90s2313", "p", "e", wait_after_load(0x91, 40, 4), wait_after_load(0x91, 40, 5),
     "tWLWH_CE: WR pulse for Chip Erase too short"},
    {"Mega603ParallelEraseWrPulse", "mega603", "p", "e", wait_after_load(0x91, 40, 21), wait_after_load(0x91, 40, 22),
     "tWLWH_CE: WR pulse for Chip Erase too short"},
    {"Mega103ParallelEraseWrPulse", "mega103", "p", "e", wait_after_load(0x91, 40, 4), wait_after_load(0x91, 40, 5),
     "tWLWH_CE: WR pulse for Chip Erase too short"},
    {"At89c2051ErasePulse", "at89c2051", "p", "e", wait_after_load(0x82, 15, 9), wait_after_load(0x82, 15, 10),
     "chip erase: PROG low less than 10 ms"},
    {"At89s8252ParallelErasePulse", "at89s8252", "p", "e", wait_after_load(0x80, 50, 9),
     wait_after_load(0x80, 50, 10), "chip erase: PROG low less than 10 ms"},
    {"At89c51ErasePulse", "at89c51", "p", "e", wait_after_load(0x80, 50, 9), wait_after_load(0x80, 50, 10),
     "chip erase: PROG low less than 10 ms"},
    {"At89s8252SerialEraseWait", "at89s8252", "s", "e", [](Lines& t) { return set_wait(t, wait(t, 50), 10); },
     [](Lines& t) { return set_wait(t, wait(t, 50), 16); }, "supply off during a write or erase cycle"},
    // An erase whose 10 ms at 12 V are complete is kept when VPP falls before PROG rises
    // (AT89C51) or with it (AT89C2051); the tGHSL violation is named.
    {"At89c51EraseKeptVppBeforeProgRising", "at89c51", "p", "e", next_load_value(0x80, 0xA0, 0x00),
     wait_after_load(0x80, 50, 11), "tGHSL: VPP fell before PROG rising", true},
    {"At89c2051EraseKeptVppWithProgRising", "at89c2051", "p", "e", next_load_value(0x82, 0x83, 0x82),
     wait_after_load(0x82, 15, 11), "tGHSL: VPP fell with PROG rising", true},
    // 12 V before VCC: the power-up load brings both.
    {"At90sTwelveVoltsBeforeVcc", "at90s2313", "p", "cp1",
     // the second load of 0x00: the first is the adapter reset's
     [](Lines& t) { return set_load(t, load(t, 0x00, 0, 1), 0x80); },
     [](Lines& t) { return set_load(t, load(t, 0x00, 0, 1), 0x01); }, "power-up: 12 V on RESET before VCC"},
    {"At89c2051TwelveVoltsBeforeVcc", "at89c2051", "p", "cp1", load_value(0x1E, 0x9E), load_value(0x1E, 0x1C),
     "power-up: 12 V on RST/VPP before VCC"},
    // 12 V on the AT89C2051's RST/VPP while VCC is off: the power-down's last load.
    {"At89c2051TwelveVoltsWhileVccOff", "at89c2051", "p", "cp1",
     [](Lines& t) { return set_load(t, last_load(t, 0x40), 0xC0); },
     [](Lines& t) { return set_load(t, last_load(t, 0x40), 0x41); }, "12 V on RST/VPP while VCC is off"},
    // "Apply power between VCC and GND pins. Set RST and XTAL1 to GND" (AT89C2051 0368E
    // p. 6): the power-up load with XTAL1 high, as the program once gave it.
    {"At89c2051Xtal1HighAtPowerUp", "at89c2051", "p", "cp1", load_value(0x1E, 0x3E), load_value(0x1E, 0x1C),
     "power-up: XTAL1 high as VCC came on, not at GND"},
    {"At89c2051RstHighAtPowerUp", "at89c2051", "p", "cp1",
     [](Lines& t) { return set_load(t, address_high_load(t, load(t, 0x1E)), 0x80); },
     [](Lines& t) { return set_load(t, address_high_load(t, load(t, 0x1E)), 0x40); },
     "power-up: RST high as VCC came on, not at GND"},
    {"At89c51TwelveVoltsBeforeVcc", "at89c51", "p", "cp1", load_value(0x20, 0xA0), load_value(0x20, 0x24),
     "power-up: 12 V on EA/VPP before VCC"},
    {"At89s8252TwelveVoltsBeforeVcc", "at89s8252", "p", "cp1", load_value(0x20, 0xA0), load_value(0x20, 0x24),
     "power-up: 12 V on EA/VPP before VCC"},
    // AVR serial: 20 ms from RESET low to Programming Enable.
    {"AvrSerialResetDelay", "at90s2313", "s", "cp1", [](Lines& t) { return set_wait(t, wait(t, 60), 10); },
     [](Lines& t) { return set_wait(t, wait(t, 60), 21); }, "serial: SCK pulse less than 20 ms after RESET low"},
    // Serial Chip Erase: the ATmega's 2 x tWD_FLASH, the AT90S1200's 10 ms, and the RESET
    // pulse after it.
    {"MegaSerialEraseWait", "mega103", "s", "e", wait_after_wait(60, 50, 40), wait_after_wait(60, 50, 45),
     "serial Chip Erase: RESET pulse before its wait delay ended"},
    {"At90s1200SerialEraseWait", "at90s1200", "s", "e", [](Lines& t) { return set_wait(t, wait(t, 40), 9); },
     [](Lines& t) { return set_wait(t, wait(t, 40), 10); }, "serial Chip Erase: RESET pulse before its wait delay ended"},
    {"At90sSerialEraseResetPulse", "at90s2313", "s", "e",
     [](Lines& t) { return set_load(t, load(t, 0x02, wait(t, 40)), 0x00); },
     [](Lines& t) { return set_wait(t, wait(t, 60, wait(t, 40)), 21); },
     "serial: instruction after Chip Erase without a RESET pulse"},
    {"MegaSerialEraseResetPulse", "mega603", "s", "e",
     [](Lines& t) { return set_load(t, load(t, 0x02, wait(t, 50)), 0x00); },
     [](Lines& t) { return set_wait(t, wait(t, 60, wait(t, 50)), 21); },
     "serial: instruction after Chip Erase without a RESET pulse"},
    // The AT90S4414 writes at the AT90S8515's 4 ms.
    {"At90s4414SerialWriteWait", "at90s4414", "s", "wp2", [](Lines& t) { return set_wait(t, wait(t, 6), 3); },
     [](Lines& t) { return set_wait(t, wait(t, 6), 4); }, "tWD: instruction before the write or erase cycle ended"},
    // RDY/BSY low: the ATmega's page write takes no new command until it is ready.
    {"MegaParallelCommandWhileBusy", "mega103", "p", "wp2",
     [](Lines& t) { return drop(t, wait(t, 1, load(t, 0x9D))); },
     [](Lines& t) { return set_wait(t, wait(t, 1, load(t, 0x9D)), 2); },
     "RDY/BSY: command loaded while the chip is busy programming"},
    // The MCS-51 write cycle runs from PROG rising: the AT89C51 lock bit's ready wait and
    // rest after it cover it. Without the ready polls, 1 ms of rest does not; with them it
    // does.
    {"At89c51LockCycleFromProgRising", "at89c51", "p", "l2",
     [](Lines& t) {
       const size_t pulse = load(t, 0x98);
       return drop(t, wait(t, 1, pulse)) && drop(t, wait(t, 1, pulse)) && set_wait(t, wait(t, 50, pulse), 1);
     },
     wait_after_load(0x98, 50, 1), "supply off during a write cycle"},
    // A lock PROG pulse is a byte write's, tGLGH 1-110 us (AT89S8252 0401G p. 29; AT89C51
    // 0265G p. 9), not the 20 ms the program once held; the same pulse 1 us shorter is fine.
    {"At89s8252LockPulseLongerThanTglgh", "at89s8252", "p", "l2",
     [](Lines& t) { return insert_wait(t, load(t, 0x88) + 1, 1); }, [](Lines& t) { return drop(t, load(t, 0x88) + 1); },
     "tGLGH: PROG pulse longer than 110 us"},
    {"At89c51LockPulseLongerThanTglgh", "at89c51", "p", "l2",
     [](Lines& t) { return insert_wait(t, load(t, 0x98) + 1, 1); }, [](Lines& t) { return drop(t, load(t, 0x98) + 1); },
     "tGLGH: PROG pulse longer than 110 us"},
    // "Chip Erase and Serial Programming Fuse require a 10 ms PROG pulse" (AT89S8252 0401G
    // p. 27, note 2).
    {"At89s8252FusePulse", "at89s8252", "p", "f1", wait_after_load(0x90, 20, 9), wait_after_load(0x90, 20, 10),
     "Serial Programming Fuse: PROG low less than 10 ms"},
    // The AT89C2051's address counter: RST high already at power-up leaves it undefined.
    {"At89c2051CounterWithoutRstEdge", "at89c2051", "p", "cp1",
     [](Lines& t) { return set_load(t, address_high_load(t, load(t, 0x1E)), 0x80); },
     [](Lines& t) { return set_load(t, address_high_load(t, load(t, 0x1E)), 0x40); },
     "address counter: data read before an RST rising edge reset it"},
    // tEHSH: ENABLE (P3.4) high before 12 V; tBHIH: RDY/BSY high before the next XTAL1 pulse.
    {"At89c2051EnableBeforeVpp", "at89c2051", "p", "wp2", load_value(0x1D, 0x01), load_value(0x1D, 0x1F),
     "tEHSH: VPP rose too soon after ENABLE high"},
    {"At89c2051ReadyBeforeXtal1", "at89c2051", "p", "wp2",
     [](Lines& t) { return drop(t, wait(t, 1, load(t, 0x9C))); },
     [](Lines& t) { return set_wait(t, wait(t, 1, load(t, 0x9C)), 2); },
     "tBHIH: XTAL1 rose before RDY/BSY had been high 1 us"},
    // The 40-pin parts' oscillator: 10 ms from power-up before programming. The power-up
    // wait (15 ms) and the wait before the first command (10 ms) cut to 1 ms each bring the
    // erase pulse 6 ms after power-up; with the second at 8 ms it comes after 12 ms.
    {"At89c51OscillatorStart", "at89c51", "p", "e",
     [](Lines& t) { return set_wait(t, wait(t, 15), 1) && set_wait(t, wait(t, 10), 1); },
     [](Lines& t) { return set_wait(t, wait(t, 15), 1) && set_wait(t, wait(t, 10), 8); },
     "oscillator start: PROG pulse before the clock has run 10 ms"},
    {"At89s8252ParallelOscillatorStart", "at89s8252", "p", "e",
     [](Lines& t) { return set_wait(t, wait(t, 15), 1) && set_wait(t, wait(t, 10), 1); },
     [](Lines& t) { return set_wait(t, wait(t, 15), 1) && set_wait(t, wait(t, 10), 8); },
     "oscillator start: PROG pulse before the clock has run 10 ms"},
    // Part database: Chip Erase takes the datasheet's tWD_ERASE, not the entry's shorter
    // chip_erase_delay (the ATtiny85's 4.5 ms, the ATmega328P's 9.0 ms); the RESET pulse
    // of the next entry cuts it.
    {"T85SerialEraseWait", "t85", "d", "e", [](Lines& t) { return set_wait(t, wait(t, 9), 5); },
     [](Lines& t) { return set_wait(t, wait(t, 9), 10); }, "RESET left programming mode during a write or erase cycle",
     false, true},
    {"M328pSerialEraseWait", "m328p", "d", "e", [](Lines& t) { return set_wait(t, wait(t, 11), 9); },
     [](Lines& t) { return set_wait(t, wait(t, 11), 12); },
     "RESET left programming mode during a write or erase cycle", false, true},
    // "Wait for at least 20 ms and enable serial programming" (ATmega328P 42735B p. 361):
    // the program's wait after RESET low cut to 10 ms.
    {"M328pSerialResetDelay", "m328p", "d", "cp1", [](Lines& t) { return set_wait(t, wait(t, 60), 10); },
     [](Lines& t) { return set_wait(t, wait(t, 60), 21); }, "serial: SCK pulse less than 20 ms after RESET low",
     false, true},
    // SCK low "> 2 CPU clock cycles for fck < 12 MHz" (42735B, Serial Downloading): at a
    // 500 kHz clock one SCK low phase of Programming Enable cut to 3 us (1.5 CPU clocks)
    // is named; cut to 4 us (two) it is not. The clock is taken as the port's time per
    // access allows: 3 and 4 accesses are 1.5 and 2 clocks at every port speed.
    {"M328pSerialSckLowPhase", "m328p", "d", "cp1",
     [](Lines& t) { return shorten_low_phase(t, sck_rise(t, wait(t, 60), 2), 3); },
     [](Lines& t) { return shorten_low_phase(t, sck_rise(t, wait(t, 60), 2), 4); },
     "tSLSH: SCK low shorter than two CPU clocks (chip.ini clock=)", false, true, 500000, true},
    // 12 V off before VCC at power-down ("Power-off sequence", AT89C2051 0368E p. 6,
    // AT89S8252 0401G p. 23; the power-up's reverse for the AVR and the AT89C51): the
    // last load before the supply goes off keeps 12 V on; the control waits there.
    {"At90sVccOffWithTwelveVolts", "at90s2313", "p", "cp1", vpp_at_power_down,
     [](Lines& t) { return insert_wait(t, last_powered_load(t), 1); }, "power-down: VCC off while 12 V was on RESET"},
    {"At89c2051VccOffWithTwelveVolts", "at89c2051", "p", "cp1", vpp_at_power_down,
     [](Lines& t) { return insert_wait(t, last_powered_load(t), 1); }, "power-down: VCC off while 12 V was on RST/VPP"},
    {"At89c51VccOffWithTwelveVolts", "at89c51", "p", "cp1", vpp_at_power_down,
     [](Lines& t) { return insert_wait(t, last_powered_load(t), 1); }, "power-down: VCC off while 12 V was on EA/VPP"},
    {"At89s8252VccOffWithTwelveVolts", "at89s8252", "p", "cp1", vpp_at_power_down,
     [](Lines& t) { return insert_wait(t, last_powered_load(t), 1); }, "power-down: VCC off while 12 V was on EA/VPP"},
    {"At89s8252SerialOscillatorStart", "at89s8252", "s", "cp1",
     [](Lines& t) { return set_wait(t, wait(t, 100), 1) && set_wait(t, wait(t, 10), 1); },
     [](Lines& t) { return set_wait(t, wait(t, 100), 1); },
     "oscillator start: SCK pulse before the clock has run 10 ms"},
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// A chip of `type` as a new socket holds it, or programmed: every byte of both memories
// written (lock level 1, so that nothing refuses a write).
sim::ChipState chip_state(const std::string& type, bool programmed, uint32_t clock_hz) {
  const sim::ChipType* ct = sim::find_chip_type(type);
  sim::ChipState st;
  st.type = type;
  st.flash.assign(ct->flash, 0xFF);
  st.eeprom.assign(ct->eeprom, 0xFF);
  if (programmed) {
    for (size_t i = 0; i < st.flash.size(); ++i) st.flash[i] = static_cast<uint8_t>(i * 7 + 3);
    for (size_t i = 0; i < st.eeprom.size(); ++i) st.eeprom[i] = static_cast<uint8_t>(i * 5 + 1);
  }
  st.lockbits = sim::lockbits_for_level(ct->family, 1);
  st.fuse = ct->fuse_shipped;
  st.fuses = sim::chips::shipped_fuses(*ct);
  st.signature = ct->signature;
  st.clock_hz = clock_hz;
  return st;
}

struct Replayed {
  std::vector<std::string> rules;  // every violation, in order
  sim::ChipState chip;
};

Replayed replay(const Lines& trace, const std::string& type, bool programmed, uint32_t clock_hz) {
  Replayed r{{}, chip_state(type, programmed, clock_hz)};
  std::unique_ptr<sim::Chip> chip = sim::make_chip(r.chip, sim::Faults{});
  {
    sim::Replay rp(chip.get(), 0x278, [&r](const sim::ReplayFinding& f) {
      if (f.kind == sim::ReplayFinding::Kind::violation) r.rules.emplace_back(f.violation.rule);
    });
    rp.board().set_access_ns(testing_support::suite_access_time_ns());  // the speed the run was recorded at
    uint64_t n = 0;
    for (const std::string& line : trace) {
      sim::TraceEvent ev;
      std::string err;
      if (!sim::parse_trace_line(line, ev, err)) ADD_FAILURE() << err;
      rp.feed(ev, ++n);
    }
    rp.board().attach(nullptr);
  }
  return r;
}

std::string listed(const std::vector<std::string>& rules) {
  std::string s;
  for (const std::string& r : rules) s += "\n  " + r;
  return s.empty() ? " none" : s;
}

class RuleFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(RuleFaults, TheFaultIsNamedByItsRuleTheControlIsClean) {
  const FaultCase& c = GetParam();
  if (c.database && ::access("/etc/avrdude.conf", R_OK) != 0) GTEST_SKIP() << "/etc/avrdude.conf is not installed";
  SKIP_WITHOUT_MODEL(c.chip);
  testing_support::Sandbox sb;
  sb.ini(c.database ? "LPT_PORT=2\nSPIDELAY=0\nPARTS=/etc/avrdude.conf\nFAST=0\n" : "LPT_PORT=2\nSPIDELAY=0\n");
  if (c.database) sb.sim.chip = c.chip;
  // A verify of the new, blank chip compares with erased bytes.
  sb.write("fw.bin", std::string(c.ops) == "cp1" ? std::string(300, '\xFF') : chip_run::image(300));
  const testing_support::RunResult run = sb.run({c.chip, "fw.bin", c.mode, c.ops}, "k");
  ASSERT_EQ(run.code, 0) << run.out;
  ASSERT_EQ(run.violations, 0u) << run.violation_summary;

  Lines fault = run.trace, control = run.trace;
  ASSERT_TRUE(c.fault(fault)) << "the place of the fault is not in the trace";
  ASSERT_TRUE(c.control(control)) << "the place of the control is not in the trace";
  ASSERT_NE(fault, run.trace);
  ASSERT_NE(control, run.trace);
  for (const bool programmed : {false, true}) {
    SCOPED_TRACE(programmed ? "programmed chip" : "blank chip");
    const uint32_t clock = c.clock_per_access
                               ? static_cast<uint32_t>(uint64_t{c.clock_hz} * 1000 / testing_support::suite_access_time_ns())
                               : c.clock_hz;
    const Replayed f = replay(fault, c.chip, programmed, clock);
    EXPECT_NE(std::find(f.rules.begin(), f.rules.end(), c.rule), f.rules.end())
        << "want " << c.rule << "; the replay named:" << listed(f.rules);
    if (c.erased) {
      EXPECT_EQ(std::count(f.chip.flash.begin(), f.chip.flash.end(), 0xFF), static_cast<long>(f.chip.flash.size()))
          << "the erase had its time and is kept";
    }
    const Replayed k = replay(control, c.chip, programmed, clock);
    EXPECT_TRUE(k.rules.empty()) << "the control named:" << listed(k.rules);
  }
}

INSTANTIATE_TEST_SUITE_P(DatasheetRules, RuleFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<FaultCase>& i) { return std::string(i.param.name); });

}  // namespace
