// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/cfgread.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "bufio/imgfile.h"
#include "driver/hints.h"
#include "driver/partdb.h"
#include "driver/runrec.h"
#include "interp/diginput.h"
#include "platform/console.h"
#include "platform/exit.h"
#include "platform/files.h"
#include "platform/io.h"
#include "platform/lang.h"
#include "platform/note.h"

std::string system_ini = "/etc/pelk/PELK.INI";
int fast_setting = -1;

namespace {

// A PELK.INI beside the program in its installed folder, which is not read.
std::string stale_beside;

// The run's note on a PELK_LANG that names no language has been written.
bool lang_noted = false;

void note_lang_env_once() {
  if (lang_noted) return;
  lang_noted = true;
  note_lang_env();
}

constexpr std::array<std::string_view, 7> template_lines{
    "# *** Конфигурационный файл для программатроа PELK ***",
    "# Номер порта LPT: (удалите знак # перед выбранным значением)",
    "# LPT_PORT=1",
    "LPT_PORT=2",
    "# LPT_PORT=3",
    "# Задержка при обмене по SPI (0-65535)",
    "SPIDELAY=0",
};

[[noreturn]] void access_error(const std::string& name, int err) {
  note_lang_env_once();
  con_write("\r\nНет доступа к файлу ");
  con_write(name);
  con_write("  err=");
  con_num(err);
  con_ln();
  halt(1);
}

// The template's remarks in the run's language (PELK_LANG decides it: there is no file
// yet), its keys and values as they are.
[[noreturn]] void write_template(const std::string& name) {
  note_lang_env_once();
  con_writeln("Создание заготовки конфигурационного файла");
  unique_fd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) access_error(name, errno);
  std::string text;
  for (std::string_view line : template_lines) {
    text += to_cp866(line.starts_with('#') ? lang_text(line) : std::string(line));
    text += "\r\n";
  }
  if (write_full(fd.get(), text.data(), text.size()) != 0) fatal_file_error(name, errno);
  if (fd.close() != 0) fatal_file_error(name, errno);
  con_writeln("Откорректируйте конфигурацоинный файл!");
  halt(0);
}

