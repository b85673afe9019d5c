// SPDX-License-Identifier: GPL-2.0-or-later
// Every command example of the README and the man pages, run as written on the virtual
// board from a fresh folder, and held to what the text says it gives.
//
// Each example carries a marker just before it: in the README an HTML comment
//   <!-- doc-test
//   before: a shell line the example needs first (any number)
//   code: the exit code of the block's last command, or of each command of a
//         transcript (default 0)
//   out: a text its standard output holds (any number; CP866 decoded)
//   err: a text its standard error holds (any number)
//   -->
// or <!-- doc-test skip: why it cannot run here -->; in a man page the same lines as
// comments (.\" doc-test, .\" before: ..., .\" skip: ...). A block whose lines begin
// with "$ " is a transcript: each command runs with both streams together, and every
// line shown after it (but "...") must come out, in that order; "..." within a line
// stands for any text, and "folder: PATH" names the folder the transcript shows for the
// clone. The installed sample image (/usr/share/doc/pelk/examples) is the clone's
// examples/ here.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/process.h"
#include "support/run.h"

using testing_support::from_cp866;
using testing_support::Proc;
using testing_support::Sandbox;
using testing_support::Spawn;

namespace {

struct Example {
  std::string where;  // file:line of the block
  std::vector<std::string> lines;
  bool marked = false;
  std::string skip;  // why it does not run, if it does not
  std::vector<std::string> before, out, err;
  int code = 0;
  std::string folder;  // the folder a transcript shows for the clone (the fresh one here)
};

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> v;
  std::stringstream s(text);
  for (std::string l; std::getline(s, l);) v.push_back(l);
  return v;
}

// One line of a marker: "key: value" into the example.
void take(Example& e, const std::string& line) {
  const auto value = [&](const char* key) -> const char* {
    const size_t n = std::strlen(key);
    return line.compare(0, n, key) == 0 ? line.c_str() + n : nullptr;
  };
  if (const char* v = value("skip: ")) e.skip = v;
  else if (const char* v = value("before: ")) e.before.emplace_back(v);
  else if (const char* v = value("out: ")) e.out.emplace_back(v);
  else if (const char* v = value("err: ")) e.err.emplace_back(v);
  else if (const char* v = value("code: ")) e.code = std::atoi(v);
  else if (const char* v = value("folder: ")) e.folder = v;
  else ADD_FAILURE() << e.where << ": a doc-test marker line of no known key: " << line;
}

std::vector<Example> readme_examples(const std::string& path) {
  std::vector<Example> all;
  const std::vector<std::string> text = lines_of(read_file(path));
  Example pending;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& l = text[i];
    if (l.rfind("<!-- doc-test", 0) == 0) {
      pending = Example{};
      pending.marked = true;
      std::string rest = l.substr(13);
      if (rest.rfind(" ", 0) == 0) rest.erase(0, 1);
      bool closed = false;
      for (;;) {
        if (const size_t end = rest.find("-->"); end != std::string::npos) {
          rest.erase(end);
          closed = true;
        }
        while (!rest.empty() && rest.back() == ' ') rest.pop_back();
        if (!rest.empty()) take(pending, rest);
        if (closed || ++i >= text.size()) break;
        rest = text[i];
      }
      continue;
    }
    if (l == "```sh") {
      Example e = pending;
      pending = Example{};
      e.where = path + ":" + std::to_string(i + 1);
      for (++i; i < text.size() && text[i] != "```"; ++i) e.lines.push_back(text[i]);
      all.push_back(e);
      continue;
    }
    if (!l.empty()) pending = Example{};  // a marker stands right before its block
  }
  return all;
}

// A man page's text with its escapes resolved, as a reader types it.
std::string unroff(std::string s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    const char c = s[++i];
    if (c == '-') out += '-';
    else if (c == 'e') out += '\\';
    else if (c == '&') {
    } else if (c == '(' && s.compare(i + 1, 2, "aq") == 0) out += '\'', i += 2;
    else if (c == '(' && s.compare(i + 1, 2, "dq") == 0) out += '"', i += 2;
    else out += '\\', out += c;
  }
  return out;
}

