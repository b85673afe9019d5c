// SPDX-License-Identifier: GPL-2.0-or-later
// The console's language: the catalogue po/en.po against the texts the sources hold,
// whole runs in English beside the same runs in Russian, the switches (PELK_LANG,
// PELK.INI's LANG=) and a catalogue that is missing or broken.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/lang.h"
#include "support/process.h"
#include "support/run.h"

using testing_support::Proc;
using testing_support::run_process;
using testing_support::RunResult;
using testing_support::Sandbox;
using testing_support::Spawn;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

bool ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The escapes a C++ literal and a PO string share, resolved.
std::string unescape(const std::string& s) {
  std::string r;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      r += s[i];
      continue;
    }
    const char e = s[++i];
    switch (e) {
      case 'n': r += '\n'; break;
      case 'r': r += '\r'; break;
      case 't': r += '\t'; break;
      case 'a': r += '\a'; break;
      default: r += e; break;  // \\ \" \'
    }
  }
  return r;
}

// The string literals of a C++ source, adjacent ones joined, comments and character
// literals skipped.
std::vector<std::string> literals(const std::string& src) {
  std::vector<std::string> out;
  bool joining = false;
  size_t i = 0;
  while (i < src.size()) {
    if (src.compare(i, 2, "//") == 0) {
      i = src.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (src.compare(i, 2, "/*") == 0) {
      i = src.find("*/", i + 2);
      if (i == std::string::npos) break;
      i += 2;
      continue;
    }
    const char c = src[i];
    if (c == '\'' || c == '"') {
      size_t j = i + 1;
      while (j < src.size() && src[j] != c) j += src[j] == '\\' ? 2 : 1;
      if (c == '"') {
        std::string text = unescape(src.substr(i + 1, j - i - 1));
        if (joining)
          out.back() += text;
        else
          out.push_back(text);
      }
      joining = c == '"';
      i = j + 1;
      continue;
    }
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') joining = false;
    ++i;
  }
  return out;
}

// Every Russian text of the program's sources.
std::set<std::string> program_texts() {
  std::set<std::string> texts;
  for (const char* dir : {"driver", "interp", "bufio", "adapter", "spi", "chipops", "platform", "app", "sim"})
    for (const auto& e : std::filesystem::directory_iterator(std::string(PELK_SOURCE_DIR) + "/" + dir)) {
      const std::string ext = e.path().extension().string();
      if (ext != ".cpp" && ext != ".h") continue;
      for (const std::string& s : literals(slurp(e.path().string())))
        if (!ascii(s)) texts.insert(s);
    }
  return texts;
}

// The catalogue's entries, msgid to msgstr (the header's empty msgid left out).
std::map<std::string, std::string> catalogue(const std::string& path) {
  std::map<std::string, std::string> entries;
  std::istringstream in(slurp(path));
  std::string line, id, str;
  std::string* into = nullptr;
  auto flush = [&] {
    if (!id.empty()) entries[unescape(id)] = unescape(str);
    id.clear();
    str.clear();
    into = nullptr;
  };
  auto quoted = [](const std::string& l) {
    const size_t a = l.find('"'), b = l.rfind('"');
    return a == std::string::npos || b <= a ? std::string() : l.substr(a + 1, b - a - 1);
  };
  while (std::getline(in, line)) {
    if (line.rfind("msgid ", 0) == 0) {
      flush();
      id = quoted(line);
      into = &id;
    } else if (line.rfind("msgstr ", 0) == 0) {
      str = quoted(line);
      into = &str;
    } else if (!line.empty() && line[0] == '"' && into != nullptr) {
      *into += quoted(line);
    }
  }
  flush();
  return entries;
}

size_t count_of(const std::string& s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

std::string leading_space(const std::string& s) { return s.substr(0, s.find_first_not_of(" \r\n\t")); }
std::string trailing_space(const std::string& s) {
  const size_t last = s.find_last_not_of(" \r\n\t");
  return last == std::string::npos ? s : s.substr(last + 1);
}

// A printf format's conversions in order ("%s%d%%"): trf fills the catalogue's format
// with the arguments the Russian one takes.
std::string conversions(const std::string& s) {
  std::string r;
  for (size_t i = s.find('%'); i != std::string::npos; i = s.find('%', i)) {
    const size_t end = s.find_first_of("%sdiuxXcpfgeEl", i + 1);
    if (end == std::string::npos) break;
    size_t stop = end;
    while (stop + 1 < s.size() && s[stop] == 'l') ++stop;  // %ld, %lld
    r += s.substr(i, stop - i + 1);
    i = stop + 1;
  }
  return r;
}

TEST(Catalogue, EveryRussianTextHasItsEnglishOne) {
  const std::set<std::string> texts = program_texts();
  const auto entries = catalogue(PELK_SOURCE_DIR "/po/en.po");
  ASSERT_GT(texts.size(), 100u) << "the sources' texts were not found";
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    const auto it = entries.find(t);
    if (it == entries.end()) {
      ADD_FAILURE() << "no entry in po/en.po";
      continue;
    }
    const std::string& en = it->second;
    EXPECT_FALSE(en.empty());
    EXPECT_TRUE(ascii(en)) << en;
    // The same line structure: line ends, and the blanks a text starts and ends with
    // (a text that ends in a blank is followed by a number or a name on its line).
    EXPECT_EQ(count_of(en, '\n'), count_of(t, '\n')) << en;
    EXPECT_EQ(count_of(en, '\r'), count_of(t, '\r')) << en;
    EXPECT_EQ(leading_space(en), leading_space(t)) << en;
    EXPECT_EQ(trailing_space(en), trailing_space(t)) << en;
    EXPECT_EQ(conversions(en), conversions(t)) << en;
  }
  // An entry no source has any more is a text that changed without its translation.
  for (const auto& [id, en] : entries) EXPECT_TRUE(texts.count(id)) << "po/en.po has a text the sources lack: " << id;
}

// Sets or unsets an environment variable for one test.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value != nullptr)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  }
  ~Env() {
    if (had_)
      ::setenv(name_, old_.c_str(), 1);
    else
      ::unsetenv(name_);
  }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  bool had_ = false;
  std::string old_;
};

