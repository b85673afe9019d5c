// SPDX-License-Identifier: GPL-2.0-or-later
// The chip operations of a part of the part database (dbpart): serial mode only, every
// instruction as the part's entry gives its bits.
#include "chipops/dbavr.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "adapter/cycle.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "bufio/imgbuf.h"
#include "chipops/chipops.h"
#include "driver/runrec.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"
#include "platform/progress.h"
#include "spi/spi.h"

namespace {

const partdef& part() { return *dbpart; }

// A memory's write time: its min_write_delay, else its max_write_delay, else 10 ms.
unsigned write_delay_ms(const partmem& m) {
  const int32_t us = m.min_write_delay > 0 ? m.min_write_delay : m.max_write_delay > 0 ? m.max_write_delay : 10000;
  return static_cast<unsigned>((us + 999) / 1000);
}

// The longest a poll goes on before the write counts as failed: 254 ms, or four times
// the memory's longest delay where that is more.
uint64_t poll_limit_us(const partmem& m) {
  return std::max<uint64_t>(254000, 4 * static_cast<uint64_t>(std::max(m.min_write_delay, m.max_write_delay)));
}

// The instruction that starts a write or erase of at most `ms`: the cycle is named before
// it (an end of the run in its middle lets a cycle that may have started finish) and
// again after it, when the chip's time has begun.
uint8_t cycle_io(const spiop& op, uint32_t addr, uint8_t data, unsigned ms) {
  cycle_begin(ms);
  const uint8_t r = part_io(op, addr, data);
  cycle_begin(ms);
  return r;
}

// A write of memory `m`: its longest delay.
unsigned longest_ms(const partmem& m) {
  return static_cast<unsigned>((std::max({m.min_write_delay, m.max_write_delay, 1000}) + 999) / 1000);
}

[[noreturn]] void write_failed() {
  con_write("Нет сигнала готовности. ");
  con_writeln("Программирование не удалось");
  halt(2);
}

// Poll RDY/BSY, 1111 0000 0000 0000 xxxx xxxx xxxx xxxo: bit 0 is 1 while the chip is busy.
bool chip_busy() {
  spi_io(0xF0);
  spi_io(0x00);
  spi_io(0x00);
  return spi_io(0x00) & 0x01;
}

// Repeats `done` until it holds: 1 ms apart, or in fast mode at once; past the limit the
// write has failed.
template <typename F>
void poll_until(uint64_t limit_us, F done) {
  const uint64_t start = plat->port_clock_us();
  for (;;) {
    if (!b.fast) delay_ms(1);
    if (done()) return;
    if (plat->port_clock_us() - start >= limit_us) write_failed();
  }
}

// The end of a write in memory `m`: RDY/BSY polling where the part answers it, else a
// read of the byte written until it shows `v` where the memory's mode allows value
// polling and `v` is not a value the chip shows while it writes, else the fixed
// min_write_delay. `read` reads the byte back.
template <typename R>
void write_done(const partmem& m, bool page, uint8_t v, R read) {
  const uint64_t limit = poll_limit_us(m);
  if (part().rdy_bsy()) {
    poll_until(limit, [] { return !chip_busy(); });
    return;
  }
  const bool value_polling = (m.mode & (page ? 0x20 : 0x04)) != 0;
  if (value_polling && v != m.readback[0] && v != m.readback[1]) {
    poll_until(limit, [&] { return read() == v; });
    return;
  }
  delay_ms(write_delay_ms(m));
}

const partmem& flash() { return *part().mem("flash"); }

// Words above 64 K words: the extended address byte, sent when it changes.
struct ext_address {
  int32_t sent = -1;
  void select(const partmem& m, uint32_t w) {
    const spiop& op = m.get(memop::load_ext_addr);
    if (!op.given || static_cast<int32_t>(w >> 16) == sent) return;
    sent = static_cast<int32_t>(w >> 16);
    part_io(op, w >> 16, 0);
  }
};

uint8_t read_flash_byte(const partmem& f, uint32_t k) {
  return part_io(f.get((k & 1) ? memop::read_hi : memop::read_lo), k >> 1, 0);
}

// The bytes the write loops cover: whole words, at least word 0.
int32_t flash_bytes() { return std::max(whole_words(b.counter), 2); }

void write_flash_paged(const partmem& f) {
  const int32_t total = flash_bytes();
  const int32_t page = f.page_size;
  ext_address ext;
  for (int32_t from = 0; from < total; from += page) {
    const int32_t to = std::min(from + page, total);
    if (already_erased(erased_program, from, to)) {
      for (int32_t k = from; k < to; ++k) progress_step();
      continue;
    }
    const uint32_t first = static_cast<uint32_t>(from) >> 1;
    ext.select(f, first);
    int32_t probe = -1;  // a byte of the page that value polling can watch
    for (int32_t k = from; k < to; k += 2) {
      const uint32_t w = static_cast<uint32_t>(k) >> 1;
      const uint8_t lo = getbbuf(k), hi = getbbuf(k + 1);
      part_io(f.get(memop::loadpage_lo), w, lo);
      part_io(f.get(memop::loadpage_hi), w, hi);
      if (probe < 0 && lo != f.readback[0] && lo != f.readback[1]) probe = k;
      if (probe < 0 && hi != f.readback[0] && hi != f.readback[1]) probe = k + 1;
    }
    cycle_io(f.get(memop::writepage), first, 0, longest_ms(f));
    // The page's bytes count once its write has begun: an end of the run lets it finish.
    for (int32_t k = from; k < to; ++k) progress_step();
    const uint8_t v = probe < 0 ? f.readback[0] : getbbuf(probe);
    write_done(f, true, v, [&] { return read_flash_byte(f, static_cast<uint32_t>(probe)); });
  }
}

void write_flash_bytes(const partmem& f) {
  const int32_t total = flash_bytes();
  ext_address ext;
  for (int32_t k = 0; k < total; ++k) {
    const uint32_t w = static_cast<uint32_t>(k) >> 1;
    const uint8_t v = getbbuf(k);
    if (!already_erased(erased_program, k, k + 1)) {
      ext.select(f, w);
      cycle_io(f.get((k & 1) ? memop::write_hi : memop::write_lo), w, v, longest_ms(f));
      write_done(f, false, v, [&] { return read_flash_byte(f, static_cast<uint32_t>(k)); });
    }
    progress_step();
  }
}

// The fuse byte the f command works on: b.fusemem, else the part's first fuse byte.
const partmem* fuse_memory(char sel) {
  switch (sel) {
    case 'l': return part().mem("lfuse");
    case 'h': return part().mem("hfuse");
    case 'e': return part().mem("efuse");
    default: return part().mem("lfuse") != nullptr ? part().mem("lfuse") : part().mem("fuse");
  }
}

// The fuse bits that serial programming depends on, by fuse byte, as the parts'
// datasheets lay them out (bit masks; 0 = programmed on the chip).
struct fuserule {
  char mem;              // 'l', 'h'
  uint8_t spien;         // must stay programmed
  uint8_t rstdisbl;      // must stay unprogrammed
  uint8_t dwen;          // must stay unprogrammed
};

struct fusegroup {
  std::array<std::string_view, 24> ids;
  std::array<fuserule, 2> rules;
};

// ATmega48/88/168/328 and the ATtiny25/45/85, 24/44/84, 261/461/861: high fuse
// RSTDISBL 7, DWEN 6, SPIEN 5. ATmega8: RSTDISBL 7, SPIEN 5 (bit 6 WDTON). The ATmega
// parts with JTAG, and the ATmega8515/8535: SPIEN 5 (bits 7 and 6 OCDEN/JTAGEN or
// S8515C/WDTON). ATtiny13: low fuse SPIEN 7, high fuse DWEN 3, RSTDISBL 0.
// ATtiny2313/4313: high fuse DWEN 7, SPIEN 5, RSTDISBL 0.
const std::array<fusegroup, 5> fusegroups{{
    {{"m48", "m48p", "m48pa", "m48pb", "m88", "m88p", "m88pa", "m88pb", "m168", "m168p", "m168pa", "m168pb", "m328",
      "m328p", "m328pb", "t25", "t45", "t85", "t24", "t44", "t84", "t261", "t461", "t861"},
     {{{'h', 0x20, 0x80, 0x40}, {0, 0, 0, 0}}}},
    {{"m8", "m8a"}, {{{'h', 0x20, 0x80, 0x00}, {0, 0, 0, 0}}}},
    {{"m16", "m16a", "m32", "m32a", "m64", "m64a", "m128", "m128a", "m162", "m164p", "m164pa", "m324p", "m324pa",
      "m644", "m644p", "m644pa", "m1284", "m1284p", "m640", "m1280", "m1281", "m2560", "m2561", "m8515"},
     {{{'h', 0x20, 0x00, 0x00}, {0, 0, 0, 0}}}},
    {{"t13", "t13a"}, {{{'l', 0x80, 0x00, 0x00}, {'h', 0x00, 0x01, 0x08}}}},
    {{"t2313", "t2313a", "t4313"}, {{{'h', 0x20, 0x01, 0x80}, {0, 0, 0, 0}}}},
}};

const fusegroup* fuse_layout() {
  for (const std::string& id : part().lineage)
    for (const fusegroup& g : fusegroups)
      for (std::string_view x : g.ids)
        if (!x.empty() && x == id) return &g;
  return nullptr;
}

// The data bits an instruction carries in (`kind` spibit::in) or out (spibit::out).
uint8_t data_bits(const spiop& op, spibit kind) {
  uint8_t mask = 0;
  for (const spicell& c : op.bit)
    if (c.kind == kind && c.n < 8) mask = static_cast<uint8_t>(mask | 1u << c.n);
  return mask;
}

// Where a lock byte holds LB1 and LB2 among the data bits of its instructions. A write
// takes them in its two lowest data bits: bits 0 and 1 on the ATmega parts, bits 1 and 2
// where the instruction reads "1111 1 LB2 LB1 1" (the AT90S parts, the ATmega103). A read
// shows them in its two lowest data bits too where it shows bit 1; one that does not (the
// AT90S8535 and AT90S2343 entries) shows them in bits 7 and 6, "LB1 LB2 x x x x x x", as
// the AT90S parallel read has them.
struct lockpos {
  uint8_t lb1 = 0x01, lb2 = 0x02;
};

lockpos lock_positions(const spiop& op, bool read) {
  const uint8_t mask = data_bits(op, read ? spibit::out : spibit::in);
  if (read && !(mask & 0x02)) return {0x80, 0x40};
  lockpos p;
  int found = 0;
  for (int bit = 0; bit < 8 && found < 2; ++bit) {
    if (!(mask & (1u << bit))) continue;
    (found++ == 0 ? p.lb1 : p.lb2) = static_cast<uint8_t>(1u << bit);
  }
  return found == 2 ? p : lockpos{};
}

// The level of the lock byte `r` as the part's read instruction shows it: a 0 is
// programmed; LB2 alone counts as level 3.
uint8_t lock_level_of(const partmem& lock, uint8_t r) {
  const lockpos p = lock_positions(lock.get(memop::read), true);
  const int x = ((r & p.lb1) ? 0 : 1) + ((r & p.lb2) ? 0 : 2);
  return static_cast<uint8_t>(x < 3 ? x + 1 : 3);
}

// After a write of `v` to memory `m` (a fuse byte, the lock byte): the bits its write
// instruction sets and its read instruction shows read back as written, or the write did
// not take. The others read as the chip has them and are shown so.
void readback(const partmem& m, uint8_t v) {
  const spiop& read = m.get(memop::read);
  const uint8_t mask = data_bits(m.get(memop::write), spibit::in) & data_bits(read, spibit::out);
  const uint8_t found = part_io(read, 0, 0);
  if ((found & mask) == (v & mask)) return;
  const int want = (v & mask) | (found & ~mask);
  write_not_taken(trf("%s не записался: ожидалось 0x%02X, считано 0x%02X", m.name.c_str(), want, int{found}));
}

// From lock mode 2 on, the fuse bits are locked in serial and parallel programming
// (ATmega328/P datasheet Atmel-42735B 11/2016, Table 31-2 "Lock Bit Protection Modes",
// p. 347; the same rows in ATmega8515 2512G Table 82, ATmega8A 8159E Table 25-2,
// ATmega48PA/88PA/168PA 9223F Table 28-2): the chip would ignore the write, so it is
// not sent. The run ends with exit code 2 before the fuse command, as at a level that
// forbids a memory write.
void refuse_locked_fuses(const partmem& fuse) {
  const partmem* lock = part().mem("lock");
  // Only where the lock byte reads LB1 and LB2 in bits 0 and 1, as lock levels take them.
  if (lock == nullptr || (data_bits(lock->get(memop::read), spibit::out) & 0x03) != 0x03) return;
  const uint8_t level = lock_level_of(*lock, part_io(lock->get(memop::read), 0, 0));
  if (level < 2) return;
  note(trf("уровень защиты %d: биты FUSE заблокированы до стирания, %s не записывается", int{level},
           fuse.name.c_str()));
  b.cmd_before = true;
  halt(2);
}

char fuse_letter(const partmem* m) {
  if (m == nullptr) return 0;
  return m->name == "lfuse" || m->name == "fuse" ? 'l' : m->name == "hfuse" ? 'h' : 'e';
}

// Chip Erase wait delays that the datasheets give above what the entries of avrdude.conf
// (Debian avrdude 7.1) say: tWD_ERASE 9.0 ms on the ATtiny25/45/85 (2586Q Table 20-11;
// entry 4.5 ms; older editions 4.0 ms), 10.5 ms on the ATmega328/P (42735B Table 31-16;
// entry and 7810D 9.0 ms).
struct erase_figure {
  std::array<std::string_view, 3> ids;
  int32_t us;
};
constexpr std::array<erase_figure, 2> erase_figures{{
    {{"t25", "t45", "t85"}, 9000},
    {{"m328", "m328p"}, 10500},
}};

// The Chip Erase wait: the longer of the part's chip_erase_delay and its datasheet's
// (by the part's own id: parts that inherit an entry are other chips).
int32_t erase_delay_us() {
  int32_t us = part().chip_erase_delay;
  for (const erase_figure& f : erase_figures)
    for (std::string_view x : f.ids)
      if (!x.empty() && x == part().id) us = std::max(us, f.us);
  return us;
}

}  // namespace