std::vector<Example> man_examples(const std::string& path) {
  std::vector<Example> all;
  const std::vector<std::string> text = lines_of(read_file(path));
  bool in_examples = false;
  Example pending;
  for (size_t i = 0; i < text.size(); ++i) {
    const std::string& l = text[i];
    if (l.rfind(".SH ", 0) == 0) in_examples = l == ".SH EXAMPLES";
    if (!in_examples) continue;
    if (l.rfind(".\\\" doc-test", 0) == 0) {
      pending = Example{};
      pending.marked = true;
      std::string rest = l.substr(12);
      if (rest.rfind(" ", 0) == 0) rest.erase(0, 1);
      if (!rest.empty()) take(pending, rest);
      while (i + 1 < text.size() && text[i + 1].rfind(".\\\" ", 0) == 0) take(pending, text[++i].substr(4));
      continue;
    }
    if (l == ".EX" || l == ".nf") {
      const std::string end = l == ".EX" ? ".EE" : ".fi";
      Example e = pending;
      pending = Example{};
      e.where = path + ":" + std::to_string(i + 1);
      for (++i; i < text.size() && text[i] != end; ++i)
        if (text[i].rfind(".", 0) != 0) e.lines.push_back(unroff(text[i]));
      all.push_back(e);
      continue;
    }
    if (l == ".PP" || l == ".RS" || l == ".RE") continue;
    if (!l.empty() && l.rfind(".\\\"", 0) != 0) pending = Example{};
  }
  return all;
}

