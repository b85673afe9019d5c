// SPDX-License-Identifier: GPL-2.0-or-later
#include "bufio/imgformat.h"

#include <cstdio>
#include <functional>

#include "platform/lang.h"

namespace {

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Where in the file a fault lies ("line N", "offset 0x34: segment 0"), put into words
// only once a fault is found.
using place = std::function<std::string()>;

std::string line_no(size_t n) { return trf("строка %zu", n); }

std::string hex(uint64_t v, int digits) {
  char s[24];
  std::snprintf(s, sizeof s, "%0*llX", digits, static_cast<unsigned long long>(v));
  return s;
}

// A character of the file as it may stand in a message.
std::string shown(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x21 && u < 0x7F) return std::string("'") + c + "'";
  return trf("байт 0x%s", hex(u, 2).c_str());
}

// Puts file bytes into the areas; the first fault found stays in img.error.
class placer {
 public:
  explicit placer(imgcontent& img) : img_(img) {}

  // One byte at file address a; false (with the error set) when a lies in no area.
  bool put(uint64_t a, uint8_t v, const place& where) {
    for (size_t k = 0; k < imgarea_count; ++k) {
      if (a < imgarea_base[k] || a - imgarea_base[k] >= imgarea_size[k]) continue;
      const size_t i = static_cast<size_t>(a - imgarea_base[k]);
      if (img_.bytes[k].empty()) {
        img_.bytes[k].assign(imgarea_size[k], 0xFF);
        img_.given[k].assign(imgarea_size[k], false);
      }
      img_.bytes[k][i] = v;
      if (!img_.given[k][i]) {
        img_.given[k][i] = true;
        ++img_.count[k];
      }
      return true;
    }
    return fail(trf("%s: адрес 0x%s вне области памяти программ (256 КБ) и вне областей EEPROM (0x810000), "
                    "FUSE (0x820000) и битов защиты (0x830000)",
                    where().c_str(), hex(a, 6).c_str()));
  }

  bool fail(const std::string& what) {
    if (img_.error.empty()) img_.error = what;
    return false;
  }

 private:
  imgcontent& img_;
};