void dbavr_erase() {
  part_serinit(false);  // a locked chip is accepted here
  con_writeln("serial erase FLASH and EEPROM");
  const int32_t erase_us = erase_delay_us();
  cycle_io(part().chip_erase, 0, 0, static_cast<unsigned>((erase_us + 999) / 1000));
  if (b.fast && part().rdy_bsy()) {
    const uint64_t start = plat->port_clock_us();
    while (chip_busy())
      if (plat->port_clock_us() - start >= 4 * static_cast<uint64_t>(erase_us) + 254000) write_failed();
  } else {
    delay_ms(static_cast<unsigned>((erase_us + 999) / 1000));
  }
  // The erase must have cleared the lock bits: the signature now shows the chip.
  const int32_t r = part_serinit(true);
  sigcheck_after_erase({static_cast<uint8_t>(r >> 16), static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(r)});
}

void dbavr_read_flash(bool test, bool compare, int32_t& er) {
  part_serinit(false);
  con_write("serial read ");
  con_num(b.counter);
  con_ln();
  const partmem& f = flash();
  const int32_t end = whole_words(b.counter) - 1;
  ext_address ext;
  int32_t c = 0;
  do {
    const uint32_t w = static_cast<uint32_t>(c) >> 1;
    ext.select(f, w);
    tscopu(test, compare, c, part_io(f.get(memop::read_lo), w, 0), er);
    ++c;
    tscopu(test, compare, c, part_io(f.get(memop::read_hi), w, 0), er);
    ++c;
  } while (c < end);
}

