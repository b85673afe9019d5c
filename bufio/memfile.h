// SPDX-License-Identifier: GPL-2.0-or-later
// The files of the option form (-U memory:op:file:format): one memory's bytes from a
// file in the format named, and the text of a file that holds one memory's bytes.
// Nothing here prints or ends the program; the caller reports what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// One memory's bytes from address 0, 0xFF where the file gives nothing; `extent` one
// past the last address the file gives.
struct memimage {
  std::vector<uint8_t> bytes;
  int32_t extent = 0;
  bool plain_text = false;  // told by its content to be raw, and it is plain text
};

// The values of an immediate operand or a readable file (m, h, d, o, b): numbers in C
// notation (0x1F, 0b101, 017, 31) separated by commas or blanks, each 0-255. False,
// with the offending value in err, when one is not such a number.
bool mem_values(std::string_view text, std::vector<uint8_t>& out, std::string& err);

// `content` (the whole file) in format `fmt` (a: told by its content; i, s, e, r; m, h,
// d, o, b: values) as memory bytes of at most `size`: for the data memory (`eeprom`) the
// file's EEPROM area when it has one, else the bytes from address 0. False, with why in
// err.
bool mem_parse(std::string_view content, char fmt, bool eeprom, int32_t size, memimage& img, std::string& err);

// The file that holds `n` bytes `data` from address 0 in format `fmt` (r, i, s; h, d, o,
// b: the values separated by commas, one line). "" in err, or why it cannot be written.
std::string mem_text(char fmt, const uint8_t* data, size_t n, std::string& err);
