// SPDX-License-Identifier: GPL-2.0-or-later
#include "platform/console.h"

#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/io.h"
#include "platform/lang.h"

namespace {

// Length of the UTF-8 sequence that starts with `lead`, 0 if `lead` cannot start one.
size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// UTF-8 to another encoding, one character at a time.
class Encoder {
 public:
  explicit Encoder(const char* to) : cd_(iconv_open(to, "UTF-8")) {}
  ~Encoder() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;

  bool usable() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  // Whether the encoding writes ASCII as ASCII, as the console's line ends and
  // numbers are written.
  bool keeps_ascii() {
    if (!usable()) return false;
    std::string in = "\a\r\n 09AZaz#=.-";
    char out[64];
    char* ip = in.data();
    size_t il = in.size();
    char* op = out;
    size_t ol = sizeof out;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) return false;
    const size_t flushed = iconv(cd_, nullptr, nullptr, &op, &ol);
    return flushed != static_cast<size_t>(-1) && std::string_view(out, static_cast<size_t>(op - out)) == in;
  }

  std::string convert(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    size_t i = 0;
    while (i < in.size()) {
      unsigned char c = static_cast<unsigned char>(in[i]);
      if (c < 0x80) {  // ASCII is the same in both
        out.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      size_t n = utf8_len(c);
      if (n == 0 || i + n > in.size() || cd_ == reinterpret_cast<iconv_t>(-1)) {
        out.push_back(static_cast<char>(c));
        ++i;
        continue;
      }
      char src[4];
      for (size_t k = 0; k < n; ++k) src[k] = in[i + k];
      char dst[8];
      char* ip = src;
      size_t il = n;
      char* op = dst;
      size_t ol = sizeof dst;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
      if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        if (errno == EILSEQ && !valid_sequence(in.substr(i, n))) {
          out.push_back(static_cast<char>(c));  // not UTF-8: the byte as it is
          ++i;
        } else {
          out.append(in.substr(i, n));  // no CP866 form: the character unchanged
          i += n;
        }
        continue;
      }
      out.append(dst, static_cast<size_t>(op - dst));
      i += n;
    }
    return out;
  }

 private:
  static bool valid_sequence(std::string_view s) {
    for (size_t k = 1; k < s.size(); ++k)
      if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) return false;
    return true;
  }
  iconv_t cd_;
};

// The encoding PELK_CHARSET chose; none: CP866, or UTF-8 on a UTF-8 terminal.
std::unique_ptr<Encoder> chosen;

void encode(std::string_view text) { plat->out(con_encoded(text, plat->out_utf8())); }

// ASCII texts go out as they are; the others are the Russian ones, in English when the
// run asks for it.
void emit(std::string_view text) {
  bool ascii = true;
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    plat->out(text);
  } else if (lang_english()) {
    encode(lang_text(text));
  } else {
    encode(text);
  }
}

}  // namespace

std::string to_cp866(std::string_view utf8) {
  static Encoder conv("CP866");
  return conv.convert(utf8);
}

std::string con_encoded(std::string_view utf8, bool utf8_terminal) {
  if (chosen) return chosen->convert(utf8);
  if (utf8_terminal) return std::string(utf8);
  return to_cp866(utf8);
}

CharsetResult con_set_charset(const std::string& name) {
  chosen.reset();
  if (name.empty()) return CharsetResult::ok;
  auto enc = std::make_unique<Encoder>(name.c_str());
  if (!enc->usable()) return CharsetResult::unknown;
  if (!enc->keeps_ascii()) return CharsetResult::not_ascii;
  chosen = std::move(enc);
  return CharsetResult::ok;
}

void con_clear() {
  if (plat->out_tty()) plat->out("\x1b[2J\x1b[H");
}

void con_write(std::string_view text) { emit(text); }

void con_char(char c) { emit(std::string_view(&c, 1)); }

void con_num(long long v, int width) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%*lld", width, v);
  plat->out(std::string_view(buf, static_cast<size_t>(n)));
}

void con_ln() { plat->out("\r\n"); }

void con_writeln(std::string_view text) {
  emit(text);
  con_ln();
}

bool con_read_line() {
  check_signal();
  plat->out_flush();
  return plat->read_line();
}

int con_read_key() {
  check_signal();
  plat->out_flush();
  return plat->read_key();
}

bool con_key_waiting() {
  check_signal();
  return plat->key_waiting();
}
