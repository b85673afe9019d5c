// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/partdb.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/files.h"
#include "platform/lang.h"

std::shared_ptr<const partdef> dbpart;
std::string partsfile;

namespace {

constexpr std::array<std::string_view, memop_count> memop_names{
    "read", "write", "read_lo", "read_hi", "write_lo", "write_hi", "loadpage_lo", "loadpage_hi", "writepage",
    "load_ext_addr"};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

struct token {
  enum kind_t { end, word, text, punct } kind = end;
  std::string s;
  int line = 0;
};

// The file's tokens: words, quoted strings and the punctuation = ; , | ~ ( ).
class lexer {
 public:
  lexer(std::string_view text, const std::string& file) : t_(text), file_(file) {}

  bool next(token& tk, std::string& err) {
    if (have_peek_) {
      tk = peek_;
      have_peek_ = false;
      return true;
    }
    return scan(tk, err);
  }
  bool peek(token& tk, std::string& err) {
    if (!have_peek_) {
      if (!scan(peek_, err)) return false;
      have_peek_ = true;
    }
    tk = peek_;
    return true;
  }
  int line() const { return line_; }

 private:
  bool scan(token& tk, std::string& err) {
    for (;;) {
      while (p_ < t_.size() && (t_[p_] == ' ' || t_[p_] == '\t' || t_[p_] == '\r' || t_[p_] == '\n' ||
                                t_[p_] == '\f' || t_[p_] == '\v')) {
        if (t_[p_] == '\n') ++line_;
        ++p_;
      }
      if (p_ < t_.size() && t_[p_] == '#') {
        while (p_ < t_.size() && t_[p_] != '\n') ++p_;
        continue;
      }
      break;
    }
    tk = token{};
    tk.line = line_;
    if (p_ >= t_.size()) return true;
    const char c = t_[p_];
    if (c == '"') {
      ++p_;
      tk.kind = token::text;
      while (p_ < t_.size() && t_[p_] != '"') {
        if (t_[p_] == '\n') {
          err = file_ + ":" + std::to_string(tk.line) + ": " + tr("кавычки не закрыты до конца строки");
          return false;
        }
        if (t_[p_] == '\\' && p_ + 1 < t_.size() && t_[p_ + 1] != '\n') ++p_;
        tk.s += t_[p_++];
      }
      if (p_ >= t_.size()) {
        err = file_ + ":" + std::to_string(tk.line) + ": " + tr("кавычки не закрыты до конца файла");
        return false;
      }
      ++p_;
      return true;
    }
    if (std::strchr("=;,|~()", c) != nullptr && c != '\0') {
      tk.kind = token::punct;
      tk.s = std::string(1, c);
      ++p_;
      return true;
    }
    tk.kind = token::word;
    while (p_ < t_.size()) {
      const char d = t_[p_];
      if (d == ' ' || d == '\t' || d == '\r' || d == '\n' || d == '\f' || d == '\v' || d == '"' || d == '#' ||
          (std::strchr("=;,|~()", d) != nullptr && d != '\0'))
        break;
      tk.s += d;
      ++p_;
    }
    return true;
  }

  std::string_view t_;
  const std::string& file_;
  size_t p_ = 0;
  int line_ = 1;
  bool have_peek_ = false;
  token peek_;
};

class parser {
 public:
  parser(std::string_view text, const std::string& file, partdb& db) : lx_(text, file), file_(file), db_(db) {}

  bool run(std::string& err) {
    for (;;) {
      token tk;
      if (!lx_.next(tk, err)) return false;
      if (tk.kind == token::end) return true;
      if (tk.kind != token::word) return fail(err, tk.line, trf("ожидалось ключевое слово, а найдено \"%s\"", tk.s.c_str()));
      if (tk.s == "part") {
        if (!part(tk.line, err)) return false;
      } else if (tk.s == "programmer" || tk.s == "serialadapter") {
        if (!skip_block(tk.s, tk.line, err)) return false;
      } else {
        std::vector<token> values;
        if (!statement_rest(tk, values, err)) return false;
      }
    }
  }

 private:
  bool fail(std::string& err, int line, const std::string& what) {
    err = file_ + ":" + std::to_string(line) + ": " + what;
    return false;
  }

  // After `key`: [=] values ;  (an `alias "x";` has no =).
  bool statement_rest(const token& key, std::vector<token>& values, std::string& err) {
    token tk;
    if (!lx_.peek(tk, err)) return false;
    if (tk.kind == token::punct && tk.s == "=") lx_.next(tk, err);
    for (;;) {
      if (!lx_.next(tk, err)) return false;
      if (tk.kind == token::end)
        return fail(err, key.line, trf("\"%s\" не завершено знаком ';' до конца файла", key.s.c_str()));
      if (tk.kind == token::punct && tk.s == ";") return true;
      values.push_back(tk);
    }
  }