// The lines of a text file: LF or CR LF ends a line; trailing blanks are dropped.
std::vector<std::string_view> text_lines(std::string_view file) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < file.size()) {
    size_t end = file.find('\n', pos);
    if (end == std::string_view::npos) end = file.size();
    std::string_view line = file.substr(pos, end - pos);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t'))
      line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

// Blank lines, and the DOS end-of-file mark, carry nothing.
bool blank(std::string_view line) {
  for (char c : line)
    if (c != ' ' && c != '\t' && c != '\r' && c != '\x1A') return false;
  return true;
}

// The hex digits after the first `skip` characters of a line, as bytes.
bool hex_bytes(std::string_view line, size_t skip, std::vector<uint8_t>& out, placer& p, const place& where) {
  out.clear();
  for (size_t i = skip; i < line.size(); ++i)
    if (hexval(line[i]) < 0)
      return p.fail(trf("%s: %s в столбце %zu - не шестнадцатеричная цифра", where().c_str(), shown(line[i]).c_str(), i + 1));
  if ((line.size() - skip) % 2 != 0) return p.fail(trf("%s: нечётное число шестнадцатеричных цифр", where().c_str()));
  for (size_t i = skip; i < line.size(); i += 2)
    out.push_back(static_cast<uint8_t>(hexval(line[i]) << 4 | hexval(line[i + 1])));
  return true;
}

// The sum of a record's bytes before its checksum byte.
uint8_t sum_before_checksum(const std::vector<uint8_t>& r) {
  uint8_t sum = 0;
  for (size_t i = 0; i + 1 < r.size(); ++i) sum = static_cast<uint8_t>(sum + r[i]);
  return sum;
}

// The record's checksum byte against `need`, the one its other bytes give.
bool checksum_ok(const std::vector<uint8_t>& r, uint8_t need, placer& p, const place& where) {
  if (r.back() == need) return true;
  return p.fail(trf("%s: контрольная сумма %s, по байтам записи должна быть %s", where().c_str(), hex(r.back(), 2).c_str(),
                    hex(need, 2).c_str()));
}

void parse_ihex(std::string_view file, imgcontent& img) {
  placer p(img);
  const std::vector<std::string_view> lines = text_lines(file);
  uint64_t upper = 0;  // from record 02 (segment * 16) or 04 (linear << 16)
  bool ended = false;
  std::vector<uint8_t> r;
  for (size_t n = 0; n < lines.size(); ++n) {
    const place where = [n] { return line_no(n + 1); };
    const std::string_view line = lines[n];
    if (blank(line)) continue;
    if (ended) {
      p.fail(trf("%s: текст после записи конца файла", where().c_str()));
      return;
    }
    if (line[0] != ':') {
      p.fail(trf("%s: запись начинается с ':', здесь %s", where().c_str(), shown(line[0]).c_str()));
      return;
    }
    if (!hex_bytes(line, 1, r, p, where)) return;
    if (r.size() < 5) {
      p.fail(trf("%s: запись слишком коротка для длины, адреса, типа и контрольной суммы", where().c_str()));
      return;
    }
    if (r[0] != r.size() - 5) {
      p.fail(trf("%s: в записи указано %u байт данных, а содержится %zu", where().c_str(), unsigned{r[0]}, r.size() - 5));
      return;
    }
    if (!checksum_ok(r, static_cast<uint8_t>(-sum_before_checksum(r)), p, where)) return;
    const uint32_t offset = static_cast<uint32_t>(r[1] << 8 | r[2]);
    const uint8_t type = r[3];
    const size_t len = r[0];
    auto fixed_length = [&](size_t want) {
      if (len == want) return true;
      return p.fail(trf("%s: запись типа %s содержит %zu байт данных, а не %zu", where().c_str(), hex(type, 2).c_str(),
                        want, len));
    };
    switch (type) {
      case 0x00:
        // Addresses wrap within the 64 KB segment, as the format defines them.
        for (size_t i = 0; i < len; ++i)
          if (!p.put(upper + ((offset + i) & 0xFFFF), r[4 + i], where)) return;
        break;
      case 0x01:
        if (!fixed_length(0)) return;
        ended = true;
        break;
      case 0x02:
        if (!fixed_length(2)) return;
        upper = uint64_t{static_cast<uint32_t>(r[4] << 8 | r[5])} << 4;
        break;
      case 0x04:
        if (!fixed_length(2)) return;
        upper = uint64_t{static_cast<uint32_t>(r[4] << 8 | r[5])} << 16;
        break;
      case 0x03:
      case 0x05:
        if (!fixed_length(4)) return;  // start address: nothing to program
        break;
      default:
        p.fail(trf("%s: тип записи %s - не из 00-05", where().c_str(), hex(type, 2).c_str()));
        return;
    }
  }
  if (!ended)
    p.fail(trf("%s: файл кончается без записи конца файла (:00000001FF); возможно, он обрезан",
               line_no(lines.size()).c_str()));
}

void parse_srec(std::string_view file, imgcontent& img) {
  placer p(img);
  const std::vector<std::string_view> lines = text_lines(file);
  bool ended = false;
  std::vector<uint8_t> r;
  for (size_t n = 0; n < lines.size(); ++n) {
    const place where = [n] { return line_no(n + 1); };
    const std::string_view line = lines[n];
    if (blank(line)) continue;
    if (ended) {
      p.fail(trf("%s: текст после завершающей записи", where().c_str()));
      return;
    }
    if (line[0] != 'S' && line[0] != 's') {
      p.fail(trf("%s: запись начинается с 'S', здесь %s", where().c_str(), shown(line[0]).c_str()));
      return;
    }
    if (line.size() < 2 || line[1] < '0' || line[1] > '9') {
      p.fail(trf("%s: за 'S' должен следовать тип записи 0-9", where().c_str()));
      return;
    }
    const int type = line[1] - '0';
    if (!hex_bytes(line, 2, r, p, where)) return;
    if (r.empty() || r[0] != r.size() - 1) {
      p.fail(trf("%s: счётчик записи указывает %u байт, а за ним следует %zu", where().c_str(),
                 r.empty() ? 0u : unsigned{r[0]}, r.empty() ? size_t{0} : r.size() - 1));
      return;
    }
    if (!checksum_ok(r, static_cast<uint8_t>(~sum_before_checksum(r)), p, where)) return;
    static constexpr int addr_len[10] = {2, 2, 3, 4, 0, 2, 3, 4, 3, 2};
    if (type == 4) {
      p.fail(trf("%s: тип записи S4 зарезервирован", where().c_str()));
      return;
    }
    const size_t al = static_cast<size_t>(addr_len[type]);
    if (r.size() < 2 + al) {
      p.fail(trf("%s: запись S%d содержит не менее %zu байт адреса", where().c_str(), type, al));
      return;
    }
    uint64_t addr = 0;
    for (size_t i = 0; i < al; ++i) addr = addr << 8 | r[1 + i];
    if (type >= 1 && type <= 3) {
      for (size_t i = 1 + al; i + 1 < r.size(); ++i)
        if (!p.put(addr + (i - 1 - al), r[i], where)) return;
    } else if (type >= 7) {
      ended = true;
    }
    // S0 (header) and S5/S6 (record counts) carry nothing to program.
  }
  if (!ended)
    p.fail(trf("%s: файл кончается без завершающей записи (S7, S8 или S9); возможно, он обрезан",
               line_no(lines.size()).c_str()));
}

// Little- or big-endian fields of an ELF file, read within its bounds.
class elfreader {
 public:
  elfreader(std::string_view f, bool big) : f_(f), big_(big) {}
  bool has(uint64_t off, uint64_t n) const { return off <= f_.size() && n <= f_.size() - off; }
  uint32_t get(uint64_t off, int n) const {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) {
      const auto byte = static_cast<uint8_t>(f_[static_cast<size_t>(off) + static_cast<size_t>(big_ ? i : n - 1 - i)]);
      v = v << 8 | byte;
    }
    return v;
  }
  uint16_t u16(uint64_t off) const { return static_cast<uint16_t>(get(off, 2)); }
  uint32_t u32(uint64_t off) const { return get(off, 4); }

 private:
  std::string_view f_;
  bool big_;
};

