// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/chip_run.h"

#include "sim/chips/models.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "sim/chip.h"
#include "sim/chipdb.h"
#include "sim/replay.h"

namespace chip_run {

std::string execution(const testing_support::RunResult& r) {
  const size_t at = r.out.find(kExecution);
  return at == std::string::npos ? "" : r.out.substr(at + kExecution.size());
}

bool takes_image(const std::string& ops) {
  for (size_t i = 0; i + 1 < ops.size(); ++i) {
    const char c = static_cast<char>(ops[i] | 0x20), sel = static_cast<char>(ops[i + 1] | 0x20);
    if ((c == 'w' || c == 'c') && (sel == 'p' || sel == 'd')) return true;
  }
  return false;
}

std::string accepted_head(const testing_support::Sandbox& sb, const std::string& chip_lower, bool serial,
                          const std::string& ops_lower, bool empty_image) {
  return sb.path("PELK.INI") + " --->  lpt2  spi_delay=0    version 1.6e\r\n" + "Кристалл: " + chip_lower +
         (serial ? "   Последовательный режим\r\n" : "   Параллельный режим\r\n") +
         "Командная последовательность=" + ops_lower + "\r\n" +
         (empty_image ? "Чтение файла fw.bin len=0\r\nЗагружено 0 байт\r\n"
                      : "Чтение файла fw.bin\r\nФайл fw.bin не существует. Загружено 0 байт\r\n") +
         "проверка корректности командной последовательности :\r\n";
}

std::string blank_check(long flash) { return "---> t  - проверяется память программ : " + num(flash) + "\r\n"; }
std::string write_cmd(long n) { return "---> wp - записывается память программ : " + num(n) + "\r\n"; }
std::string total(long n) { return "Всего ошибок=" + num(n) + "\r\n"; }

std::string retry_lines(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += "add SCK pulse " + num(i) + "\r\n";
  return s;
}

Tokens operator+(Tokens a, const Tokens& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Tokens avr_command(const std::string& cmd, bool lines_loaded) {
  Tokens t{"out " + cmd, "stb+", "stb-", "cm b3", "cm 93"};
  if (!lines_loaded) t.insert(t.begin(), "cm 93");
  return t;
}

Tokens avr_load(const std::string& setup, const std::string& v, const std::string& clock, const std::string& after) {
  char lines[8];
  std::snprintf(lines, sizeof lines, "%02x", static_cast<unsigned>(std::stoul(clock, nullptr, 16) & 0xDF));
  Tokens t{"cm " + setup, "out " + v, "stb+", "stb-"};
  if (setup != lines) t.push_back(std::string("cm ") + lines);
  t.push_back("cm " + clock);
  if (after != lines) t.push_back(std::string("cm ") + lines);
  t.push_back("cm " + after);
  return t;
}

Tokens tokens(const testing_support::RunResult& r) { return chip_trace::parse(r.trace, 0x278, 0, r.access_ns); }

namespace {

// Power-down lengths in tokens, by chip.
size_t down_length(const std::string& chip) {
  if (chip.rfind("at89c", 0) == 0 && chip.size() == 9) return 7;  // at89c1051/2051/4051
  if (chip.rfind("at89", 0) == 0) return 5;  // cm 20, stb+, sea 0000, cm 00, reset powerdown
  return 8;                                                          // AVR
}

}  // namespace

Tokens operations(const testing_support::RunResult& r, const std::string& chip) {
  const Tokens t = tokens(r);
  size_t a = 0;
  while (a < t.size() && t[a] != "T 10") ++a;
  const size_t z = t.size() - down_length(chip);
  if (a >= z) return {};
  return Tokens(t.begin() + static_cast<long>(a) + 1, t.begin() + static_cast<long>(z));
}

testing_support::RunResult run_empty(testing_support::Sandbox& sb, const std::string& chip, const std::string& mode,
                                     const std::string& ops, const std::string& keys) {
  // The empty socket answers FF FF FF, which only SIGCHECK=0 lets a run that changes
  // the chip go on with. A write or verify takes an empty image (the buffer all 0xFF)
  // unless the test wrote one.
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");
  if (takes_image(ops) && !sb.exists("fw.bin")) sb.write("fw.bin", "");
  sb.sim.faults = "absent";
  // The pinned sequences are the program's own on the reference port (1 us an access):
  // a faster one adds settling accesses at the edges. No chip judges them here.
  if (sb.sim.access_ns.empty()) sb.sim.access_ns = std::to_string(sim::Board::kDefaultAccessNs);
  return sb.run({chip, "fw.bin", mode, ops}, keys);
}

TEST_P(ChipSequence, OperationsOfTheExecutionPass) {
  const SequenceCase& c = GetParam();
  testing_support::Sandbox sb;
  testing_support::RunResult r = run_empty(sb, c.chip, c.mode, c.ops, "k");  // a key for the modes that ask
  EXPECT_EQ(r.code, c.code) << r.out;
  EXPECT_EQ(chip_trace::stray(tokens(r)), Tokens{});
  Tokens ops = operations(r, c.chip);
  if (c.code != 0 && ops.size() > c.body.size()) ops.resize(c.body.size());  // the handler's power-down is shorter
  EXPECT_EQ(ops, c.body);
}

void expect_instruction(const InstructionCase& c) {
  SCOPED_TRACE(std::string(c.chip) + " " + c.ops);
  SKIP_WITHOUT_MODEL(c.chip);
  testing_support::Sandbox sb;
  sb.ini();
  if (takes_image(c.ops)) sb.write("back.bin", "");  // an empty image: the buffer stays all 0xFF
  testing_support::RunResult r = sb.run({c.chip, "back.bin", "s", c.ops}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  const Tokens t = tokens(r);
  EXPECT_EQ(chip_trace::stray(t), Tokens{});
  const std::vector<uint8_t> sent = chip_trace::spi_sent(t);
  EXPECT_NE(std::search(sent.begin(), sent.end(), c.instruction.begin(), c.instruction.end()), sent.end())
      << execution(r);
  size_t enables = 0;
  for (size_t i = 0; i + 1 < sent.size(); ++i)
    if (sent[i] == 0xAC && sent[i + 1] == 0x53) ++enables;
  EXPECT_EQ(enables, c.entries);
  if (c.wait != 0) {
    const std::vector<unsigned> w = chip_trace::waits(r.trace);
    EXPECT_NE(std::find(w.begin(), w.end(), c.wait), w.end());
  }
}

bool other_family(const std::string& socket_type, const std::string& named) {
  const sim::ChipType* a = sim::find_chip_type(socket_type);
  const sim::ChipType* b = sim::find_chip_type(named);
  return a != nullptr && b != nullptr && a->family != b->family;
}

std::string program_err(const std::string& err) {
  std::string out;
  size_t pos = 0;
  while (pos < err.size()) {
    const size_t end = err.find('\n', pos);
    const std::string line = err.substr(pos, end == std::string::npos ? std::string::npos : end + 1 - pos);
    const bool board = line.rfind("pelk-sim: ", 0) == 0 &&
                       (line.find(" violations: ") != std::string::npos || line.rfind("pelk-sim: в панельке ", 0) == 0);
    if (!board && line.rfind("pelk: действующие настройки: ", 0) != 0) out += line;
    if (end == std::string::npos) break;
    pos = end + 1;
  }
  return out;
}

Replayed replay(const std::string& type, uint8_t flash, uint8_t eeprom, const std::vector<std::string>& trace,
                const std::optional<std::array<uint8_t, 3>>& signature) {
  const sim::ChipType* t = sim::find_chip_type(type);
  sim::ChipState st;
  st.type = type;
  st.flash.assign(t->flash, flash);
  st.eeprom.assign(t->eeprom, eeprom);
  st.lockbits = sim::lockbits_for_level(t->family, 1);
  st.fuse = t->fuse_shipped;
  st.fuses = sim::chips::shipped_fuses(*t);
  st.signature = signature.value_or(t->signature);
  const sim::Faults faults;
  std::unique_ptr<sim::Chip> chip = sim::make_chip(st, faults);
  sim::Replay r(chip.get(), -1, [](const sim::ReplayFinding&) {});
  r.board().set_access_ns(testing_support::suite_access_time_ns());
  for (size_t i = 0; i < trace.size(); ++i) {
    sim::TraceEvent ev;
    std::string err;
    if (!sim::parse_trace_line(trace[i], ev, err)) ADD_FAILURE() << "line " << i + 1 << ": " << err;
    r.feed(ev, i + 1);
  }
  r.board().attach(nullptr);
  return {r.violations(), r.mismatches(), std::string(st.flash.begin(), st.flash.end())};
}

bool has_model(const std::string& type) {
  const sim::ChipType* t = sim::find_chip_type(type);
  if (t == nullptr) return false;
  sim::ChipState state;
  state.type = type;
  state.flash.assign(t->flash, 0xFF);
  state.eeprom.assign(t->eeprom, 0xFF);
  state.fuse = t->fuse_shipped;
  state.signature = t->signature;
  sim::Faults faults;
  return sim::make_chip(state, faults) != nullptr;
}

void socket_file(const testing_support::Sandbox& sb, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(sb.path("socket"));
  sb.write("socket/" + name, bytes);
}

std::string image(size_t n, unsigned seed) {
  std::string s(n, '\0');
  unsigned x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((x >> 16) & 0xFF);
  }
  if (n > 0 && s.find_first_not_of('\xFF') == std::string::npos) s[0] = 0x00;
  return s;
}

}  // namespace chip_run
