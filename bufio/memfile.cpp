// SPDX-License-Identifier: GPL-2.0-or-later
#include "bufio/memfile.h"

#include <cstdio>
#include <cstdlib>

#include "bufio/imgformat.h"
#include "platform/lang.h"

namespace {

// Printable ASCII, tabs and line ends, and UTF-8 sequences, with a line end: a source
// text or a listing rather than a firmware image.
bool plain_text(std::string_view t) {
  bool line_end = false;
  for (size_t i = 0; i < t.size() && i < 32768; ++i) {
    const auto c = static_cast<unsigned char>(t[i]);
    if (c == '\n') line_end = true;
    else if (c == '\t' || c == '\r' || c == '\f' || (c >= 0x20 && c < 0x7F) || c >= 0x80) continue;
    else return false;
  }
  return line_end;
}

}  // namespace

bool mem_values(std::string_view text, std::vector<uint8_t>& out, std::string& err) {
  out.clear();
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == ',' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && text[end] != ',' && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
           text[end] != '\n')
      ++end;
    const std::string word(text.substr(i, end - i));
    int base = 10;
    std::string digits = word;
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
      base = 16;
      digits = word.substr(2);
    } else if (word.size() > 2 && word[0] == '0' && (word[1] == 'b' || word[1] == 'B')) {
      base = 2;
      digits = word.substr(2);
    } else if (word.size() > 1 && word[0] == '0') {
      base = 8;
      digits = word.substr(1);
    }
    char* stop = nullptr;
    const long v = digits.empty() || digits[0] == '-' || digits[0] == '+' ? -1 : std::strtol(digits.c_str(), &stop, base);
    if (v < 0 || v > 255 || stop == nullptr || *stop != '\0') {
      err = trf("\"%s\" не является значением байта (0-255: 0xE2, 226, 0342, 0b11100010)", word.c_str());
      return false;
    }
    out.push_back(static_cast<uint8_t>(v));
    i = end;
  }
  return true;
}

bool mem_parse(std::string_view content, char fmt, bool eeprom, int32_t size, memimage& img, std::string& err) {
  img.bytes.assign(static_cast<size_t>(size), 0xFF);
  img.extent = 0;
  err.clear();
  if (fmt == 'm' || fmt == 'h' || fmt == 'd' || fmt == 'o' || fmt == 'b') {
    std::vector<uint8_t> v;
    if (!mem_values(content, v, err)) return false;
    if (v.empty()) {
      err = tr("значений нет");
      return false;
    }
    img.extent = static_cast<int32_t>(v.size());
    for (size_t a = 0; a < v.size() && a < img.bytes.size(); ++a) img.bytes[a] = v[a];
    return true;
  }
  imgfmt f = fmt == 'i' ? imgfmt::ihex : fmt == 's' ? imgfmt::srec : fmt == 'e' ? imgfmt::elf : imgfmt::raw;
  size_t skip = 0;
  if (fmt == 'a') {
    f = img_detect(content.substr(0, 4096));
    if (f == imgfmt::raw) {
      const imglead lead = img_lead(content.substr(0, 4096));
      const imgfmt after = lead.at == 0 ? imgfmt::raw : img_detect(content.substr(lead.at, 4096));
      if (after == imgfmt::ihex || after == imgfmt::srec) f = after;
    }
  }
  if ((f == imgfmt::ihex || f == imgfmt::srec) && content.substr(0, 3) == "\xEF\xBB\xBF") skip = 3;
  if (f == imgfmt::raw) {
    img.plain_text = fmt == 'a' && plain_text(content);
    img.extent = static_cast<int32_t>(content.size());
    for (size_t a = 0; a < content.size() && a < img.bytes.size(); ++a) img.bytes[a] = static_cast<uint8_t>(content[a]);
    return true;
  }
  imgcontent parsed;
  img_parse(f, content.substr(skip), parsed);
  if (!parsed.error.empty()) {
    err = parsed.error;
    return false;
  }
  const auto area = static_cast<size_t>(eeprom && parsed.count[static_cast<size_t>(imgarea::eeprom)] > 0
                                            ? imgarea::eeprom
                                            : imgarea::program);
  const std::vector<bool>& given = parsed.given[area];
  for (size_t a = 0; a < given.size(); ++a) {
    if (!given[a]) continue;
    img.extent = static_cast<int32_t>(a) + 1;
    if (a < img.bytes.size()) img.bytes[a] = parsed.bytes[area][a];
  }
  return true;
}

std::string mem_text(char fmt, const uint8_t* data, size_t n, std::string& err) {
  err.clear();
  switch (fmt) {
    case 'r':
      return std::string(reinterpret_cast<const char*>(data), n);
    case 'i':
      return img_write(imgform{imgfmt::ihex}, data, n);
    case 's':
      return img_write(imgform{imgfmt::srec}, data, n);
    case 'h':
    case 'd':
    case 'o':
    case 'b': {
      std::string s;
      for (size_t i = 0; i < n; ++i) {
        char v[16];
        if (fmt == 'h') std::snprintf(v, sizeof v, "0x%02x", data[i]);
        else if (fmt == 'd') std::snprintf(v, sizeof v, "%u", data[i]);
        else if (fmt == 'o') std::snprintf(v, sizeof v, data[i] != 0 ? "0%o" : "0", data[i]);
        else {
          v[0] = '0';
          v[1] = 'b';
          for (int k = 0; k < 8; ++k) v[2 + k] = (data[i] >> (7 - k)) & 1 ? '1' : '0';
          v[10] = '\0';
        }
        if (i != 0) s += ',';
        s += v;
      }
      return s + "\n";
    }
    default:
      err = trf("формат %c для записи файла не годится (годятся r, i, s, h, d, o, b)", fmt);
      return "";
  }
}
