// The chip operations, one per memory action; each ends the program itself when it
// cannot go on.
#pragma once

#include <cstdint>

void ch_era();
void ch_trp(bool test, bool compare);
void ch_trd(bool test, bool compare);
void ch_wrp();
void ch_wrd();
void ch_f(bool fwrite, uint8_t& fuseb);
void ch_l(bool lwrite, uint8_t& lockb);

// The line for a family an operation has no sequence for, and exit code 1.
[[noreturn]] void internal_error(const char* text);