  // An optional `parent "id"` after the block's keyword.
  bool parent_of(std::string& parent, std::string& err) {
    token tk;
    if (!lx_.peek(tk, err)) return false;
    if (tk.kind != token::word || tk.s != "parent") return true;
    lx_.next(tk, err);
    if (!lx_.next(tk, err)) return false;
    if (tk.kind != token::text) return fail(err, tk.line, tr("после \"parent\" ожидался id в кавычках"));
    parent = tk.s;
    return true;
  }

  bool skip_block(const std::string& what, int line, std::string& err) {
    std::string parent;
    if (!parent_of(parent, err)) return false;
    for (;;) {
      token tk;
      if (!lx_.next(tk, err)) return false;
      if (tk.kind == token::end) return fail(err, line, trf("блок %s, начатый здесь, не завершен знаком ';'", what.c_str()));
      if (tk.kind == token::punct && tk.s == ";") return true;
      if (tk.kind != token::word) return fail(err, tk.line, trf("ожидалось ключевое слово, а найдено \"%s\"", tk.s.c_str()));
      std::vector<token> values;
      if (!statement_rest(tk, values, err)) return false;
    }
  }

  bool number(const token& key, const token& v, int64_t& out, std::string& err) {
    if (v.kind != token::word || v.s.empty()) return fail(err, v.line, trf("для \"%s\" нужно число", key.s.c_str()));
    const std::string& s = v.s;
    size_t i = 0;
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
      base = 16;
      i = 2;
    }
    int64_t n = 0;
    for (; i < s.size(); ++i) {
      const char c = lower(s[i]);
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
      if (d >= base) return fail(err, v.line, trf("\"%s\" не является числом (%s)", s.c_str(), key.s.c_str()));
      n = n * base + d;
      if (n > 0x7FFFFFFF) return fail(err, v.line, trf("\"%s\" слишком велико (%s)", s.c_str(), key.s.c_str()));
    }
    out = n;
    return true;
  }

  bool one_number(const token& key, const std::vector<token>& values, int32_t lo, int32_t hi, int32_t& out,
                  std::string& err) {
    if (values.size() != 1) return fail(err, key.line, trf("для \"%s\" нужно одно число", key.s.c_str()));
    int64_t n = 0;
    if (!number(key, values[0], n, err)) return false;
    if (n < lo || n > hi)
      return fail(err, key.line, trf("\"%s\" = %s вне допустимых пределов (от %d до %d)", key.s.c_str(),
                                     values[0].s.c_str(), static_cast<int>(lo), static_cast<int>(hi)));
    out = static_cast<int32_t>(n);
    return true;
  }

  bool yes_no(const token& key, const std::vector<token>& values, bool& out, std::string& err) {
    if (values.size() == 1 && values[0].kind == token::word && (values[0].s == "yes" || values[0].s == "no")) {
      out = values[0].s == "yes";
      return true;
    }
    return fail(err, key.line, trf("для \"%s\" нужно yes или no", key.s.c_str()));
  }

  bool text(const token& key, const std::vector<token>& values, std::string& out, std::string& err) {
    if (values.size() != 1 || values[0].kind != token::text)
      return fail(err, key.line, trf("для \"%s\" нужна одна строка в кавычках", key.s.c_str()));
    out = values[0].s;
    return true;
  }

  bool bytes(const token& key, const std::vector<token>& values, uint8_t* out, size_t n, std::string& err) {
    if (values.size() != n)
      return fail(err, key.line, trf("для \"%s\" нужно значений байта: %d", key.s.c_str(), static_cast<int>(n)));
    for (size_t i = 0; i < n; ++i) {
      int64_t v = 0;
      if (!number(key, values[i], v, err)) return false;
      if (v > 0xFF) return fail(err, values[i].line, trf("\"%s\" не является байтом (%s)", values[i].s.c_str(), key.s.c_str()));
      out[i] = static_cast<uint8_t>(v);
    }
    return true;
  }

