// SPDX-License-Identifier: GPL-2.0-or-later
// The chip operations, one per memory action, and the procedures they share; each
// operation ends the program itself when it cannot go on.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "adapter/cycle.h"
#include "driver/runrec.h"

void ch_era();
void ch_trp(bool test, bool compare);
void ch_trd(bool test, bool compare);
void ch_wrp();
void ch_wrd();
void ch_f(bool fwrite, uint8_t& fuseb);
void ch_l(bool lwrite, uint8_t& lockb);

// The lock level as the chip reads it now, printing nothing; 0 where the family and
// mode cannot read it (the AT89C parts, the AT90S and the AT89S8252 family in serial
// mode, unless a serial AVR answered its signature read as a locked chip does).
uint8_t lock_level_now();

// The line for a family an operation has no sequence for, and exit code 1.
[[noreturn]] void internal_error(const char* text);

// A lock or fuse write that the read-back after it does not show: `line` on standard
// error, and exit code 2 (the write was not completed).
[[noreturn]] void write_not_taken(const std::string& line);

// The AVR program memory is walked in whole 16-bit words: an odd count n covers
// n + 1 bytes, so its last byte is not left out. The word loops stop once the byte
// address reaches whole_words(b.counter) - 1.
constexpr int32_t whole_words(int32_t n) { return n + (n & 1); }

// Per-byte rule of the readouts (ch_trp, ch_trd): store the byte (neither flag),
// compare it with the image (co), or check that it is erased (ts only). Each
// mismatch is one line and counts in e and totalerrors. The AT90S serial readout
// begins the blank-check line of a word's high byte with a capital letter
// (`capital_blank`).
void tscopu(bool ts, bool co, int32_t adr, uint8_t rd, int32_t& e, bool capital_blank = false);

// AT89S8252 serial write of the first b.counter image bytes: the write instruction
// (`write_op` in the low bits of its first byte), then data polling with the read
// instruction (`read_op`) until the byte reads back; from 250 polls on the write has
// failed ("Программирование не удалось", exit code 2). Code memory also carries
// address bit 13 in bit 2 of the first byte.
void at89s8252_serial_write(uint8_t write_op, uint8_t read_op, bool with_a13);

// Fast mode: the image bytes [from, to) are all 0xFF and `memory` (erased_program,
// erased_data) is still as this run's erase left it, so writing them changes nothing.
bool already_erased(uint8_t memory, int32_t from, int32_t to);

// The two values a built-in AVR chip (b.device) shows on a serial read of the byte it is
// writing, in its EEPROM (first while it erases the byte, then while it writes it) or
// its flash.
std::array<uint8_t, 2> avr_poll_values(bool eeprom);

// Fast mode, after an AVR serial byte write: reads the byte back with the read
// instruction `read_op` at `addr` until it reads `v` or `wait_ms` have passed; the
// values the chip shows while it writes (avr_poll_values, and 0xFF) cannot be polled
// and get the whole wait.
void serial_poll_or_wait(uint8_t read_op, uint16_t addr, uint8_t v, unsigned wait_ms, bool eeprom);

// 1 ms polls of the chip's ready line (status bit 3), at most 254; the number of
// polls made.
uint8_t ready_poll();

// The ready wait of a write: ready_poll, and from 250 polls on the write has failed
// ("Чип испорчен", exit code 2). Returns the number of polls.
uint8_t ready_wait();

// After an MCS-51 lock or fuse PROG pulse, in the load after PROG rose: the chip's
// self-timed cycle runs (RDY/BSY low tGHBL after the edge) for at most tWC. Polls RDY/BSY
// at 1 ms steps until it reads high or tWC is over; the caller moves nothing meanwhile,
// the programming voltage included.
void mcs51_cycle_wait();