void parse_elf(std::string_view file, imgcontent& img) {
  placer p(img);
  auto at = [](uint64_t off) { return trf("смещение 0x%s", hex(off, 0).c_str()); };
  if (file.size() < 52) {
    p.fail(trf("%s: файл кончается внутри заголовка ELF", at(file.size()).c_str()));
    return;
  }
  const auto cls = static_cast<uint8_t>(file[4]);
  const auto data = static_cast<uint8_t>(file[5]);
  if (cls == 2) {
    p.fail(trf("%s: 64-разрядный файл ELF; образы - 32-разрядные ELF", at(4).c_str()));
    return;
  }
  if (cls != 1) {
    p.fail(trf("%s: класс ELF %u - ни 32-, ни 64-разрядный", at(4).c_str(), unsigned{cls}));
    return;
  }
  if (data != 1 && data != 2) {
    p.fail(trf("%s: порядок байтов ELF %u - ни little-endian, ни big-endian", at(5).c_str(), unsigned{data}));
    return;
  }
  const elfreader e(file, data == 2);
  img.elf_big = data == 2;
  img.elf_machine = e.u16(18);
  img.elf_flags = e.u32(36);
  const uint32_t phoff = e.u32(28), shoff = e.u32(32);
  const uint16_t phentsize = e.u16(42), phnum = e.u16(44), shentsize = e.u16(46), shnum = e.u16(48);

  if (phnum > 0) {
    if (phentsize < 32) {
      p.fail(trf("%s: заголовки программы по %u байт, меньше 32", at(42).c_str(), unsigned{phentsize}));
      return;
    }
    if (!e.has(phoff, uint64_t{phnum} * phentsize)) {
      p.fail(trf("%s: заголовки программы выходят за конец файла", at(28).c_str()));
      return;
    }
    for (uint16_t i = 0; i < phnum; ++i) {
      const uint64_t ph = phoff + uint64_t{i} * phentsize;
      if (e.u32(ph) != 1) continue;  // PT_LOAD only
      const uint32_t off = e.u32(ph + 4), paddr = e.u32(ph + 12), filesz = e.u32(ph + 16);
      if (!e.has(off, filesz)) {
        p.fail(trf("%s: загружаемый сегмент %u выходит за конец файла", at(ph).c_str(), unsigned{i}));
        return;
      }
      const place where = [at, ph, i] { return trf("%s: сегмент %u", at(ph).c_str(), unsigned{i}); };
      for (uint32_t j = 0; j < filesz; ++j)
        if (!p.put(uint64_t{paddr} + j, static_cast<uint8_t>(file[off + j]), where)) return;
    }
    return;
  }
  // No program headers (a file converted by objcopy): the allocated sections with
  // contents, at their addresses; an object file that still needs linking is refused.
  if (shnum == 0) {
    p.fail(trf("%s: нет ни заголовков программы, ни секций: загружать нечего", at(44).c_str()));
    return;
  }
  if (shentsize < 40 || !e.has(shoff, uint64_t{shnum} * shentsize)) {
    p.fail(trf("%s: заголовки секций выходят за конец файла", at(32).c_str()));
    return;
  }
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint32_t type = e.u32(shoff + uint64_t{i} * shentsize + 4);
    if (type == 4 || type == 9) {
      p.fail(trf("%s: объектный файл с перемещениями; сначала скомпонуйте его", at(shoff + uint64_t{i} * shentsize).c_str()));
      return;
    }
  }
  for (uint16_t i = 0; i < shnum; ++i) {
    const uint64_t sh = shoff + uint64_t{i} * shentsize;
    const uint32_t type = e.u32(sh + 4), flags = e.u32(sh + 8), addr = e.u32(sh + 12), off = e.u32(sh + 16),
                   size = e.u32(sh + 20);
    if (type == 8 || (flags & 0x2) == 0) continue;  // SHT_NOBITS, or not SHF_ALLOC
    if (!e.has(off, size)) {
      p.fail(trf("%s: секция %u выходит за конец файла", at(sh).c_str(), unsigned{i}));
      return;
    }
    const place where = [at, sh, i] { return trf("%s: секция %u", at(sh).c_str(), unsigned{i}); };
    for (uint32_t j = 0; j < size; ++j)
      if (!p.put(uint64_t{addr} + j, static_cast<uint8_t>(file[off + j]), where)) return;
  }
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
  if (s.size() < suffix.size()) return false;
  s = s.substr(s.size() - suffix.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != suffix[i]) return false;
  }
  return true;
}