  // An instruction format: 32 bit specifiers in quoted strings separated by commas, or NULL.
  bool instruction(const token& key, const std::vector<token>& values, spiop& op, std::string& err) {
    if (values.size() == 1 && values[0].kind == token::word && values[0].s == "NULL") {
      op = spiop{};
      return true;
    }
    std::vector<std::string> specs;
    bool want_text = true;
    for (const token& v : values) {
      if (want_text) {
        if (v.kind != token::text) return fail(err, v.line, trf("для \"%s\" нужны описания битов в кавычках", key.s.c_str()));
        const std::string& s = v.s;
        if (s.find(' ') == std::string::npos && s.size() > 7) {
          for (char c : s) {
            if (c == '.' || c == '-' || c == '_' || c == '/') continue;
            specs.emplace_back(1, c);
          }
        } else {
          size_t at = 0;
          while (at < s.size()) {
            while (at < s.size() && s[at] == ' ') ++at;
            size_t stop = s.find(' ', at);
            if (stop == std::string::npos) stop = s.size();
            if (stop > at) specs.push_back(s.substr(at, stop - at));
            at = stop;
          }
        }
      } else if (v.kind != token::punct || v.s != ",") {
        return fail(err, v.line, trf("\"%s\": между строками ожидалась ','", key.s.c_str()));
      }
      want_text = !want_text;
    }
    if (specs.size() != 32)
      return fail(err, key.line, trf("в \"%s\" число битов %d, а не 32", key.s.c_str(), static_cast<int>(specs.size())));
    spiop r;
    r.given = true;
    for (size_t i = 0; i < 32; ++i) {
      const std::string& s = specs[i];
      const int byte = static_cast<int>(i / 8), bit = 7 - static_cast<int>(i % 8);
      spicell& cell = r.bit[i];
      if (s == "0") cell.kind = spibit::zero;
      else if (s == "1") cell.kind = spibit::one;
      else if (s == "x" || s == "X") cell.kind = spibit::ignore;
      else if (s == "i") cell = {spibit::in, static_cast<uint8_t>(bit)};
      else if (s == "o") cell = {spibit::out, static_cast<uint8_t>(bit)};
      else if (s == "a") cell = {spibit::addr, static_cast<uint8_t>(byte <= 2 ? 8 * (2 - byte) + bit : bit)};
      else if (s.size() > 1 && s[0] == 'a' && s.find_first_not_of("0123456789", 1) == std::string::npos && s.size() <= 3) {
        const int n = std::stoi(s.substr(1));
        if (n > 31) return fail(err, key.line, trf("\"%s\": бит адреса %s вне допустимых пределов", key.s.c_str(), s.c_str()));
        cell = {spibit::addr, static_cast<uint8_t>(n)};
      } else {
        return fail(err, key.line, trf("\"%s\": \"%s\" не является описанием бита (0 1 x a aN i o)", key.s.c_str(), s.c_str()));
      }
    }
    op = r;
    return true;
  }

  bool memory(partdef& p, int line, std::string& err) {
    token name;
    if (!lx_.next(name, err)) return false;
    if (name.kind != token::text) return fail(err, line, tr("ожидалось имя памяти в кавычках"));
    token tk;
    if (!lx_.peek(tk, err)) return false;
    if (tk.kind == token::punct && tk.s == "=") {
      lx_.next(tk, err);
      if (!lx_.next(tk, err)) return false;
      if (tk.kind != token::word || tk.s != "NULL")
        return fail(err, tk.line, trf("memory \"%s\" = допускает только NULL", name.s.c_str()));
      if (!lx_.next(tk, err)) return false;
      if (tk.kind != token::punct || tk.s != ";") return fail(err, tk.line, tr("после NULL ожидалась ';'"));
      std::erase_if(p.mems, [&](const partmem& m) { return m.name == name.s; });
      return true;
    }
    partmem* m = nullptr;
    for (partmem& x : p.mems)
      if (x.name == name.s) m = &x;
    if (m == nullptr) {
      p.mems.push_back(partmem{});
      m = &p.mems.back();
      m->name = name.s;
    }
    for (;;) {
      if (!lx_.next(tk, err)) return false;
      if (tk.kind == token::end)
        return fail(err, line, trf("memory \"%s\" не завершено знаком ';' до конца файла", name.s.c_str()));
      if (tk.kind == token::punct && tk.s == ";") return true;
      if (tk.kind != token::word) return fail(err, tk.line, trf("ожидалось ключевое слово, а найдено \"%s\"", tk.s.c_str()));
      const token key = tk;
      std::vector<token> v;
      if (!statement_rest(key, v, err)) return false;
      bool ok = true;
      const std::string& k = key.s;
      if (k == "size") ok = one_number(key, v, 0, 0x1000000, m->size, err);
      else if (k == "page_size") ok = one_number(key, v, 0, 0x10000, m->page_size, err);
      else if (k == "num_pages") ok = one_number(key, v, 0, 0x100000, m->num_pages, err);
      else if (k == "min_write_delay") ok = one_number(key, v, 0, 10000000, m->min_write_delay, err);
      else if (k == "max_write_delay") ok = one_number(key, v, 0, 10000000, m->max_write_delay, err);
      else if (k == "mode") ok = one_number(key, v, 0, 0xFF, m->mode, err);
      else if (k == "paged") ok = yes_no(key, v, m->paged, err);
      else if (k == "readback") ok = bytes(key, v, m->readback.data(), 2, err);
      else if (k == "readback_p1") ok = bytes(key, v, &m->readback[0], 1, err);
      else if (k == "readback_p2") ok = bytes(key, v, &m->readback[1], 1, err);
      else
        for (size_t i = 0; i < memop_count; ++i)
          if (k == memop_names[i]) ok = instruction(key, v, m->op[i], err);
      if (!ok) return false;
    }
  }

