// SPDX-License-Identifier: GPL-2.0-or-later
#include "driver/runrec.h"

#include "adapter/cycle.h"
#include "adapter/loopback.h"
#include "adapter/lpt.h"
#include "adapter/sigcheck.h"
#include "bufio/fileoper.h"
#include "bufio/imgfile.h"
#include "driver/cfgread.h"
#include "driver/partdb.h"
#include "interp/execute.h"
#include "platform/exit.h"
#include "platform/io.h"
#include "platform/progress.h"

bufer b;
int32_t totalerrors = 0;
void (*exitvec)() = nullptr;
size_t bi = 0;
std::vector<std::string> args;
std::string parport;
bool unsafe_fuses = false;

std::string_view mode_arg() { return args.size() > 3 ? std::string_view(args[3]) : std::string_view(); }

bool mode_is(char lower) {
  std::string_view m = mode_arg();
  return m.size() == 1 && (m[0] == lower || m[0] == lower - 'a' + 'A');
}

std::string lower_latin(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

opersummary scan_oper() {
  opersummary m;
  const char* s = b.oper ? b.oper.get() : "";
  const auto number = [&s](size_t& i) {
    int32_t n = 0;
    for (int d = 0; d < 7 && s[i] >= '0' && s[i] <= '9'; ++d, ++i) n = n * 10 + (s[i] - '0');
    return n;
  };
  size_t i = 0;
  while (s[i] != '\0') {
    const char c = s[i++];
    if (c == 'e') {
      m.changes = true;
    } else if (c == 't') {
      m.program = true;
    } else if (c == 'w' || c == 'c' || c == 'r') {
      const char sel = s[i];
      if (sel != 'p' && sel != 'd') break;
      ++i;
      const int32_t n = number(i);
      (sel == 'p' ? m.program : m.data) = true;
      if (c == 'w') m.changes = m.writes = true;
      if (c == 'w' && n > 0) m.writes_bytes = true;
      if (c != 'r') {
        m.writes_or_verifies = true;
        int32_t& wc = sel == 'p' ? m.program_wc : m.data_wc;
        if (n > wc) wc = n;
      } else if (sel == 'd') {
        m.reads_data = true;
      }
    } else if (c == 'l') {
      if (s[i] >= '0' && s[i] <= '9') m.changes = true;
      if (s[i] != '\0') ++i;
    } else if (c == 'f') {
      if (s[i] == '?') {
        ++i;
      } else if (s[i] >= '0' && s[i] <= '9') {
        m.changes = true;
        number(i);
      }
    } else {
      break;
    }
  }
  return m;
}

void reset_run_state() {
  b = bufer{};
  totalerrors = 0;
  exitvec = nullptr;
  bi = 0;
  lptvar = lptorg{};
  fastvar = fastshadow{};
  edges = edgetimes{};
  port_accesses = 0;
  prg = rprogr{};
  cycle = chipcycle{};
  exitproc = nullptr;
  exiting = false;
  pending_signal = 0;
  parport.clear();
  unsafe_fuses = false;
  partsfile.clear();
  dbpart.reset();
  progress.what = nullptr;
  img_reset();
  fileoper_reset();
  sigcheck_setting = -1;
  sigcheck_reset();
  fast_setting = -1;
  read_saver = nullptr;
  exec_last_read = -1;
  rawtext_ok = false;
  preflight = false;
}