void dbavr_read_eeprom(bool test, bool compare, int32_t& er) {
  con_writeln("serial read EEPROM ");
  part_serinit(false);
  const spiop& read = part().mem("eeprom")->get(memop::read);
  int32_t c = 0;
  do {
    tscopu(test, compare, c, part_io(read, static_cast<uint32_t>(c), 0), er);
    ++c;
  } while (c < b.counter);
}

void dbavr_write_flash() {
  part_serinit(true);
  con_write("serial write program memory ");
  con_num(b.counter);
  con_ln();
  const partmem& f = flash();
  if (f.paged && f.page_size >= 2 && f.get(memop::writepage).given)
    write_flash_paged(f);
  else
    write_flash_bytes(f);
}

void dbavr_write_eeprom() {
  part_serinit(true);
  con_writeln("serial write EEPROM ");
  const partmem& e = *part().mem("eeprom");
  const spiop& write = e.get(memop::write);
  const spiop& read = e.get(memop::read);
  if (!write.given) internal_error("Внутренняя ошибка в процедуре ch_wrd");
  int32_t k = 0;
  do {
    const uint8_t v = getbbuf(k);
    if (!already_erased(erased_data, k, k + 1)) {
      cycle_io(write, static_cast<uint32_t>(k), v, longest_ms(e));
      write_done(e, false, v, [&] { return part_io(read, static_cast<uint32_t>(k), 0); });
    }
    ++k;
    progress_step();
  } while (k < b.counter);
}

