// SPDX-License-Identifier: GPL-2.0-or-later
// The run record, the chip table and the globals every part of the program shares.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "driver/partdb.h"  // the chip table beyond the built-in rows

enum class device : uint8_t {
  mega103,
  mega603,
  at90s1200,
  at90s2313,
  at90s4414,
  at90s8515,
  at89c1051,
  at89c2051,
  at89c4051,
  at89c51,
  at89c52,
  at89c55,
  at89s8252,
  at89s52,
  at89s53,
  d8751h,
  dbavr,  // a serial AVR part of the part database (dbpart)
  at89s51,
};

constexpr int bank_count = 4;
constexpr int32_t bank_size = 32768;
constexpr int32_t buffer_size = bank_count * bank_size;
// A part of the part database with a larger program memory gets banks beyond the four,
// up to the largest serial AVR's 256 KB (ATmega2560/2561).
constexpr int bank_max = 8;
constexpr int32_t buffer_max = bank_max * bank_size;

using bank = std::unique_ptr<uint8_t[]>;

constexpr uint8_t erased_program = 0x01, erased_data = 0x02;

struct bufer {
  std::string fnm;               // image file name, as typed
  int32_t counter = 0;           // byte count of the current memory operation
  bank c0, c1, c2, c3;           // the four banks of the image buffer
  bank c4, c5, c6, c7;           // banks beyond them, for a larger program memory only
  int banks = 0;                 // the banks allocated: 4, or up to 8 for that memory
  bool serial = false;           // serial (SPI) programming
  ::device device = ::device::at90s1200;
  int32_t chmaxlenf = 0;         // program memory size, bytes
  int32_t chmaxlend = 0;         // data memory size, bytes (0 = none)
  bool chpmode = false;          // parallel mode possible
  bool chsmode = false;          // serial mode possible
  uint8_t chmaxlock = 0;         // highest lock level
  uint8_t chmaxfuse = 0;         // 0 = no fuse bits
  std::unique_ptr<char[]> oper;  // lower-cased command sequence, NUL-terminated
  size_t operpos = 0;            // next character of oper to interpret
  uint16_t spidelay = 0;         // SPI half period in status reads
  bool vpp51_12 = false;         // the chip takes 12 V programming voltage
  bool fast = false;             // FAST=1: the sequences without redundant accesses or waits
  // The memories a chip erase of this run left blank and no write has touched since
  // (erased_program, erased_data): fast mode leaves out the bytes equal to 0xFF.
  uint8_t erased = 0;
  bool echo_noted = false;  // the run has said that its AT90S1200 does not echo 0x53
  bool powering_down = false;  // the run's own power-down has begun
  bool executing = false;      // the execution pass has begun (the power-up)
  size_t cmdat = SIZE_MAX;     // where the command being carried out begins in oper
  // The run stops at the command at cmdat before it touches the chip: the chip's lock
  // level forbids it (cmd_before), or it cannot be done in this mode (cmd_refused).
  bool cmd_before = false;
  bool cmd_refused = false;
  // A part of the part database: the fuse byte the next f command works on ('l', 'h',
  // 'e'; 0 for the part's first fuse byte).
  char fusemem = 0;
  // The AT89S8252 family's serial entry has been answered: the first byte of the next
  // instruction also reads what the chip shifts out, which tells an AT89S51/52 of the
  // four-byte protocol (the 0x69 echo of its Programming Enable) from the chips of the
  // AT89S8252's three-byte one.
  bool probe_four = false;
};

struct chiprow {
  std::string_view name;
  ::device device;
  int32_t chmaxlenf;
  int32_t chmaxlend;
  bool chpmode;
  bool chsmode;
  uint8_t chmaxlock;
  uint8_t chmaxfuse;
  // The identification bytes the power-up reads: the AVR's three signature bytes; the
  // MCS-51 parts' bytes at 30H-32H (AT89C51/52/55: the third gives the programming
  // voltage, 0xFF here for 12 V) or at 0-1 (AT89C1051/2051/4051); the AT89S8252
  // family's at 30H-31H; the AT89S51/52's serial signature (000H, 100H, 200H).
  std::array<uint8_t, 3> sig;
};