std::string write_ihex(const std::vector<imgseg>& segs) {
  std::string out;
  auto record = [&](uint8_t type, uint16_t offset, const uint8_t* d, size_t len) {
    uint8_t sum = static_cast<uint8_t>(len + (offset >> 8) + (offset & 0xFF) + type);
    out += ':' + hex(len, 2) + hex(offset, 4) + hex(type, 2);
    for (size_t i = 0; i < len; ++i) {
      out += hex(d[i], 2);
      sum = static_cast<uint8_t>(sum + d[i]);
    }
    out += hex(static_cast<uint8_t>(-sum), 2) + '\n';
  };
  uint32_t upper = 0;
  for (const imgseg& seg : segs) {
    size_t i = 0;
    while (i < seg.n) {
      const uint32_t a = seg.base + static_cast<uint32_t>(i);
      if ((a >> 16) != upper) {
        upper = a >> 16;
        const uint8_t u[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper)};
        record(0x04, 0, u, 2);
      }
      // 16 bytes a record, none across a 64 KB boundary.
      size_t len = seg.n - i < 16 ? seg.n - i : 16;
      const size_t to_boundary = 0x10000 - (a & 0xFFFF);
      if (len > to_boundary) len = to_boundary;
      record(0x00, static_cast<uint16_t>(a & 0xFFFF), seg.data + i, len);
      i += len;
    }
  }
  record(0x01, 0, nullptr, 0);
  return out;
}