  bool part(int line, std::string& err) {
    std::string parent;
    if (!parent_of(parent, err)) return false;
    partdef p;
    if (!parent.empty()) {
      const partdef* from = nullptr;
      for (auto it = db_.parts.rbegin(); it != db_.parts.rend() && from == nullptr; ++it)
        if (it->id == parent) from = &*it;
      if (from == nullptr) return fail(err, line, trf("part parent \"%s\": выше нет part с таким id", parent.c_str()));
      p = *from;
      p.id.clear();
      p.desc.clear();
    }
    p.line = line;
    for (;;) {
      token tk;
      if (!lx_.next(tk, err)) return false;
      if (tk.kind == token::end) return fail(err, line, tr("блок part, начатый здесь, не завершен знаком ';'"));
      if (tk.kind == token::punct && tk.s == ";") break;
      if (tk.kind != token::word) return fail(err, tk.line, trf("ожидалось ключевое слово, а найдено \"%s\"", tk.s.c_str()));
      if (tk.s == "memory") {
        if (!memory(p, tk.line, err)) return false;
        continue;
      }
      const token key = tk;
      std::vector<token> v;
      if (!statement_rest(key, v, err)) return false;
      bool ok = true;
      const std::string& k = key.s;
      if (k == "id") ok = text(key, v, p.id, err);
      else if (k == "desc") ok = text(key, v, p.desc, err);
      else if (k == "signature") ok = p.has_signature = bytes(key, v, p.signature.data(), 3, err);
      else if (k == "chip_erase_delay") ok = one_number(key, v, 0, 10000000, p.chip_erase_delay, err);
      else if (k == "pgm_enable") ok = instruction(key, v, p.pgm_enable, err);
      else if (k == "chip_erase") ok = instruction(key, v, p.chip_erase, err);
      else if (k == "serial") {
        // yes, no, or pseudo as the parallel key has it
        p.serial_no = v.size() == 1 && v[0].s == "no";
      } else if (k == "is_avr32") ok = yes_no(key, v, p.avr32, err);
      else if (k == "is_at90s1200") ok = yes_no(key, v, p.at90s1200, err);
      else if (k == "prog_modes") {
        p.prog_modes.clear();
        for (const token& t : v) p.prog_modes += (p.prog_modes.empty() ? "" : " ") + t.s;
      } else if (k == "retry_pulse") {
        ok = v.size() == 1 && (v[0].s == "reset" || v[0].s == "sck");
        if (!ok) return fail(err, key.line, tr("для \"retry_pulse\" нужно reset или sck"));
        p.retry_reset = v[0].s == "reset";
        p.retry_sck = v[0].s == "sck";
      } else if (k == "reset") {
        ok = v.size() == 1 && (v[0].s == "dedicated" || v[0].s == "io");
        if (!ok) return fail(err, key.line, tr("для \"reset\" нужно dedicated или io"));
        p.reset_dedicated = v[0].s == "dedicated";
      }
      if (!ok) return false;
    }
    if (p.id.empty()) return fail(err, line, tr("у блока part, начатого здесь, нет id"));
    p.lineage.insert(p.lineage.begin(), p.id);
    db_.parts.push_back(std::move(p));
    return true;
  }

  lexer lx_;
  const std::string& file_;
  partdb& db_;
};

}  // namespace

std::array<uint8_t, 4> spi_bytes(const spiop& op, uint32_t addr, uint8_t data) {
  std::array<uint8_t, 4> r{};
  for (size_t i = 0; i < 32; ++i) {
    const spicell& c = op.bit[i];
    bool v = false;
    switch (c.kind) {
      case spibit::one: v = true; break;
      case spibit::addr: v = (addr >> c.n) & 1; break;
      case spibit::in: v = (data >> c.n) & 1; break;
      default: break;
    }
    if (v) r[i / 8] = static_cast<uint8_t>(r[i / 8] | (0x80 >> (i % 8)));
  }
  return r;
}

