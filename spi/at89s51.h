// SPDX-License-Identifier: GPL-2.0-or-later
// The AT89S51 and AT89S52 as sold: their four-byte serial instructions (AT89S51
// datasheet 2487D-MICRO-6/08 p. 20, AT89S52 datasheet 1919C-MICRO-3/05 Table 24-1
// p. 27), through the AT89S8252's wiring: RST on bit 1 of the command latch, MOSI,
// SCK and MISO as the SPI link has them.
#pragma once

#include <array>
#include <cstdint>

// One instruction: four bytes out; the byte shifted in during the fourth.
uint8_t s51_io(uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4);

// Read Signature Bytes at 000H, 100H, 200H (1E 51 06 for the AT89S51, 1E 52 06 for the
// AT89S52).
std::array<uint8_t, 3> s51_signature();

// The lock level of Read Lock Bits, 0 for a state the datasheets do not give.
uint8_t s51_lock_level();

// The signature check of a chip that has echoed 0x69: sigcheck, except that a chip locked
// at level 3 or 4 whose bytes are no AT89S51's or AT89S52's is named and not refused (the
// AT89S52 datasheet 1919A-07/01, Table 9 note 1, p. 21: "The signature bytes are not readable in Lock
// Bit Modes 3 and 4"), so that an erase can unlock it.
void s51_sigcheck(const std::array<uint8_t, 3>& sig);

// Power-up of the at89s51 name: supply on with RST high, Programming Enable until it
// echoes 0x69, the count of attempts printed as the AT89S8252 entry prints it, the
// signature checked. Ends the program (exit code 2) when no attempt gets the echo.
void s51_power_up();

// The first byte of an AT89S8252-family serial instruction, `first`. Right after that
// family's entry (b.probe_four) it also tells the two protocols apart: a chip of the
// four-byte protocol took the AT89S8252's three-byte Programming Enable as the first three
// bytes of its own and shifts out the 0x69 echo during this byte, which it takes as the
// fourth, don't-care, byte. True when the chip named at89s52 turned out to be such a chip:
// b.device is then at89s52 and the caller does its operation by the four-byte
// protocol. A chip of the four-byte protocol under another name of the family ends the
// program (exit code 2).
bool at89s8252_first(uint8_t first);