std::string write_srec(const std::vector<imgseg>& segs) {
  uint64_t top = 0;
  for (const imgseg& seg : segs) {
    const uint64_t last = seg.n == 0 ? seg.base : uint64_t{seg.base} + seg.n - 1;
    if (last > top) top = last;
  }
  const int al = top <= 0xFFFF ? 2 : top <= 0xFFFFFF ? 3 : 4;
  std::string out;
  auto record = [&](int type, uint32_t addr, const uint8_t* d, size_t len, int alen) {
    const size_t count = static_cast<size_t>(alen) + len + 1;
    uint8_t sum = static_cast<uint8_t>(count);
    out += 'S' + std::to_string(type) + hex(count, 2);
    for (int k = alen - 1; k >= 0; --k) {
      const auto byte = static_cast<uint8_t>(addr >> (8 * k));
      out += hex(byte, 2);
      sum = static_cast<uint8_t>(sum + byte);
    }
    for (size_t k = 0; k < len; ++k) {
      out += hex(d[k], 2);
      sum = static_cast<uint8_t>(sum + d[k]);
    }
    out += hex(static_cast<uint8_t>(~sum), 2) + '\n';
  };
  record(0, 0, nullptr, 0, 2);
  for (const imgseg& seg : segs)
    for (size_t i = 0; i < seg.n; i += 16)
      record(al - 1, seg.base + static_cast<uint32_t>(i), seg.data + i, seg.n - i < 16 ? seg.n - i : 16, al);
  record(11 - al, 0, nullptr, 0, al);  // S9, S8 or S7
  return out;
}

// An executable with one loadable segment and one section per region (.text, or
// .eeprom for the EEPROM region), so that the toolchain's objcopy and objdump take it.
std::string write_elf(const imgform& form, const std::vector<imgseg>& segs) {
  std::string out;
  auto put = [&](uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) {
      const int shift = 8 * (form.elf_big ? bytes - 1 - i : i);
      out += static_cast<char>((v >> shift) & 0xFF);
    }
  };
  const auto is_eeprom = [](const imgseg& seg) {
    return seg.base == imgarea_base[static_cast<size_t>(imgarea::eeprom)];
  };
  // Section names: "", then each region's, then .shstrtab.
  std::string names(1, '\0');
  std::vector<uint32_t> name_at;
  for (const imgseg& seg : segs) {
    name_at.push_back(static_cast<uint32_t>(names.size()));
    names += std::string(is_eeprom(seg) ? ".eeprom" : ".text") + '\0';
  }
  const auto name_shstrtab = static_cast<uint32_t>(names.size());
  names += std::string(".shstrtab") + '\0';
  constexpr uint32_t ehsize = 52, phsize = 32, shsize = 40;
  const auto nseg = static_cast<uint32_t>(segs.size());
  std::vector<uint32_t> data_off;
  uint32_t off = ehsize + phsize * nseg;
  for (const imgseg& seg : segs) {
    data_off.push_back(off);
    off += static_cast<uint32_t>(seg.n);
  }
  const uint32_t names_off = off;
  const uint32_t sh_off = (names_off + static_cast<uint32_t>(names.size()) + 3) & ~3u;
  uint32_t entry = 0;
  for (const imgseg& seg : segs)
    if (!is_eeprom(seg)) {
      entry = seg.base;
      break;
    }

  out += "\x7f" "ELF";
  out += static_cast<char>(1);                       // 32-bit
  out += static_cast<char>(form.elf_big ? 2 : 1);    // byte order
  out += static_cast<char>(1);                       // version
  out.append(9, '\0');
  put(2, 2);  // ET_EXEC
  put(form.elf_machine, 2);
  put(1, 4);  // version
  put(entry, 4);
  put(ehsize, 4);  // program headers
  put(sh_off, 4);  // section headers
  put(form.elf_flags, 4);
  put(ehsize, 2);
  put(phsize, 2);
  put(nseg, 2);
  put(shsize, 2);
  put(nseg + 2, 2);  // null, the regions, .shstrtab
  put(nseg + 1, 2);  // index of .shstrtab

  for (size_t k = 0; k < segs.size(); ++k) {
    const auto len = static_cast<uint32_t>(segs[k].n);
    put(1, 4);  // PT_LOAD
    put(data_off[k], 4);
    put(segs[k].base, 4);  // virtual address
    put(segs[k].base, 4);  // physical address
    put(len, 4);
    put(len, 4);
    put(is_eeprom(segs[k]) ? 6 : 5, 4);  // RW or RX
    put(1, 4);
  }

  for (const imgseg& seg : segs) out.append(reinterpret_cast<const char*>(seg.data), seg.n);
  out += names;
  out.resize(sh_off, '\0');
  auto section = [&](uint32_t name, uint32_t type, uint32_t flags, uint32_t addr, uint32_t at, uint32_t size) {
    for (uint32_t v : {name, type, flags, addr, at, size, 0u, 0u, 1u, 0u}) put(v, 4);
  };
  out.append(shsize, '\0');
  for (size_t k = 0; k < segs.size(); ++k)  // PROGBITS, ALLOC + WRITE or EXEC
    section(name_at[k], 1, is_eeprom(segs[k]) ? 0x3 : 0x6, segs[k].base, data_off[k],
            static_cast<uint32_t>(segs[k].n));
  section(name_shstrtab, 3, 0, 0, names_off, static_cast<uint32_t>(names.size()));
  return out;
}

}  // namespace

