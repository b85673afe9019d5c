#pragma once

#include <cstdint>

// Byte access to the image buffer; an address outside 0..131071 ends the program
// with exit code 255.
uint8_t getbbuf(int32_t a);
void putbbuf(int32_t a, uint8_t data);

// Allocates the four banks and fills them with 0xFF; releases them again.
void alloc_banks();
void release_banks();