std::string image16() {
  std::string s;
  for (int i = 0; i < 16; ++i) s += static_cast<char>(0x11 * i + 3);
  return s;
}

// A run's output with its folder's name as "SANDBOX", so that runs in two folders compare.
RunResult masked(RunResult r, const Sandbox& sb) {
  for (std::string* s : {&r.raw, &r.out, &r.err})
    for (size_t at = s->find(sb.path()); at != std::string::npos; at = s->find(sb.path()))
      s->replace(at, sb.path().size(), "SANDBOX");
  return r;
}

struct LangCase {
  const char* name;
  std::vector<std::string> args;
  std::string input = "";
  std::string ini = "LPT_PORT=2\nSPIDELAY=0\n";
  bool image = true;          // fw.bin holds 16 bytes before the run
  std::string faults = "";    // the socket's
  uint64_t signal_at = 0;     // a SIGTERM at this port access
  std::string socket = "";    // the socket's chip.ini, when it holds a chip already
  std::vector<std::pair<std::string, std::string>> files = {};  // further files of the folder
};

void PrintTo(const LangCase& c, std::ostream* os) { *os << c.name; }

RunResult run_case(const LangCase& c, const char* lang) {
  Env env("PELK_LANG", lang);
  Sandbox sb;
  if (!c.ini.empty()) sb.ini(c.ini);
  if (c.image) sb.write("fw.bin", image16());
  sb.sim.faults = c.faults;
  sb.allow_violations = !c.faults.empty();
  sb.signal_at_access = c.signal_at;
  if (!c.socket.empty()) {
    std::filesystem::create_directories(sb.path("socket"));
    sb.write("socket/chip.ini", c.socket);
  }
  for (const auto& [name, bytes] : c.files) sb.write(name, bytes);
  return masked(sb.run(c.args, c.input), sb);
}

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

