// SPDX-License-Identifier: GPL-2.0-or-later
// The part database reader on any text: it parses or gives one "FILE:LINE: what" error,
// and every part it gives builds and reads back its instructions within bounds.
#include <cstdint>
#include <string>
#include <string_view>

#include "driver/runrec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  partdb db;
  std::string err;
  if (!parse_partdb(text, "f.conf", db, err)) {
    if (err.rfind("f.conf:", 0) != 0) __builtin_trap();
    return 0;
  }
  if (!err.empty()) __builtin_trap();
  for (const partdef& p : db.parts) {
    if (p.id.empty() || p.lineage.empty() || p.lineage.front() != p.id) __builtin_trap();
    if (db.find(p.id) == nullptr) __builtin_trap();
    (void)p.unusable();
    for (const partmem& m : p.mems) {
      for (const spiop& op : m.op) {
        if (!op.given) continue;
        const auto bytes = spi_bytes(op, 0x1234567, 0xA5);
        if (!spi_matches(op, bytes)) __builtin_trap();
        (void)spi_result(op, bytes);
        (void)spi_address(op, bytes);
        (void)spi_data(op, bytes);
      }
    }
  }
  return 0;
}
