// SPDX-License-Identifier: GPL-2.0-or-later
// Image files besides the raw binary: Intel HEX, Motorola S-records and 32-bit ELF,
// told apart by their content. Parsing and writing work on bytes in memory and never
// print or end the program; the caller reports what is wrong.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class imgfmt : uint8_t { raw, ihex, srec, elf };

// The areas of the AVR toolchain's address map that a file may fill: program memory
// from 0 (up to 256 KB, the largest serial AVR's), and EEPROM, fuses, lock bits and the
// signature at their conventional offsets.
enum class imgarea : uint8_t { program, eeprom, fuse, lock, signature };
inline constexpr size_t imgarea_count = 5;
inline constexpr std::array<uint32_t, imgarea_count> imgarea_base{0, 0x810000, 0x820000, 0x830000, 0x840000};
inline constexpr std::array<uint32_t, imgarea_count> imgarea_size{0x40000, 0x10000, 0x10000, 0x10000, 0x10000};

// What a file holds, area by area.
struct imgcontent {
  imgfmt fmt = imgfmt::raw;
  std::string error;  // why the file is refused: "line 3: ..." or "offset 0x34: ..."; empty when whole
  std::array<std::vector<uint8_t>, imgarea_count> bytes;  // 0xFF where the file gives nothing
  std::array<std::vector<bool>, imgarea_count> given;
  std::array<long, imgarea_count> count{};  // distinct addresses the file gives, per area
  // The ELF header's machine, flags and byte order, kept to save in the same form.
  uint16_t elf_machine = 0;
  uint32_t elf_flags = 0;
  bool elf_big = false;
};

// The format a file's first bytes announce; raw when they announce none.
imgfmt img_detect(std::string_view head);

// The format a new file takes from its name: .hex .ihx .ihex, .srec .s19 .s28 .s37 .mot,
// else raw (letter case ignored).
imgfmt img_format_by_name(std::string_view name);

// Parses a whole file of format `fmt` (not raw) into `img`; on a fault img.error says
// where and what, and the areas are to be ignored.
void img_parse(imgfmt fmt, std::string_view file, imgcontent& img);

// How a save writes the bytes: the format, the address of the first byte, and for ELF
// the header fields.
struct imgform {
  imgfmt fmt = imgfmt::raw;
  uint32_t base = 0;
  uint16_t elf_machine = 0;
  uint32_t elf_flags = 0;
  bool elf_big = false;
};

// The file that holds `n` bytes `data` at form.base onwards (not raw).
std::string img_write(const imgform& form, const uint8_t* data, size_t n);

// The file that holds each region `n` bytes `data` at `base` onwards, in this order
// (form.base is not used).
struct imgseg {
  uint32_t base;
  const uint8_t* data;
  size_t n;
};
std::string img_write(const imgform& form, const std::vector<imgseg>& segs);

// Where the text of an Intel HEX or S-record file begins after a UTF-8 byte order
// mark and blank lines at its start, with what was passed over; `at` 0 when nothing.
struct imglead {
  size_t at = 0;
  bool bom = false;
  int blank_lines = 0;
};
imglead img_lead(std::string_view head);