// A fresh folder laid out as a clone after its build: build/ with the programs (pelk
// being the virtual adapter's, so that hardware examples run on the virtual board) and
// the build's PELK.INI, examples/ with the sample image; its own home.
struct Folder {
  Sandbox sb;
  Folder() {
    const std::filesystem::path bin = std::filesystem::path(PELK_SIM_BINARY).parent_path();
    std::filesystem::create_directories(sb.path("build"));
    std::filesystem::create_directories(sb.path("home"));
    for (const char* p : {PELK_SIM_BINARY, PELK_REPLAY_BINARY, PELK_CHECK_SIM_BINARY})
      testing_support::install_program(p, sb.path("build"));
    std::filesystem::copy_file(PELK_SIM_BINARY, sb.path("build/pelk"));
    std::filesystem::copy_file(bin / "PELK.INI", sb.path("build/PELK.INI"));
    std::filesystem::copy(std::string(PELK_SOURCE_DIR) + "/examples", sb.path("examples"));
    if (std::filesystem::exists(bin / "locale"))
      std::filesystem::copy(bin / "locale", sb.path("build/locale"), std::filesystem::copy_options::recursive);
  }
  Proc run(const std::string& script) const {
    Spawn s;
    s.argv = {"/bin/bash", "-c", "set -o pipefail\n" + script};
    s.cwd = sb.path();
    s.env = {"HOME=" + sb.path("home"), "PATH=" + sb.path("build") + ":/usr/bin:/bin", "LANG=C.UTF-8", "LC_ALL=C.UTF-8",
             "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "PELK_INI=", "PELK_SIM_SOCKET=", "PELK_LANG="};
    s.timeout_ms = 120000;
    return run_process(s);
  }
};

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// The programs write CP866 into a pipe; a pipe through iconv, or PELK_CHARSET=UTF-8,
// gives UTF-8, which is taken as it is.
std::string decoded(const std::string& bytes) {
  for (size_t i = 0; i + 1 < bytes.size(); ++i)
    if ((bytes[i] == '\xD0' || bytes[i] == '\xD1') && (static_cast<unsigned char>(bytes[i + 1]) & 0xC0) == 0x80)
      return bytes;
  return from_cp866(bytes);
}

std::string installed_sample(const std::string& line) {
  return replaced(line, "/usr/share/doc/pelk/examples/", "examples/");
}

// A line as the text shows it, "..." standing for any text.
bool matches(const std::string& line, const std::string& shown) {
  std::vector<std::string> parts;
  for (size_t from = 0;;) {
    const size_t dots = shown.find("...", from);
    parts.push_back(shown.substr(from, dots == std::string::npos ? std::string::npos : dots - from));
    if (dots == std::string::npos) break;
    from = dots + 3;
  }
  if (parts.size() == 1) return line == shown;
  const std::string &first = parts.front(), &last = parts.back();
  if (line.size() < first.size() + last.size() || line.compare(0, first.size(), first) != 0 ||
      line.compare(line.size() - last.size(), last.size(), last) != 0)
    return false;
  size_t at = first.size();
  for (size_t k = 1; k + 1 < parts.size(); ++k) {
    at = line.find(parts[k], at);
    if (at == std::string::npos || at + parts[k].size() > line.size() - last.size()) return false;
    at += parts[k].size();
  }
  return true;
}

void check(const Example& e) {
  SCOPED_TRACE(e.where);
  Folder f;
  std::string before;
  for (const std::string& b : e.before) before += b + "\n";
  const bool transcript = !e.lines.empty() && e.lines[0].rfind("$ ", 0) == 0;
  if (!transcript) {
    std::string script = before;
    for (const std::string& l : e.lines) script += installed_sample(l) + "\n";
    const Proc p = f.run(script);
    const std::string out = decoded(p.out);
    EXPECT_EQ(p.code, e.code) << out << p.err;
    EXPECT_EQ(p.err.find("command not found"), std::string::npos) << p.err;
    for (const std::string& o : e.out) EXPECT_NE(out.find(o), std::string::npos) << o << "\n" << out;
    for (const std::string& o : e.err) EXPECT_NE(p.err.find(o), std::string::npos) << o << "\n" << p.err;
    return;
  }
  if (!before.empty()) {
    ASSERT_EQ(f.run(before).code, 0);
  }
  for (size_t i = 0; i < e.lines.size();) {
    std::string cmd = e.lines[i].substr(2);
    while (!cmd.empty() && cmd.back() == '\\' && i + 1 < e.lines.size()) cmd += "\n" + e.lines[++i];
    cmd = installed_sample(cmd);
    std::vector<std::string> shown;
    for (++i; i < e.lines.size() && e.lines[i].rfind("$ ", 0) != 0; ++i)
      if (e.lines[i] != "...")
        shown.push_back(e.folder.empty() ? e.lines[i] : replaced(e.lines[i], e.folder, f.sb.path()));
    const Proc p = f.run("exec 2>&1\n" + cmd);
    EXPECT_EQ(p.code, e.code) << cmd << "\n" << p.out;
    const std::string got = decoded(p.out);
    // Standard error came with standard output: the board's verdict is in it.
    EXPECT_EQ(got.find("pelk-sim: ") != std::string::npos && got.find(" violations: ") != std::string::npos, false)
        << cmd << "\n" << got;
    std::vector<std::string> lines;
    for (std::string l : testing_support::split_lines(got)) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      lines.push_back(l);
    }
    size_t at = 0;
    for (const std::string& want : shown) {
      while (at < lines.size() && !matches(lines[at], want)) ++at;
      EXPECT_LT(at, lines.size()) << cmd << ": the line \"" << want << "\" is not in\n" << got;
      if (at == lines.size()) break;
      ++at;
    }
  }
}

std::vector<Example> every_example() {
  const std::string src = PELK_SOURCE_DIR;
  std::vector<Example> all = readme_examples(src + "/README.md");
  for (const auto& page : std::filesystem::directory_iterator(src + "/doc"))
    if (page.path().extension() == ".1")
      for (Example& e : man_examples(page.path().string())) all.push_back(std::move(e));
  return all;
}

TEST(DocExamples, EveryExampleIsMarked) {
  for (const Example& e : every_example()) {
    EXPECT_TRUE(e.marked) << e.where << ": a command example without a doc-test marker";
    if (e.marked && !e.skip.empty()) std::cout << "not run here: " << e.where << ": " << e.skip << "\n";
  }
}

TEST(DocExamples, EveryExampleWorksAsWritten) {
  for (const Example& e : every_example())
    if (e.marked && e.skip.empty()) check(e);
}

}  // namespace