std::string upper_latin(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

// The configuration file: the one PELK_INI names; else PELK.INI beside the executable
// when it is there or that folder is writable, unless that folder is the one the
// program is installed in (nothing is ever written there, and a file left there would
// hide every user's own); else the user's own file; else the system-wide one; else the
// user's, which `folder` then names so that it can be created for the template.
std::string config_name(std::string& folder) {
  if (const char* named = std::getenv("PELK_INI"); named != nullptr && *named != '\0') return named;
  const std::string exe = plat->exe_path();
  const size_t slash = exe.rfind('/');
  if (slash == std::string::npos) {
    note_lang_env_once();
    con_writeln("Не могу найти рабочий каталог");
    halt(1);
  }
  const std::string beside = exe.substr(0, slash + 1) + "PELK.INI";
  const std::string exe_dir = slash == 0 ? "/" : exe.substr(0, slash);
  if (!installed_folder(exe_dir)) {
    if (folder_writable(exe_dir) || (path_exists(beside) && !folder_open_to_all(exe_dir))) return beside;
  } else if (path_exists(beside)) {
    stale_beside = beside;
  }
  const std::string user = xdg_folder("XDG_CONFIG_HOME", ".config");
  if (!user.empty() && path_exists(user + "/PELK.INI")) return user + "/PELK.INI";
  if (path_exists(system_ini)) return system_ini;
  if (user.empty()) {
    note_lang_env_once();
    con_writeln("Не могу найти рабочий каталог");
    halt(1);
  }
  folder = user;
  return user + "/PELK.INI";
}

// One KEY=VALUE of a line: the key's word, blanks allowed around the "=".
struct Setting {
  std::string key;         // upper case; "" for an "=" with no word before it
  std::string value;       // the first word after the "=", as written
  bool blanks = false;     // blanks before or after the "="
  bool in_remark = false;  // after a "#" in the line
};

std::vector<Setting> settings_of(std::string_view raw, const std::string& line) {
  std::vector<Setting> v;
  size_t remark = line.find('#');
  for (size_t eq = line.find('='); eq != std::string::npos; eq = line.find('=', eq + 1)) {
    Setting s;
    size_t k = eq;
    while (k > 0 && blank(line[k - 1])) --k;
    const size_t key_end = k;
    while (k > 0 && (std::isalnum(static_cast<unsigned char>(line[k - 1])) || line[k - 1] == '_')) --k;
    s.key = line.substr(k, key_end - k);
    size_t at = eq + 1;
    while (at < line.size() && blank(line[at])) ++at;
    s.blanks = key_end != eq || at != eq + 1;
    size_t end = at;
    while (end < raw.size() && !blank(raw[end]) && raw[end] != '#') ++end;
    s.value = std::string(raw.substr(at, end - at));
    s.in_remark = remark != std::string::npos && k > remark;
    v.push_back(std::move(s));
  }
  return v;
}

enum class takes { port, delay, device, flag, charset, file, lang };
struct KeyRule {
  std::string_view key;
  takes what;
};
// Every key of the file: the two of the port and the delay, then the optional ones.
constexpr std::array<KeyRule, 11> key_rules{{
    {"LPT_PORT", takes::port},
    {"SPIDELAY", takes::delay},
    {"PARPORT", takes::device},
    {"SIGCHECK", takes::flag},
    {"FAST", takes::flag},
    {"CHARSET", takes::charset},
    {"PARTS", takes::file},
    {"PREFLIGHT", takes::flag},
    {"UNSAFE_FUSES", takes::flag},
    {"RAWTEXT", takes::flag},
    {"LANG", takes::lang},
}};

constexpr size_t key_index(std::string_view key) {
  for (size_t i = 0; i < key_rules.size(); ++i)
    if (key_rules[i].key == key) return i;
  return key_rules.size();
}

const KeyRule* rule_of(std::string_view key) {
  for (const KeyRule& r : key_rules)
    if (r.key == key) return &r;
  return nullptr;
}

// What the reader makes of the file besides the port and the delay, and the remarks on
// it: each finding one line on standard error once the configuration line is complete.
struct Lint {
  std::string name;
  std::vector<std::pair<int, std::string>> findings;  // by line; 0 for the file as a whole
  std::array<int, key_rules.size()> last_line{};         // the line each key was last taken from
  std::array<std::string, key_rules.size()> in_force{};  // the optional values taken

  void finding(int line_no, const std::string& text) {
    findings.emplace_back(line_no, name + ":" + std::to_string(line_no) + ": " + text);
  }
};

std::string shown(const Setting& s) { return s.key + "=" + s.value; }

// Looks at one line's settings: notes what is not taken and returns the optional
// values taken, by key, for the reader (the last one of a key wins).
void lint_line(Lint& lint, int line_no, std::string_view raw, const std::string& line,
               std::array<const Setting*, key_rules.size()>& taken, const std::vector<Setting>& settings) {
  std::array<bool, key_rules.size()> seen{};
  if (settings.empty()) {
    if (line.find_first_not_of(" \t") != std::string::npos && line.find_first_not_of(" \t") != line.find('#'))
      lint.finding(line_no, trf("строка не вида KEY=VALUE, игнорируется: %s", std::string(raw).c_str()));
    return;
  }
  for (const Setting& s : settings) {
    const KeyRule* rule = rule_of(s.key);
    // LPT_PORT and SPIDELAY: found anywhere in a line, "=" right after the key.
    const bool base_key = rule != nullptr && (rule->what == takes::port || rule->what == takes::delay);
    if (rule == nullptr) {
      if (s.in_remark) continue;  // a remark's own words
      if (s.key.empty()) {
        lint.finding(line_no, tr("\"=\" без ключа перед ним, игнорируется"));
        continue;
      }
      std::array<std::string_view, key_rules.size()> keys{};
      for (size_t i = 0; i < key_rules.size(); ++i) keys[i] = key_rules[i].key;
      // The port and the delay are found anywhere in a line, also at the end of a longer word.
      if (const KeyRule* tail = rule_of(s.key.substr(s.key.size() > 8 ? s.key.size() - 8 : 0));
          tail != nullptr && (tail->what == takes::port || tail->what == takes::delay) && !s.blanks) {
        lint.finding(line_no, trf("неизвестный ключ %s: всё же прочитан как %s=", s.key.c_str(), std::string(tail->key).c_str()));
        continue;
      }
      if (std::string_view near = nearest(s.key, keys, 2); !near.empty())
        lint.finding(line_no, trf("неизвестный ключ %s, игнорируется; может быть, имелся в виду %s?", s.key.c_str(),
                                  std::string(near).c_str()));
      else
        lint.finding(line_no, trf("неизвестный ключ %s, игнорируется", s.key.c_str()));
      continue;
    }
    const size_t i = static_cast<size_t>(rule - key_rules.data());
    if (s.in_remark && !base_key) continue;  // an optional key in a remark is not read
    if (base_key && s.blanks) {
      lint.finding(line_no, trf("пробелы вокруг \"=\": %s из этой строки не читается; пишите %s=%s", s.key.c_str(),
                                s.key.c_str(), s.value.c_str()));
      continue;
    }
    if (base_key && s.in_remark)
      lint.finding(line_no, trf("%s= читается, хотя перед ним стоит \"#\": комментарий начинается только с \"#\" в первой "
                                "колонке",
                                s.key.c_str()));
    if (seen[i]) {
      lint.finding(line_no, trf("%s задан в этой строке дважды: действует первый", s.key.c_str()));
      continue;
    }
    const std::string v = upper_latin(s.value);
    bool ok = true;
    switch (rule->what) {
      case takes::port:
        if (v.empty() || v[0] < '1' || v[0] > '3')
          lint.finding(line_no, trf("%s: номер порта - 1, 2 или 3", shown(s).c_str())), ok = false;
        else if (v.size() > 1)
          lint.finding(line_no, trf("%s: учитывается только первый символ, порт %s", shown(s).c_str(), v.substr(0, 1).c_str()));
        break;
      case takes::delay: {
        int32_t n = 0;
        int16_t ndig = 0;
        diginput(v.c_str(), n, ndig);
        if (ndig == 0)
          lint.finding(line_no, trf("%s: не число, задержка 0", shown(s).c_str()));
        else if (static_cast<size_t>(ndig) < v.size())
          lint.finding(line_no, trf("%s: прочитано только %d", shown(s).c_str(), static_cast<int>(n)));
        if (n > 65535)
          lint.finding(line_no, trf("SPIDELAY=%d больше 65535: задержка %d, младшие 16 бит значения", static_cast<int>(n),
                                    static_cast<int>(n & 0xFFFF)));
        break;
      }
      case takes::device:
        if (s.value.empty()) lint.finding(line_no, tr("PARPORT= не называет устройство: порт ищется по базовому адресу"));
        break;
      case takes::flag:
        if (v != "0" && v != "1") lint.finding(line_no, trf("%s: допустимо 0 или 1, игнорируется", shown(s).c_str())), ok = false;
        break;
      case takes::charset:
        if (s.value.empty()) lint.finding(line_no, tr("CHARSET= не называет кодировку, игнорируется")), ok = false;
        break;
      case takes::file:
        if (s.value.empty()) lint.finding(line_no, trf("%s= не называет файл, игнорируется", s.key.c_str())), ok = false;
        break;
      case takes::lang:
        if (v != "EN" && v != "RU") lint.finding(line_no, trf("%s: допустимо en или ru, игнорируется", shown(s).c_str())), ok = false;
        break;
    }
    seen[i] = true;
    if (!ok) continue;
    if (lint.last_line[i] != 0 && lint.last_line[i] != line_no)
      lint.finding(line_no, trf("%s задан также в строке %d: действует эта строка (%d)", s.key.c_str(), lint.last_line[i],
                                line_no));
    lint.last_line[i] = line_no;
    if (!base_key) taken[i] = &s;
  }
}

// The console's encoding that CHARSET= names, unless PELK_CHARSET names one.
void take_charset(Lint& lint, const std::string& name, int line_no) {
  if (const char* env = std::getenv("PELK_CHARSET"); env != nullptr && *env != '\0') {
    lint.finding(line_no, trf("CHARSET=%s: задана переменная PELK_CHARSET=%s, действует она", name.c_str(), env));
    lint.in_force[key_index("CHARSET")].clear();
    return;
  }
  const CharsetResult r = con_set_charset(name);
  if (r == CharsetResult::ok) return;
  if (r == CharsetResult::unknown)
    lint.finding(line_no, trf("CHARSET=%s: такой кодировки iconv не знает, игнорируется (например, UTF-8, CP866, KOI8-R; "
                              "список выдаёт iconv -l)",
                              name.c_str()));
  else
    lint.finding(line_no, trf("CHARSET=%s: кодировка пишет ASCII не как ASCII, игнорируется (например, UTF-8, CP866, "
                              "KOI8-R; список выдаёт iconv -l)",
                              name.c_str()));
  lint.in_force[key_index("CHARSET")].clear();
}

// The console's language that LANG= names, unless PELK_LANG names one.
// The language is set before the file's lines are looked at (lang_of_file); here what
// is said about it.
void take_lang(Lint& lint, const std::string& value, int line_no) {
  if (lang_env_given()) {
    lint.finding(line_no, trf("LANG=%s: задана переменная PELK_LANG=%s, действует она", value.c_str(), std::getenv("PELK_LANG")));
    lint.in_force[key_index("LANG")].clear();
  }
}

// Calls f(line number, line as written, line upper-cased) for each line of the file
// that is not a comment. Every line is read whole; a CR before the LF is not part of
// it, nor what follows a NUL. At least one line is looked at, even in an empty file.
template <class F>
void for_each_line(const std::string& text, F f) {
  size_t pos = 0;
  int line_no = 0;
  do {
    ++line_no;
    size_t end = text.find('\n', pos);
    std::string_view raw = std::string_view(text).substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    pos = end == std::string::npos ? text.size() : end + 1;
    if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
    raw = raw.substr(0, raw.find('\0'));
    const std::string line = upper_latin(raw);
    if (!line.empty() && line[0] == '#') continue;
    f(line_no, raw, line);
  } while (pos < text.size());
}

// LANG= of the file as the reader takes it (the last one it takes wins), unless
// PELK_LANG names a language: the run's language from here on.
void lang_of_file(const std::string& text) {
  if (lang_env_given()) return;
  Lint scratch;
  std::string lang;
  for_each_line(text, [&](int line_no, std::string_view raw, const std::string& line) {
    const std::vector<Setting> settings = settings_of(raw, line);
    std::array<const Setting*, key_rules.size()> taken{};
    lint_line(scratch, line_no, raw, line, taken, settings);
    if (const Setting* s = taken[key_index("LANG")]) lang = s->value;
  });
  if (!lang.empty()) lang_set_english(upper_latin(lang) == "EN");
}

void report(const Lint& lint) {
  std::string force;
  for (size_t i = 0; i < key_rules.size(); ++i)
    if (!lint.in_force[i].empty()) {
      if (!force.empty()) force += ", ";
      force += key_rules[i].key;
      force += "=" + lint.in_force[i];
    }
  if (!force.empty()) note(trf("действующие настройки: %s", force.c_str()));
  std::vector<std::pair<int, std::string>> findings = lint.findings;
  std::stable_sort(findings.begin(), findings.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
  for (const auto& f : findings) note(f.second);
}

}  // namespace

void note_lang_env() {
  const char* v = std::getenv("PELK_LANG");
  if (v == nullptr || *v == '\0' || lang_env_given()) return;
  if (lang_english())
    note(trf("PELK_LANG=%s не называет язык (en или ru): действует LANG=en файла конфигурации", v));
  else
    note(trf("PELK_LANG=%s не называет язык (en или ru): тексты остаются русскими", v));
}

void cfgread() {
  stale_beside.clear();
  lang_noted = false;
  std::string folder;
  const std::string name = config_name(folder);
  con_write(name);
  con_write(" --->  ");

  unique_fd fd(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) {
      if (!folder.empty())
        if (int err = make_private_dirs(folder); err != 0) access_error(name, err);
      write_template(name);
    }
    access_error(name, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) access_error(name, errno);
  if (S_ISDIR(st.st_mode)) access_error(name, EISDIR);
  if (!S_ISREG(st.st_mode)) access_error(name, EINVAL);

  std::string text;
  std::array<char, 4096> chunk{};
  for (;;) {
    long got = read_full(fd.get(), chunk.data(), chunk.size());
    if (got < 0) {
      const int err = errno;
      note_lang_env_once();
      fatal_file_error(name, err);
    }
    text.append(chunk.data(), static_cast<size_t>(got));
    if (got < static_cast<long>(chunk.size())) break;
  }
  if (fd.close() != 0) {
    const int err = errno;
    note_lang_env_once();
    fatal_file_error(name, err);
  }

  uint8_t port = 0;
  int32_t spd = INT32_MIN;
  bool port_line = false, delay_line = false;
  Lint lint;
  lint.name = name;
  std::string charset;
  int charset_line = 0;
  std::string lang;
  int lang_line = 0;
  // The run's language first: every line about the file is written in it.
  lang_of_file(text);
  note_lang_env_once();
  for_each_line(text, [&](int line_no, std::string_view raw, const std::string& line) {
    // The optional settings: each key's word, blanks around the "=" allowed, its value
    // the first word after it as written; not in a remark after a "#"; a value the key
    // does not take leaves the setting as it was.
    const std::vector<Setting> settings = settings_of(raw, line);
    std::array<const Setting*, key_rules.size()> taken{};
    lint_line(lint, line_no, raw, line, taken, settings);
    for (size_t i = 0; i < key_rules.size(); ++i)
      if (taken[i] != nullptr) lint.in_force[i] = key_rules[i].what == takes::flag ? upper_latin(taken[i]->value) : taken[i]->value;
    if (const Setting* s = taken[key_index("PARPORT")]) parport = s->value;
    // SIGCHECK=1: a chip that does not answer as the one named stops every run;
    // SIGCHECK=0: it stops none (without the line it stops a run that changes the chip).
    if (const Setting* s = taken[key_index("SIGCHECK")]) sigcheck_setting = s->value == "1" ? 1 : 0;
    // FAST=1: the fast sequences (same commands, messages, results; fewer accesses).
    if (const Setting* s = taken[key_index("FAST")]) {
      b.fast = s->value == "1";
      fast_setting = b.fast ? 1 : 0;
    }
    if (const Setting* s = taken[key_index("CHARSET")]) {
      charset = s->value;
      charset_line = line_no;
    }
    // LANG=en: the console's texts in English from here on (LANG=ru: Russian, as without it).
    if (const Setting* s = taken[key_index("LANG")]) {
      lang = s->value;
      lang_line = line_no;
    }
    if (size_t at = line.find("LPT_PORT="); at != std::string::npos) {
      port_line = true;
      const size_t next = at + 9;
      const unsigned char c = next < line.size() ? static_cast<unsigned char>(line[next]) : 0;
      port = static_cast<uint8_t>(c - 0x30);
    }
    // RAWTEXT=1: a raw image that is plain text may be written.
    if (const Setting* s = taken[key_index("RAWTEXT")]) rawtext_ok = s->value == "1";
    // PARTS=FILE: the part database for chip names beyond the built-in table, the file
    // name as written.
    if (const Setting* s = taken[key_index("PARTS")]) partsfile = s->value;
    // UNSAFE_FUSES=1: fuse values that end serial programming are written too.
    if (const Setting* s = taken[key_index("UNSAFE_FUSES")]) unsafe_fuses = s->value == "1";
    // PREFLIGHT=1: the adapter's loopback before the power-up.
    if (const Setting* s = taken[key_index("PREFLIGHT")]) preflight = s->value == "1";
    if (size_t at = line.find("SPIDELAY="); at != std::string::npos) {
      delay_line = true;
      int16_t ndig = 0;
      diginput(line.c_str() + at + 9, spd, ndig);
    }
  });
  if (!charset.empty()) take_charset(lint, charset, charset_line);
  if (!lang.empty()) take_lang(lint, lang, lang_line);
  if (!stale_beside.empty())
    lint.findings.emplace_back(0, trf("%s не читается: он лежит в каталоге, куда установлена программа; общесистемные "
                                      "настройки - в %s",
                                      stale_beside.c_str(), system_ini.c_str()));

  // A key the file lacks altogether is named, with what the run takes instead.
  if (!port_line)
    lint.findings.emplace_back(0, trf("%s: нет строки LPT_PORT=: порт не задан (LPT_PORT=1, 2 или 3)", name.c_str()));
  if (!delay_line) lint.findings.emplace_back(0, trf("%s: нет строки SPIDELAY=: задержка 0", name.c_str()));

  // A relative part database is taken from the configuration file's folder.
  if (!partsfile.empty() && partsfile[0] != '/') {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) partsfile = name.substr(0, slash + 1) + partsfile;
  }
  if (port < 1 || port > 3) {
    con_num(port);
    con_writeln(" - неправильный номер порта");
    report(lint);
    halt(1);
  }
  lptvar.por = aportarray[port];
  con_write("lpt");
  con_num(port);
  con_write("  ");
  b.spidelay = static_cast<uint16_t>(spd & 0xFFFF);
  con_write("spi_delay=");
  con_num(spd);
  con_write("    version ");
  con_writeln(version);
  report(lint);
}
