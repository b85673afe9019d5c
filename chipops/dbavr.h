// SPDX-License-Identifier: GPL-2.0-or-later
// The chip operations of a part of the part database (b.device = dbavr), which the
// operations of chipops/ hand over to for that family.
#pragma once

#include <cstdint>
#include <string>

void dbavr_erase();
void dbavr_read_flash(bool test, bool compare, int32_t& er);
void dbavr_read_eeprom(bool test, bool compare, int32_t& er);
void dbavr_write_flash();
void dbavr_write_eeprom();
// The fuse byte b.fusemem names ('l', 'h', 'e'; 0 = the part's first), raw: a 0 bit
// is programmed.
void dbavr_fuse(bool fwrite, uint8_t& fuseb);
void dbavr_lock(bool lwrite, uint8_t& lockb);

// The part has that fuse byte, with read and write instructions.
bool dbavr_fuse_known(char sel);
// Why writing `value` to that fuse byte is refused (it would end serial programming, or
// the part's fuse layout is not known), "" when it may be written.
std::string dbavr_fuse_refusal(char sel, uint8_t value);
// The bits of that fuse byte the safe mode knows, as `value` has them ("RSTDISBL=1,
// DWEN=1, SPIEN=0"; 0 = programmed), "" when it knows none there.
std::string dbavr_fuse_bits(char sel, uint8_t value);
