// SPDX-License-Identifier: GPL-2.0-or-later
#include "bufio/imgfile.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "bufio/imgbuf.h"
#include "driver/runrec.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/lang.h"
#include "platform/note.h"

bool rawtext_ok = false;

namespace {

bool loaded_known = false;  // the load found the file
bool image_missing = false;  // it did not
bool raw_text = false;       // a raw file of plain text
imgform loaded_form;
// With the second bank: the bytes a save writes of the program memory and of the
// EEPROM region, from address 0; -1 for a region the file does not get.
std::array<int32_t, 2> region_extent{-1, -1};

// One line naming what the file holds beside the areas the run works on.
void note_other_areas(const imgcontent& img, imgarea used, bool eeprom_too) {
  static constexpr const char* what[imgarea_count] = {"данные памяти программ", "данные EEPROM", "данные FUSE",
                                                      "данные битов защиты", nullptr};
  std::string list;
  for (size_t k = 0; k < imgarea_count; ++k) {
    if (k == static_cast<size_t>(used) || what[k] == nullptr || img.count[k] == 0) continue;
    if (eeprom_too && k == static_cast<size_t>(imgarea::eeprom)) continue;
    if (!list.empty()) list += ", ";
    const std::string area = tr(what[k]);
    list += img.count[k] == 1 ? trf("%s (1 байт)", area.c_str()) : trf("%s (%ld байт)", area.c_str(), img.count[k]);
  }
  if (list.empty()) return;
  note(trf("%s содержит также %s; этот запуск их не программирует", b.fnm.c_str(), list.c_str()));
}

// The memory a left-out note counts the bytes of: a region of a text format, or the
// whole of a raw file.
enum class leftout { program, eeprom, raw };

// One line when the image gives bytes at or beyond `covered`, the first bytes the write
// and verify commands take, of a memory of `chip` bytes: they are never programmed.
// `beyond` counts them among the `total` bytes given of `what` (none for a raw file),
// `extent` is one past the last address given.
void note_left_out(leftout what, long beyond, long total, long extent, int32_t covered, int32_t chip) {
  if (beyond <= 0) return;
  const std::string size = extent > chip ? trf(" (в микросхеме %d)", chip) : std::string();
  const char* name = b.fnm.c_str();
  switch (what) {
    case leftout::program:
      note(trf("%s: %ld из %ld байт памяти программ лежат за первыми %d, которые берут команды записи и сравнения, "
               "и не учитываются%s",
               name, beyond, total, covered, size.c_str()));
      break;
    case leftout::eeprom:
      note(trf("%s: %ld из %ld байт EEPROM лежат за первыми %d, которые берут команды записи и сравнения, "
               "и не учитываются%s",
               name, beyond, total, covered, size.c_str()));
      break;
    case leftout::raw:
      note(trf("%s: %ld из %ld байт файла лежат за первыми %d, которые берут команды записи и сравнения, "
               "и не учитываются%s",
               name, beyond, total, covered, size.c_str()));
      break;
  }
}

// The bytes a write of n program-memory bytes covers: the AVR chips take whole words.
int32_t program_cover(int32_t n) {
  const family f = family_of(b.device);
  return f == family::at90s || f == family::mega ? n + (n & 1) : n;
}

// The count of given bytes at index `from` or beyond, and one past the last one.
void given_beyond(const std::vector<bool>& given, size_t from, long& beyond, long& extent) {
  beyond = 0;
  extent = 0;
  for (size_t i = 0; i < given.size(); ++i) {
    if (!given[i]) continue;
    extent = static_cast<long>(i) + 1;
    if (i >= from) ++beyond;
  }
}

// Plain text: printable ASCII, tabs and line ends, and well-formed UTF-8, with at
// least one line end; a firmware image has other bytes within its first few.
bool plain_text(const uint8_t* p, size_t n) {
  bool line_end = false;
  for (size_t i = 0; i < n; ++i) {
    const uint8_t c = p[i];
    if (c == '\n') {
      line_end = true;
    } else if (c == '\t' || c == '\r' || c == '\f' || (c >= 0x20 && c < 0x7F)) {
      // text
    } else if (c >= 0xC2 && c <= 0xF4) {
      const size_t more = c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
      if (i + more >= n) return false;
      for (size_t k = 1; k <= more; ++k)
        if ((p[i + k] & 0xC0) != 0x80) return false;
      i += more;
    } else {
      return false;
    }
  }
  return line_end;
}

}  // namespace