class EnglishRun : public ::testing::TestWithParam<LangCase> {};

// English only, and the run otherwise the same: its exit code, its lines, and each
// line the Russian run writes without a Russian word (numbers, names, signatures).
TEST_P(EnglishRun, SameRunInEnglishOnly) {
  const LangCase& c = GetParam();
  const RunResult ru = run_case(c, nullptr);
  const RunResult en = run_case(c, "en");
  EXPECT_FALSE(ascii(ru.raw) && ascii(ru.err)) << "the case writes no Russian text: " << ru.out << ru.err;
  EXPECT_TRUE(ascii(en.raw)) << en.out;
  EXPECT_EQ(en.code, ru.code);
  EXPECT_EQ(count_of(en.raw, '\n'), count_of(ru.raw, '\n')) << ru.out << "\n----\n" << en.out;
  const auto ru_lines = lines_of(ru.raw), en_lines = lines_of(en.raw);
  ASSERT_EQ(en_lines.size(), ru_lines.size()) << ru.out << "\n----\n" << en.out;
  for (size_t i = 0; i < ru_lines.size(); ++i) {
    if (ascii(ru_lines[i])) {
      EXPECT_EQ(en_lines[i], ru_lines[i]) << "line " << i;
    }
  }
  // Standard error too: line for line, each Russian line with Russian words (one language
  // per run), none in English.
  EXPECT_TRUE(ascii(en.err)) << en.err;
  const auto ru_err = lines_of(ru.err), en_err = lines_of(en.err);
  EXPECT_EQ(en_err.size(), ru_err.size()) << ru.err << "\n----\n" << en.err;
  for (const std::string& l : ru_err) EXPECT_FALSE(ascii(l)) << "a line not in Russian: " << l;
}