inline constexpr std::array<chiprow, 16> chiptable{{
    {"mega103", device::mega103, 131072, 4096, true, true, 3, 0xFF, {0x1E, 0x97, 0x01}},
    {"mega603", device::mega603, 65536, 2048, true, true, 3, 0xFF, {0x1E, 0x96, 0x01}},
    {"at90s1200", device::at90s1200, 1024, 64, true, true, 3, 0xFF, {0x1E, 0x90, 0x01}},
    {"at90s2313", device::at90s2313, 2048, 128, true, true, 3, 0xFF, {0x1E, 0x91, 0x01}},
    {"at90s4414", device::at90s4414, 4096, 256, true, true, 3, 0xFF, {0x1E, 0x92, 0x01}},
    {"at90s8515", device::at90s8515, 8192, 512, true, true, 3, 0xFF, {0x1E, 0x93, 0x01}},
    {"at89c1051", device::at89c1051, 1024, 0, true, false, 3, 0, {0x1E, 0x11, 0xFF}},
    {"at89c2051", device::at89c2051, 2048, 0, true, false, 3, 0, {0x1E, 0x21, 0xFF}},
    {"at89c4051", device::at89c4051, 4096, 0, true, false, 3, 0, {0x1E, 0x41, 0xFF}},
    {"at89c51", device::at89c51, 4096, 0, true, false, 4, 0, {0x1E, 0x51, 0xFF}},
    {"at89c52", device::at89c52, 8192, 0, true, false, 4, 0, {0x1E, 0x52, 0xFF}},
    {"at89c55", device::at89c55, 20480, 0, true, false, 4, 0, {0x1E, 0x55, 0xFF}},
    {"at89s8252", device::at89s8252, 8192, 2048, true, true, 4, 1, {0x1E, 0x72, 0xFF}},
    {"at89s52", device::at89s8252, 8192, 0, true, true, 4, 1, {0x1E, 0x52, 0xFF}},
    {"at89s53", device::at89s8252, 12288, 0, true, true, 4, 1, {0x1E, 0x53, 0xFF}},
    // Serial only: its parallel modes need P3.3, which the adapter does not drive
    // (AT89S51 datasheet 2487D Table 17-1).
    {"at89s51", device::at89s51, 4096, 0, false, true, 4, 0, {0x1E, 0x51, 0x06}},
}};

// The families the chip sequences branch on; `none` for the declared members that no
// chip name selects. at89s51: the AT89S51, and the AT89S52 of the at89s52 name once it
// has answered the four-byte protocol (b.device = at89s52).
enum class family { at90s, mega, at89c2051, at89c51, at89s8252, dbavr, at89s51, none };

constexpr family family_of(device d) {
  switch (d) {
    case device::at90s1200:
    case device::at90s2313:
    case device::at90s4414:
    case device::at90s8515:
      return family::at90s;
    case device::mega103:
    case device::mega603:
      return family::mega;
    case device::at89c1051:
    case device::at89c2051:
    case device::at89c4051:
      return family::at89c2051;
    case device::at89c51:
    case device::at89c52:
    case device::at89c55:
      return family::at89c51;
    case device::at89s8252:
      return family::at89s8252;
    case device::dbavr:
      return family::dbavr;
    case device::at89s51:
    case device::at89s52:
      return family::at89s51;
    default:
      return family::none;
  }
}

extern bufer b;

// Bank k (0 to b.banks - 1) of the image buffer: the one list of the bank fields in
// buffer order.
inline bank& image_bank(int k) {
  constexpr std::array<bank bufer::*, bank_max> fields{&bufer::c0, &bufer::c1, &bufer::c2, &bufer::c3,
                                                       &bufer::c4, &bufer::c5, &bufer::c6, &bufer::c7};
  return b.*fields[k];
}
// The bytes of the image buffer this run: 131072, or the program memory of a larger part.
inline int32_t buffer_bytes() { return b.banks * bank_size; }
extern int32_t totalerrors;
// The exit procedure that was current before myexit was installed (an ExitProc).
extern void (*exitvec)();
inline constexpr const char* version = "1.6e";
inline constexpr std::array<uint16_t, 4> aportarray{0, 0x378, 0x278, 0x3BC};  // 1..3
extern size_t bi;

// UNSAFE_FUSES=1: fuse values that end serial programming are written too.
extern bool unsafe_fuses;

// The device named by a PARPORT= line of the configuration, "" when there is none.
extern std::string parport;

// The command-line arguments of the run (argument 0 is the program).
extern std::vector<std::string> args;
// The mode argument as given, "" when there is none.
std::string_view mode_arg();
bool mode_is(char lower);  // the mode argument is exactly that letter, either case

// Lower-cases the Latin letters A-Z only.
std::string lower_latin(std::string_view s);

// What the command sequence b.oper does, walked by its grammar (a sequence the
// checking pass refuses may be summed up only in part).
struct opersummary {
  bool changes = false;             // e, w, l with a level, f with a value
  bool program = false;             // t, wp, cp, rp
  bool data = false;                // wd, cd, rd
  bool writes = false;              // wp, wd
  bool writes_bytes = false;        // wp, wd with a count above 0
  bool writes_or_verifies = false;  // wp, wd, cp, cd
  bool reads_data = false;          // rd
  int32_t program_wc = -1;          // the largest count of wp and cp, -1 for none
  int32_t data_wc = -1;             // the largest count of wd and cd, -1 for none
};
opersummary scan_oper();
// The sequence takes bytes from the image: a write or verify of more than 0 bytes.
inline bool takes_image(const opersummary& m) { return m.program_wc > 0 || m.data_wc > 0; }

// Sets every global of the run to its initial value (for repeated runs in one process).
void reset_run_state();