void dbavr_fuse(bool fwrite, uint8_t& fuseb) {
  const partmem* m = fuse_memory(b.fusemem);
  if (m == nullptr) internal_error("Внутренняя ошибка в программе. Процедура ch_f");
  const spiop& read = m->get(memop::read);
  if (fwrite) {
    part_serinit(true);
    refuse_locked_fuses(*m);
    cycle_io(m->get(memop::write), 0, fuseb, longest_ms(*m));
    write_done(*m, false, fuseb, [&] { return part_io(read, 0, 0); });
    readback(*m, fuseb);
    return;
  }
  part_serinit(false);
  fuseb = part_io(read, 0, 0);
}

void dbavr_lock(bool lwrite, uint8_t& lockb) {
  const partmem& m = *part().mem("lock");
  const spiop& read = m.get(memop::read);
  if (!lwrite) {
    part_serinit(false);
    lockb = lock_level_of(m, part_io(read, 0, 0));
    return;
  }
  if (lockb == 0) return;  // level 0: nothing to program
  con_writeln("serial write LOCK");
  part_serinit(true);
  // Only LB1 and LB2 change. Where the read shows the byte as the write takes it, the
  // other lock bits (boot lock bits) are kept; elsewhere the write takes no others.
  const lockpos w = lock_positions(m.get(memop::write), false);
  const bool same_layout = read.given && data_bits(read, spibit::out) == data_bits(m.get(memop::write), spibit::in);
  const uint8_t current = same_layout ? part_io(read, 0, 0) : 0xFF;
  uint8_t v = static_cast<uint8_t>(current | w.lb1 | w.lb2);
  if (lockb >= 2) v = static_cast<uint8_t>(v & ~w.lb1);
  if (lockb >= 3) v = static_cast<uint8_t>(v & ~w.lb2);
  cycle_io(m.get(memop::write), 0, v, longest_ms(m));
  write_done(m, false, v, [&] { return part_io(read, 0, 0); });
  if (!read.given) return;
  // A lock bit programmed before may stay programmed: the level read is at least the one
  // written.
  const uint8_t found = lock_level_of(m, part_io(read, 0, 0));
  if (found < std::min<uint8_t>(lockb, 3))
    write_not_taken(trf("биты защиты не записались: ожидался уровень защиты %d, считан %d", int{lockb}, int{found}));
}

