// SPDX-License-Identifier: GPL-2.0-or-later
#include "bufio/imgbuf.h"

#include <cstring>
#include <utility>

#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"

namespace {

bank side;             // the region that is not in bank 0's place
bool data_in = false;  // the EEPROM region is in bank 0's place

uint8_t* locate(int32_t a, const char* who) {
  if (a < 0 || a >= buffer_bytes()) {
    con_write("Недопустимый адрес в функции ");
    con_write(who);
    con_write(". Адрес=");
    con_num(a);
    con_ln();
    halt(255);
  }
  return image_bank(a / bank_size).get() + a % bank_size;
}

}  // namespace

uint8_t getbbuf(int32_t a) { return *locate(a, "getbbuf"); }

void putbbuf(int32_t a, uint8_t data) {
  *locate(a, "putbbuf") = data;
}

void alloc_banks() {
  // The four banks, or as many as a larger program memory of the run's chip fills.
  const int32_t need = (b.chmaxlenf + bank_size - 1) / bank_size;
  b.banks = need > bank_count ? (need < bank_max ? need : bank_max) : bank_count;
  for (int k = 0; k < b.banks; ++k) {
    image_bank(k) = std::make_unique<uint8_t[]>(bank_size);
    std::memset(image_bank(k).get(), 0xFF, bank_size);
  }
}

void release_banks() {
  for (int k = 0; k < bank_max; ++k) image_bank(k).reset();
  b.banks = 0;
  side.reset();
  data_in = false;
}

void alloc_region_bank() {
  side = std::make_unique<uint8_t[]>(bank_size);
  std::memset(side.get(), 0xFF, bank_size);
  data_in = false;
}

bool region_bank() { return side != nullptr; }

void select_region(bool data) {
  if (!side || data == data_in) return;
  std::swap(b.c0, side);
  data_in = data;
}

uint8_t* region_bank0(bool data) { return data == data_in ? b.c0.get() : side.get(); }
