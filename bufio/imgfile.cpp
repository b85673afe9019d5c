#include "bufio/imgfile.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "driver/runrec.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/note.h"

namespace {

bool loaded_known = false;  // the load found the file
imgform loaded_form;

// What the command sequence's memory commands work on.
struct opermem {
  bool program = false;  // t, wp, cp, rp
  bool data = false;     // wd, cd, rd
  bool writes_or_verifies = false;
};

opermem scan_oper() {
  opermem m;
  const char* s = b.oper ? b.oper.get() : "";
  for (size_t i = 0; s[i] != '\0'; ++i) {
    const char c = s[i];
    if (c == 't') m.program = true;
    if ((c == 'w' || c == 'c' || c == 'r') && (s[i + 1] == 'p' || s[i + 1] == 'd')) {
      (s[i + 1] == 'p' ? m.program : m.data) = true;
      if (c != 'r') m.writes_or_verifies = true;
      ++i;
    }
  }
  return m;
}

std::string bytes_text(long n) { return std::to_string(n) + (n == 1 ? " byte" : " bytes"); }

// One line naming what the file holds beside the area the run works on.
void note_other_areas(const imgcontent& img, imgarea used) {
  static constexpr const char* what[imgarea_count] = {"program-memory data", "EEPROM data", "fuse data",
                                                      "lock-bit data", nullptr};
  std::string list;
  for (size_t k = 0; k < imgarea_count; ++k) {
    if (k == static_cast<size_t>(used) || what[k] == nullptr || img.count[k] == 0) continue;
    if (!list.empty()) list += ", ";
    list += std::string(what[k]) + " (" + bytes_text(img.count[k]) + ")";
  }
  if (list.empty()) return;
  note(b.fnm + " also holds " + list + ", which this run does not program");
}

}  // namespace

bool img_load(int fd, long long size, long& loaded) {
  char head[8] = {};
  const ssize_t got = ::pread(fd, head, sizeof head, 0);
  if (got < 0) fatal_file_error(b.fnm, errno);
  const imgfmt fmt = img_detect(std::string_view(head, static_cast<size_t>(got)));
  loaded_known = true;
  loaded_form = imgform{};
  if (fmt == imgfmt::raw) return false;

  // Far more than any firmware with its debug information; the whole file is read.
  constexpr long long most = 256LL << 20;
  if (size > most) {
    note(b.fnm + ": " + std::to_string(size) + " bytes, more than the 256 MiB an image file of this format may have");
    halt(1);
  }
  std::string file(static_cast<size_t>(size), '\0');
  const long n = read_full(fd, file.data(), file.size());
  if (n < 0) fatal_file_error(b.fnm, errno);
  file.resize(static_cast<size_t>(n));
  imgcontent img;
  img_parse(fmt, file, img);
  if (!img.error.empty()) {
    note(b.fnm + ": " + img.error);
    halt(1);
  }
  // A sequence that works on data memory alone takes the file's EEPROM region, when
  // it has one; every other takes the program memory part.
  const opermem m = scan_oper();
  const auto eeprom = static_cast<size_t>(imgarea::eeprom);
  const imgarea used = m.data && !m.program && img.count[eeprom] > 0 ? imgarea::eeprom : imgarea::program;
  const auto k = static_cast<size_t>(used);
  if (!img.bytes[k].empty()) {
    for (int32_t a = 0; a < static_cast<int32_t>(imgarea_size[k]); a += bank_size)
      std::memcpy(image_bank(a / bank_size).get(), img.bytes[k].data() + a, bank_size);
  }
  loaded = img.count[k];
  loaded_form = imgform{fmt, imgarea_base[k], img.elf_machine, img.elf_flags, img.elf_big};
  note_other_areas(img, used);
  return true;
}

void img_missing() {
  loaded_known = false;
  if (scan_oper().writes_or_verifies)
    note(b.fnm + " does not exist: the buffer is all 0xFF, which the write and verify commands use; "
         "is the name mistyped?");
}

imgform img_save_form() {
  if (loaded_known) return loaded_form;
  imgform f;
  f.fmt = img_format_by_name(b.fnm);
  return f;
}

std::string img_save_text(const imgform& form, int32_t n) {
  std::vector<uint8_t> bytes(static_cast<size_t>(n));
  for (int32_t a = 0; a < n; a += bank_size) {
    const int32_t len = n - a < bank_size ? n - a : bank_size;
    std::memcpy(bytes.data() + a, image_bank(a / bank_size).get(), static_cast<size_t>(len));
  }
  return img_write(form, bytes.data(), bytes.size());
}

void img_reset() {
  loaded_known = false;
  loaded_form = imgform{};
}