const std::vector<LangCase> kCases = {
    {"program_and_verify", {"at90s2313", "fw.bin", "b", "etwp16cp16"}},
    {"usage", {}, "\n"},
    {"help", {"--help"}},
    {"prompt_insert_the_chip", {"at90s2313", "fw.bin", "p", "wp16cp16"}, "\n"},
    {"prompt_overwrite_the_file", {"at90s2313", "fw.bin", "b", "rp16"}, "y"},
    {"read_into_a_new_file", {"at90s2313", "new.bin", "b", "rp16rd16"}},
    {"serial_avr", {"at90s2313", "fw.bin", "s", "etwp16cp16rd8"}},
    {"serial_mcs51", {"at89s8252", "fw.bin", "s", "ewp16cp16"}},
    {"serial_mega", {"mega103", "fw.bin", "s", "ewp16cp16"}},
    {"fuse_and_lock_avr", {"at90s2313", "fw.bin", "b", "f?l3"}},
    {"fuse_write_mega", {"mega103", "fw.bin", "b", "f?f0l?"}},
    {"fuse_in_serial_mode", {"at90s2313", "fw.bin", "s", "f?"}},
    {"lock_mcs51", {"at89c2051", "fw.bin", "b", "ewp16l2"}},
    {"lock_read_mcs51", {"at89c51", "fw.bin", "h", "l?"}},
    {"lock_serial", {"at89s8252", "fw.bin", "s", "l?l2"}},
    {"unknown_chip", {"at90s9999", "fw.bin", "b", "e"}, "\n"},
    {"mode_not_of_the_chip", {"at90s2313", "fw.bin", "l", "e"}},
    {"no_parallel_mode", {"at89s53", "fw.bin", "p", "e"}},
    {"bad_mode", {"at90s2313", "fw.bin", "x", "e"}},
    {"bad_operation", {"at90s2313", "fw.bin", "b", "eq"}},
    {"too_long_a_write", {"at90s2313", "fw.bin", "b", "wp99999"}},
    {"no_data_memory", {"at89c2051", "fw.bin", "b", "wd16"}},
    {"bad_lock_level", {"at90s2313", "fw.bin", "b", "l9"}},
    {"compare_differs", {"at90s2313", "fw.bin", "b", "cp16"}},
    {"file_missing", {"at90s2313", "none.bin", "b", "wp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", false},
    {"wrong_port", {"at90s2313", "fw.bin", "b", "e"}, "", "LPT_PORT=7\nSPIDELAY=0\n"},
    {"chip_never_ready", {"at90s2313", "fw.bin", "b", "ewp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "never-ready"},
    {"handler_on_a_signal", {"at90s2313", "fw.bin", "b", "etwp16cp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "", 3000},
    // Standard error's own lines: the checks that stop a run, notes, the configuration's lint.
    {"wrong_signature_stops", {"at90s2313", "fw.bin", "b", "ewp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "", 0,
     "type=at90s8515\n"},
    {"locked_chip_stops", {"at90s2313", "new.bin", "b", "rp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "", 0,
     "type=at90s2313\nlock=3\n"},
    {"missing_image_stops", {"at90s2313", "none.bin", "b", "ewp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", false},
    {"text_image_stops", {"at90s2313", "main.c", "b", "ewp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "", 0, "",
     {{"main.c", "int main(void) {\n  return 0;\n}\n"}}},
    {"image_beyond_the_counts", {"at90s2313", "fw.bin", "b", "ewp8cp8"}},
    {"closed_input_keeps_the_file", {"at90s2313", "fw.bin", "b", "rp16"}},
    {"hex_after_a_bom", {"at90s2313", "x.hex", "b", "ewp16cp16"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "", 0, "",
     {{"x.hex", "\xEF\xBB\xBF:10000000031425364758697A8B9CADBECFE0F102C8\n:00000001FF\n"}}},
    {"lint_of_the_configuration", {"at90s2313", "fw.bin", "b", "e"}, "",
     "LPT_PORT=2\nSPIDELAY=0\nSIGCHEK=0\nRAWTEXT=yes\n"},
    {"adapter_check_first", {"at90s2313", "fw.bin", "b", "e"}, "", "LPT_PORT=2\nSPIDELAY=0\nPREFLIGHT=1\n"},
    {"fuse_names_mega", {"mega103", "fw.bin", "b", "f?"}},
    {"missing_configuration", {"at90s2313", "fw.bin", "b", "e"}, "", ""},
    {"virtual_socket_refuses_a_file", {"at90s2313", "fw.bin", "b", "e"}, "", "LPT_PORT=2\nSPIDELAY=0\n", true, "", 0,
     "type=at90s2313\n", {{"socket/flash.bin", std::string(100, '\xFF')}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, EnglishRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<LangCase>& i) { return std::string(i.param.name); });

const std::vector<std::string> kRun = {"at90s2313", "fw.bin", "b", "etwp16cp16"};

RunResult run_ini(const std::string& ini) {
  Sandbox sb;
  sb.ini(ini);
  sb.write("fw.bin", image16());
  return masked(sb.run(kRun), sb);
}

// PELK.INI's LANG=: English from the line on, blanks around "=" allowed; the variable
// wins over it; a value it does not take leaves the run Russian and is noted.
TEST(LangSetting, IniLineAndVariable) {
  const RunResult ru = run_ini("LPT_PORT=2\nSPIDELAY=0\n");
  {
    Env env("PELK_LANG", nullptr);
    for (const char* line : {"LANG=en", "LANG = EN", "lang=en"}) {
      SCOPED_TRACE(line);
      const RunResult r = run_ini(std::string("LPT_PORT=2\nSPIDELAY=0\n") + line + "\n");
      EXPECT_EQ(r.code, 0);
      EXPECT_TRUE(ascii(r.raw)) << r.out;
      EXPECT_NE(r.out.find("No errors registered."), std::string::npos) << r.out;
      EXPECT_NE(r.err.find("settings in force: LANG="), std::string::npos) << r.err;
    }
    RunResult r = run_ini("LPT_PORT=2\nSPIDELAY=0\nLANG=ru\n");
    EXPECT_EQ(r.raw, ru.raw);
    r = run_ini("LPT_PORT=2\nSPIDELAY=0\nLANG=de\n");
    EXPECT_EQ(r.raw, ru.raw);
    EXPECT_NE(r.err.find(":3: LANG=de: допустимо en или ru, игнорируется"), std::string::npos) << r.err;
  }
  {
    Env env("PELK_LANG", "ru");
    const RunResult r = run_ini("LPT_PORT=2\nSPIDELAY=0\nLANG=en\n");
    EXPECT_EQ(r.raw, ru.raw);
    EXPECT_NE(r.err.find(":3: LANG=en: задана переменная PELK_LANG=ru, действует она"), std::string::npos) << r.err;
  }
  {
    Env env("PELK_LANG", "EN");
    const RunResult r = run_ini("LPT_PORT=2\nSPIDELAY=0\nLANG=ru\n");
    EXPECT_TRUE(ascii(r.raw)) << r.out;
  }
  {
    Env env("PELK_LANG", "english");
    const RunResult r = run_ini("LPT_PORT=2\nSPIDELAY=0\n");
    EXPECT_EQ(r.raw, ru.raw);
    EXPECT_NE(r.err.find("pelk: PELK_LANG=english не называет язык (en или ru): тексты остаются русскими"), std::string::npos)
        << r.err;
  }
  // The locale alone switches nothing.
  {
    Env env("PELK_LANG", nullptr);
    Env all("LC_ALL", "C.UTF-8");
    Env language("LANGUAGE", "en");
    EXPECT_EQ(run_ini("LPT_PORT=2\nSPIDELAY=0\n").raw, ru.raw);
  }
}

// English asked for, the catalogue missing or broken: the built-in texts, byte for byte.
class NoCatalogue : public ::testing::Test {
 protected:
  void TearDown() override { lang_catalogue_folder(""); }
};

TEST_F(NoCatalogue, TextsStayAsBuilt) {
  const RunResult ru = run_ini("LPT_PORT=2\nSPIDELAY=0\n");
  ASSERT_FALSE(ascii(ru.raw));
  Sandbox folders;
  std::filesystem::create_directories(folders.path("empty"));
  std::filesystem::create_directories(folders.path("broken/en/LC_MESSAGES"));
  folders.write("broken/en/LC_MESSAGES/pelk.mo", std::string("\xde\x12\x04\x95 not a catalogue", 20));
  std::filesystem::create_directories(folders.path("short/en/LC_MESSAGES"));
  folders.write("short/en/LC_MESSAGES/pelk.mo", "");
  Env env("PELK_LANG", "en");
  for (const char* f : {"empty", "broken", "short"}) {
    SCOPED_TRACE(f);
    lang_catalogue_folder(folders.path(f));
    EXPECT_EQ(run_ini("LPT_PORT=2\nSPIDELAY=0\n").raw, ru.raw);
  }
  // And found again.
  lang_catalogue_folder("");
  EXPECT_TRUE(ascii(run_ini("LPT_PORT=2\nSPIDELAY=0\n").raw));
}

// The built program with PELK_LANG=en in its environment finds its catalogue in the
// build tree.
TEST(LangProcess, BuiltProgramSpeaksEnglish) {
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", image16());
  Spawn s;
  s.argv = {PELK_SIM_BINARY, "at90s2313", sb.path("fw.bin"), "b", "etwp16cp16"};
  s.cwd = sb.path();
  s.env = {"PELK_LANG=en", "PELK_INI=" + sb.path("PELK.INI"), "PELK_SIM_SOCKET=" + sb.path("socket")};
  const Proc p = run_process(s);
  EXPECT_EQ(p.code, 0) << p.out << p.err;
  EXPECT_TRUE(ascii(p.out)) << p.out;
  EXPECT_NE(p.out.find("Chip: at90s2313   Parallel mode\r\n"), std::string::npos) << p.out;
  EXPECT_NE(p.out.find("No errors registered."), std::string::npos) << p.out;
}

}  // namespace
