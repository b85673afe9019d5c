// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once

#include <cstdint>

// Byte access to the image buffer; an address outside it (0..131071, or a larger
// program memory of the run's chip) ends the program with exit code 255.
uint8_t getbbuf(int32_t a);
void putbbuf(int32_t a, uint8_t data);

// Allocates the four banks, or the banks of a program memory above 128 KB (b.chmaxlenf,
// at most bank_max), and fills them with 0xFF; releases them again.
void alloc_banks();
void release_banks();

// The second bank of a run whose image file holds program memory and an EEPROM region
// (Intel HEX, S-records, ELF): the data memory commands work on the EEPROM region in
// bank 0's place, the program memory commands on the program memory. A raw image, and
// every run that does not call alloc_region_bank, has the one buffer.
void alloc_region_bank();
bool region_bank();  // the run has it
// Puts the EEPROM region (data) or the program memory into bank 0's place.
void select_region(bool data);
// Bank 0 of the program memory (data false) or the EEPROM region (data true).
uint8_t* region_bank0(bool data);