bool img_load(int fd, long long size, long& loaded) {
  char head[4096] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) fatal_file_error(b.fnm, errno);
  const std::string_view head_text(head, static_cast<size_t>(got));
  imgfmt fmt = img_detect(head_text);
  // A text format after a byte order mark or blank lines is still that format.
  imglead lead;
  if (fmt == imgfmt::raw) {
    lead = img_lead(head_text);
    const imgfmt after = lead.at == 0 ? imgfmt::raw : img_detect(head_text.substr(lead.at));
    if (after == imgfmt::ihex || after == imgfmt::srec) fmt = after;
  }
  loaded_known = true;
  loaded_form = imgform{};
  if (fmt == imgfmt::raw) return false;
  if (lead.at != 0) {
    const char* name = b.fnm.c_str();
    const std::string form_name = fmt == imgfmt::ihex ? std::string("Intel HEX") : tr("S-записи");
    const char* form = form_name.c_str();
    const int n = lead.blank_lines;
    if (n == 0)
      note(trf("%s: %s после метки порядка байтов UTF-8; файл прочитан в этом формате", name, form));
    else if (lead.bom && n == 1)
      note(trf("%s: %s после метки порядка байтов UTF-8 и 1 пустой строки; файл прочитан в этом формате", name, form));
    else if (lead.bom)
      note(trf("%s: %s после метки порядка байтов UTF-8 и %d пустых строк; файл прочитан в этом формате", name, form, n));
    else if (n == 1)
      note(trf("%s: %s после 1 пустой строки; файл прочитан в этом формате", name, form));
    else
      note(trf("%s: %s после %d пустых строк; файл прочитан в этом формате", name, form, n));
  }

  // Far more than any firmware with its debug information; the whole file is read.
  constexpr long long most = 256LL << 20;
  if (size > most) {
    note(trf("%s: %lld байт, больше 256 МиБ, допустимых для файла образа этого формата", b.fnm.c_str(), size));
    halt(1);
  }
  std::string file(static_cast<size_t>(size), '\0');
  const long n = read_full(fd, file.data(), file.size());
  if (n < 0) fatal_file_error(b.fnm, errno);
  file.resize(static_cast<size_t>(n));
  imgcontent img;
  img_parse(fmt, std::string_view(file).substr(lead.bom ? 3 : 0), img);
  if (!img.error.empty()) {
    note(b.fnm + ": " + img.error);
    halt(1);
  }
  // A sequence that works on data memory alone takes the file's EEPROM region, when
  // it has one; every other takes the program memory part. A sequence that works on
  // both memories keeps the EEPROM region in a bank of its own, when the file holds
  // one or a read of the data memory is to be saved in it.
  const opersummary m = scan_oper();
  const auto eeprom = static_cast<size_t>(imgarea::eeprom);
  const auto program = static_cast<size_t>(imgarea::program);
  const imgarea used = m.data && !m.program && img.count[eeprom] > 0 ? imgarea::eeprom : imgarea::program;
  const auto k = static_cast<size_t>(used);
  const bool regions = m.data && m.program && (img.count[eeprom] > 0 || m.reads_data);
  if (!img.bytes[k].empty()) {
    // The buffer takes what it holds; what lies beyond is told below.
    const int32_t fill = std::min(static_cast<int32_t>(imgarea_size[k]), buffer_bytes());
    for (int32_t a = 0; a < fill; a += bank_size)
      std::memcpy(image_bank(a / bank_size).get(), img.bytes[k].data() + a, bank_size);
  }
  loaded = img.count[k];
  loaded_form = imgform{fmt, imgarea_base[k], img.elf_machine, img.elf_flags, img.elf_big};
  long beyond = 0, extent = 0;
  if (regions) {
    alloc_region_bank();
    if (!img.bytes[eeprom].empty()) std::memcpy(region_bank0(true), img.bytes[eeprom].data(), bank_size);
    loaded += img.count[eeprom];
    loaded_form.base = 0;
    for (size_t r : {program, eeprom}) {
      if (img.count[r] == 0) continue;
      given_beyond(img.given[r], 0, beyond, extent);
      region_extent[r == eeprom] = static_cast<int32_t>(std::min<long>(extent, r == eeprom ? bank_size : buffer_bytes()));
    }
    if (m.program_wc >= 0) {
      given_beyond(img.given[program], static_cast<size_t>(program_cover(m.program_wc)), beyond, extent);
      note_left_out(leftout::program, beyond, img.count[program], extent, program_cover(m.program_wc), b.chmaxlenf);
    }
    if (m.data_wc > 0 && img.count[eeprom] == 0)
      note(trf("%s не содержит данных EEPROM: команды памяти данных берут 0xFF для каждого байта", b.fnm.c_str()));
    if (m.data_wc >= 0) {
      given_beyond(img.given[eeprom], static_cast<size_t>(m.data_wc), beyond, extent);
      note_left_out(leftout::eeprom, beyond, img.count[eeprom], extent, m.data_wc, b.chmaxlend);
    }
  } else if (takes_image(m)) {
    const int32_t covered = std::max(program_cover(m.program_wc), m.data_wc);
    const int32_t chip = used == imgarea::eeprom || !m.program ? b.chmaxlend : b.chmaxlenf;
    given_beyond(img.given[k], static_cast<size_t>(covered), beyond, extent);
    note_left_out(used == imgarea::eeprom ? leftout::eeprom : leftout::program, beyond, img.count[k], extent, covered, chip);
  }
  note_other_areas(img, used, regions);
  return true;
}

