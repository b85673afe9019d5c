// SPDX-License-Identifier: GPL-2.0-or-later
// The part database: the AVR parts of an avrdude.conf file, for the chips beyond the
// built-in table that are programmed through the serial (SPI) lines. Only what serial
// programming needs is kept: names, signature, the serial instruction bit patterns and
// the memories' sizes, pages and write delays.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

// One of the 32 bits of a serial instruction, first byte's bit 7 first.
enum class spibit : uint8_t { zero, one, ignore, addr, in, out };

struct spicell {
  spibit kind = spibit::ignore;
  uint8_t n = 0;  // address bit number (addr), data bit number (in, out)
};

struct spiop {
  bool given = false;
  std::array<spicell, 32> bit{};
};

// The four instruction bytes for `addr` and `data`: fixed bits as given, ignored bits 0.
std::array<uint8_t, 4> spi_bytes(const spiop& op, uint32_t addr, uint8_t data);
// The output bits of an instruction's answer, `reply` being the four bytes the chip sent.
uint8_t spi_result(const spiop& op, const std::array<uint8_t, 4>& reply);
// The instruction matches `bytes` in every fixed bit.
bool spi_matches(const spiop& op, const std::array<uint8_t, 4>& bytes);
// The address and data bits `bytes` carry for `op`.
uint32_t spi_address(const spiop& op, const std::array<uint8_t, 4>& bytes);
uint8_t spi_data(const spiop& op, const std::array<uint8_t, 4>& bytes);

enum class memop : uint8_t {
  read, write, read_lo, read_hi, write_lo, write_hi, loadpage_lo, loadpage_hi, writepage, load_ext_addr,
};
inline constexpr size_t memop_count = 10;

struct partmem {
  std::string name;
  int32_t size = 0;
  int32_t page_size = 0;
  int32_t num_pages = 0;
  bool paged = false;
  int32_t min_write_delay = 0;  // us
  int32_t max_write_delay = 0;  // us
  std::array<uint8_t, 2> readback{};
  int32_t mode = 0;  // the STK500v2 mode byte: polling the part allows for this memory
  std::array<spiop, memop_count> op{};
  const spiop& get(memop o) const { return op[static_cast<size_t>(o)]; }
};

struct partdef {
  std::string id, desc;
  std::vector<std::string> lineage;  // its own id, then its parent's, and so on
  int line = 0;                      // where it begins in the file
  bool has_signature = false;
  std::array<uint8_t, 3> signature{};
  std::string prog_modes;  // as written, "" when not given
  bool serial_no = false;  // `serial = no`
  bool avr32 = false;
  bool at90s1200 = false;           // is_at90s1200: Programming Enable only at a frame from reset
  bool retry_reset = false;         // retry_pulse = reset
  bool retry_sck = false;           // retry_pulse = sck
  bool reset_dedicated = true;      // reset = dedicated | io
  int32_t chip_erase_delay = 0;     // us
  spiop pgm_enable, chip_erase;
  std::vector<partmem> mems;

  const partmem* mem(std::string_view name) const;
  // Programming Enable is given: the part has serial programming instructions.
  bool has_serial() const { return pgm_enable.given; }
  // Why the part cannot be programmed here through the serial lines; "" if it can.
  std::string unusable() const;
  // The chip answers the Poll RDY/BSY instruction (a memory's mode allows RDY/BSY polling).
  bool rdy_bsy() const;
};

struct partdb {
  std::string file;
  std::vector<partdef> parts;
  // The part whose id or desc is `name`, any case; nullptr if none.
  const partdef* find(std::string_view name) const;
};

// Parses an avrdude.conf text. False, with "FILE:LINE: what" in err, where it cannot
// be read.
bool parse_partdb(std::string_view text, const std::string& file, partdb& db, std::string& err);
// The whole text of the file. False, with "FILE: what" in err, when it cannot be read.
bool read_partdb_text(const std::string& file, std::string& text, std::string& err);
// Reads and parses the file. False, with err, when it cannot be read or parsed.
bool load_partdb(const std::string& file, partdb& db, std::string& err);

// The part of a chip name beyond the built-in table, for this run (nullptr: none).
extern std::shared_ptr<const partdef> dbpart;
// The PARTS= line of the configuration, "" when there is none.
extern std::string partsfile;

// Chip selection beyond the built-in table: the part named `name` (lower-cased) in the
// part database of PELK_PARTS or the PARTS= line fills the chip fields of b and dbpart.
// False, with the reason on standard error, when there is none or it is refused; a name
// that /etc/avrdude.conf knows while no database is named gets a hint there.
bool select_part(const std::string& name);