bool dbavr_fuse_known(char sel) {
  const partmem* m = fuse_memory(sel);
  return m != nullptr && m->get(memop::read).given && m->get(memop::write).given;
}

std::string dbavr_fuse_refusal(char sel, uint8_t value) {
  if (unsafe_fuses) return "";
  const partmem* m = fuse_memory(sel);
  const std::string name = part().desc.empty() ? part().id : part().desc;
  const fusegroup* g = fuse_layout();
  if (g == nullptr)
    return trf("pelk не знает, где у %s биты SPIEN, RSTDISBL и DWEN, поэтому без строки UNSAFE_FUSES=1 в PELK.INI "
               "не записывает биты FUSE этой микросхемы",
               name.c_str());
  const char letter = fuse_letter(m);
  for (const fuserule& r : g->rules) {
    if (r.mem != letter) continue;
    const char* what = nullptr;
    if (r.spien && (value & r.spien)) what = "оставляет SPIEN незапрограммированным";
    else if (r.rstdisbl && !(value & r.rstdisbl)) what = "программирует RSTDISBL";
    else if (r.dwen && !(value & r.dwen)) what = "программирует DWEN";
    if (what != nullptr)
      return trf("%s = %d %s, что прекращает последовательное программирование %s; с UNSAFE_FUSES=1 в PELK.INI "
                 "значение все же записывается",
                 m->name.c_str(), static_cast<int>(value), tr(what).c_str(), name.c_str());
  }
  return "";
}

std::string dbavr_fuse_bits(char sel, uint8_t value) {
  const partmem* m = fuse_memory(sel);
  const fusegroup* g = fuse_layout();
  if (m == nullptr || g == nullptr) return "";
  const char letter = fuse_letter(m);
  std::string s;
  const auto bit = [&](uint8_t mask, const char* name) {
    if (mask == 0) return;
    if (!s.empty()) s += ", ";
    s += std::string(name) + ((value & mask) ? "=1" : "=0");
  };
  for (const fuserule& r : g->rules) {
    if (r.mem != letter) continue;
    bit(r.rstdisbl, "RSTDISBL");
    bit(r.dwen, "DWEN");
    bit(r.spien, "SPIEN");
  }
  return s;
}