imgfmt img_detect(std::string_view head) {
  auto is_hex = [&](size_t i) { return i < head.size() && hexval(head[i]) >= 0; };
  if (head.size() >= 4 && head.substr(0, 4) == "\x7f" "ELF") return imgfmt::elf;
  if (!head.empty() && head[0] == ':' && is_hex(1) && is_hex(2)) return imgfmt::ihex;
  if (head.size() >= 2 && head[0] == 'S' && head[1] >= '0' && head[1] <= '9' && is_hex(2) && is_hex(3))
    return imgfmt::srec;
  return imgfmt::raw;
}

imgfmt img_format_by_name(std::string_view name) {
  for (std::string_view s : {".hex", ".ihx", ".ihex"})
    if (ends_with_ci(name, s)) return imgfmt::ihex;
  for (std::string_view s : {".srec", ".s19", ".s28", ".s37", ".mot"})
    if (ends_with_ci(name, s)) return imgfmt::srec;
  return imgfmt::raw;
}

void img_parse(imgfmt fmt, std::string_view file, imgcontent& img) {
  img = imgcontent{};
  img.fmt = fmt;
  switch (fmt) {
    case imgfmt::ihex:
      parse_ihex(file, img);
      break;
    case imgfmt::srec:
      parse_srec(file, img);
      break;
    case imgfmt::elf:
      parse_elf(file, img);
      break;
    case imgfmt::raw:
      break;
  }
}

std::string img_write(const imgform& form, const std::vector<imgseg>& segs) {
  switch (form.fmt) {
    case imgfmt::ihex:
      return write_ihex(segs);
    case imgfmt::srec:
      return write_srec(segs);
    case imgfmt::elf:
      return write_elf(form, segs);
    case imgfmt::raw:
      break;
  }
  std::string out;
  for (const imgseg& seg : segs) out.append(reinterpret_cast<const char*>(seg.data), seg.n);
  return out;
}

std::string img_write(const imgform& form, const uint8_t* data, size_t n) {
  return img_write(form, std::vector<imgseg>{{form.base, data, n}});
}

imglead img_lead(std::string_view head) {
  imglead lead;
  size_t i = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") {
    lead.bom = true;
    i = 3;
  }
  // Whole blank lines only: the text then begins at the start of a line.
  size_t line_start = i;
  int lines = 0;
  for (size_t k = i; k < head.size(); ++k) {
    const char c = head[k];
    if (c == '\n') {
      ++lines;
      line_start = k + 1;
    } else if (c != ' ' && c != '\t' && c != '\r') {
      break;
    }
  }
  lead.blank_lines = lines;
  lead.at = line_start;
  return lead;
}