uint8_t spi_result(const spiop& op, const std::array<uint8_t, 4>& reply) {
  uint8_t r = 0;
  for (size_t i = 0; i < 32; ++i)
    if (op.bit[i].kind == spibit::out && (reply[i / 8] & (0x80 >> (i % 8))))
      r = static_cast<uint8_t>(r | (1u << op.bit[i].n));
  return r;
}

bool spi_matches(const spiop& op, const std::array<uint8_t, 4>& bytes) {
  if (!op.given) return false;
  for (size_t i = 0; i < 32; ++i) {
    const bool v = bytes[i / 8] & (0x80 >> (i % 8));
    if ((op.bit[i].kind == spibit::one && !v) || (op.bit[i].kind == spibit::zero && v)) return false;
  }
  return true;
}

uint32_t spi_address(const spiop& op, const std::array<uint8_t, 4>& bytes) {
  uint32_t a = 0;
  for (size_t i = 0; i < 32; ++i)
    if (op.bit[i].kind == spibit::addr && (bytes[i / 8] & (0x80 >> (i % 8)))) a |= 1u << op.bit[i].n;
  return a;
}

uint8_t spi_data(const spiop& op, const std::array<uint8_t, 4>& bytes) {
  uint8_t d = 0;
  for (size_t i = 0; i < 32; ++i)
    if (op.bit[i].kind == spibit::in && (bytes[i / 8] & (0x80 >> (i % 8))))
      d = static_cast<uint8_t>(d | (1u << op.bit[i].n));
  return d;
}

const partmem* partdef::mem(std::string_view name) const {
  for (const partmem& m : mems)
    if (m.name == name) return &m;
  return nullptr;
}

bool partdef::rdy_bsy() const {
  for (const partmem& m : mems)
    if (m.mode & 0x48) return true;
  return false;
}

std::string partdef::unusable() const {
  if (avr32 || prog_modes.find("PM_AVR32JTAG") != std::string::npos || prog_modes.find("PM_aWire") != std::string::npos)
    return tr("это 32-разрядный AVR, у него нет последовательного (SPI) программирования");
  if (!pgm_enable.given || serial_no || (!prog_modes.empty() && prog_modes.find("PM_ISP") == std::string::npos))
    return tr("в описании нет команд последовательного (SPI) программирования") +
           (prog_modes.empty() ? std::string() : " (prog_modes " + prog_modes + ")");
  if (!has_signature || signature[0] != 0x1E) return tr("в описании нет сигнатуры AVR");
  const partmem* f = mem("flash");
  if (f == nullptr || f->size <= 0 || !f->get(memop::read_lo).given || !f->get(memop::read_hi).given)
    return tr("в описании нет команд чтения памяти программ (flash)");
  const bool page = f->paged && f->page_size >= 2 && f->get(memop::loadpage_lo).given &&
                    f->get(memop::loadpage_hi).given && f->get(memop::writepage).given;
  const bool bytes = f->get(memop::write_lo).given && f->get(memop::write_hi).given;
  if (!page && !bytes) return tr("в описании нет команд записи памяти программ (flash)");
  const partmem* s = mem("signature");
  if (s == nullptr || !s->get(memop::read).given) return tr("в описании нет команды чтения сигнатуры");
  return "";
}

const partdef* partdb::find(std::string_view name) const {
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (same_nocase(it->id, name) || (!it->desc.empty() && same_nocase(it->desc, name))) return &*it;
  return nullptr;
}

bool parse_partdb(std::string_view text, const std::string& file, partdb& db, std::string& err) {
  db = partdb{};
  db.file = file;
  parser p(text, file, db);
  return p.run(err);
}

bool read_partdb_text(const std::string& file, std::string& text, std::string& err) {
  unique_fd fd(::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    err = file + ": " + sys_error(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    err = file + ": " + tr("это не обычный файл");
    return false;
  }
  text.clear();
  char chunk[65536];
  for (;;) {
    const long got = read_full(fd.get(), chunk, sizeof chunk);
    if (got < 0) {
      err = file + ": " + sys_error(errno);
      return false;
    }
    text.append(chunk, static_cast<size_t>(got));
    if (got < static_cast<long>(sizeof chunk)) return true;
  }
}

bool load_partdb(const std::string& file, partdb& db, std::string& err) {
  std::string text;
  return read_partdb_text(file, text, err) && parse_partdb(text, file, db, err);
}