void img_raw_loaded(long long size, long loaded) {
  const opersummary m = scan_oper();
  if (!takes_image(m) || size <= 0) return;
  // The whole buffer is one image for both memories.
  if (plain_text(b.c0.get(), static_cast<size_t>(std::min<long>(loaded, bank_size)))) {
    raw_text = true;
    // A write without consent stops after the checking pass, with its own line.
    if (!m.writes_bytes || rawtext_ok)
      note(trf("%s - простой текст (исходный текст или карта памяти?), а не двоичный образ; его байты берутся как есть",
               b.fnm.c_str()));
  }
  const int32_t covered = std::max(program_cover(m.program_wc), m.data_wc);
  const int32_t chip = m.program ? b.chmaxlenf : b.chmaxlend;
  if (size > covered)
    note_left_out(leftout::raw, static_cast<long>(size - covered), static_cast<long>(size), static_cast<long>(size), covered, chip);
}

void img_missing() {
  loaded_known = false;
  image_missing = true;
  // A read of both memories into a new file of a text format saves both regions.
  const opersummary m = scan_oper();
  if (m.program && m.reads_data && img_format_by_name(b.fnm) != imgfmt::raw) alloc_region_bank();
}

void img_before_chip() {
  const opersummary m = scan_oper();
  if (image_missing && takes_image(m)) {
    note(trf("%s не существует, и командам записи и сравнения нечего взять (нет ли ошибки в имени?); "
             "работа остановлена до обращения к микросхеме",
             b.fnm.c_str()));
    halt(1);
  }
  if (raw_text && m.writes_bytes && !rawtext_ok) {
    note(trf("%s - простой текст (исходный текст или карта памяти?), а не двоичный образ; запись берёт его только "
             "при RAWTEXT=1 в PELK.INI, поэтому работа остановлена до обращения к микросхеме",
             b.fnm.c_str()));
    halt(1);
  }
}

imgform img_save_form() {
  if (loaded_known) return loaded_form;
  imgform f;
  f.fmt = img_format_by_name(b.fnm);
  return f;
}

std::string img_save_text(const imgform& form, int32_t n, long& saved) {
  if (region_bank()) {
    // The region just read gets the read's count; the other keeps what it had.
    region_extent[region_bank0(true) == b.c0.get()] = n;
    std::vector<uint8_t> program(static_cast<size_t>(std::max(region_extent[0], 0)));
    for (int32_t a = 0; a < region_extent[0]; a += bank_size) {
      const int32_t len = std::min(region_extent[0] - a, bank_size);
      const uint8_t* from = a == 0 ? region_bank0(false) : image_bank(a / bank_size).get();
      std::memcpy(program.data() + a, from, static_cast<size_t>(len));
    }
    std::vector<imgseg> segs;
    if (region_extent[0] > 0) segs.push_back({0, program.data(), program.size()});
    if (region_extent[1] > 0)
      segs.push_back({imgarea_base[static_cast<size_t>(imgarea::eeprom)], region_bank0(true),
                      static_cast<size_t>(region_extent[1])});
    saved = 0;
    for (const imgseg& s : segs) saved += static_cast<long>(s.n);
    return img_write(form, segs);
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int32_t a = 0; a < n; a += bank_size) {
    const int32_t len = n - a < bank_size ? n - a : bank_size;
    std::memcpy(bytes.data() + a, image_bank(a / bank_size).get(), static_cast<size_t>(len));
  }
  saved = n;
  return img_write(form, bytes.data(), bytes.size());
}

void img_reset() {
  loaded_known = false;
  image_missing = false;
  raw_text = false;
  loaded_form = imgform{};
  region_extent = {-1, -1};
}
