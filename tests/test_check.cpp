// SPDX-License-Identifier: GPL-2.0-or-later
// The adapter check before a first run: pelk-check on the virtual board and on a played
// kernel, the board faults of the virtual adapter, and the programmer's PREFLIGHT=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <vector>

#include "app/check.h"
#include "platform/console.h"
#include "platform/parport.h"
#include "sim/socket.h"
#include "support/fake_kernel.h"
#include "support/process.h"
#include "support/run.h"

using testing_support::FakeKernel;
using testing_support::RunResult;
using testing_support::Sandbox;
using testing_support::TestHost;

namespace {

// Watches the board's latches after every port write: the supply must stay off, 12 V
// off, and the address latch at 0, whatever the check does.
class LatchWatch : public PlatformForward {
 public:
  LatchWatch(sim::SimPlatform& board, bool cut_select_in)
      : PlatformForward(static_cast<Platform&>(board)), board_(board), cut_select_in_(cut_select_in) {}
  void port_write(uint16_t addr, uint8_t value) override {
    // A SELECT IN line that never goes low: control bit 3 never reaches the board.
    if (cut_select_in_ && (addr & 3) == 2) value &= 0xF7;
    inner_.port_write(addr, value);
    const sim::Outputs& o = board_.board.outputs();
    if (o.cmd != 0x40 || o.addr != 0) unsafe = true;
  }
  bool unsafe = false;

 private:
  sim::SimPlatform& board_;
  bool cut_select_in_;
};

struct CheckResult {
  int code = -1;
  std::string out, err;
  uint64_t violations = 0;
  bool unsafe = false;      // a latch held the supply on, 12 V, or an address
  uint8_t data_latch = 0;   // at the end
  std::vector<std::string> items_failed;  // the verdict lines marked faulty
};

// The verdict lines' marks: a line that checks, a line that does not.
const std::string kOk = "  исправно    ", kFault = "  НЕИСПРАВНО  ";

// pelk-check-sim in-process: its socket emptied, `faults` on the board.
CheckResult check_sim(const Sandbox& sb, const std::string& faults, bool cut_select_in = false,
                      std::vector<std::string> args = {"--no-prompt"}, const std::string& input = "") {
  TestHost host;
  host.exe = sb.path("pelk-check-sim");
  host.input = input;
  sim::SimConfig cfg;
  cfg.socket_dir = sb.path("socket");
  cfg.faults = faults.empty() ? "absent" : "absent," + faults;
  sim::SimPlatform board(host, cfg);
  LatchWatch watch(board, cut_select_in);
  args.insert(args.begin(), host.exe);
  CheckResult r;
  r.code = check_run(args, watch, nullptr);
  r.out = testing_support::from_cp866(host.out_raw);
  r.err = host.err;
  r.violations = board.board.violations().count();
  r.unsafe = watch.unsafe;
  r.data_latch = board.board.outputs().data;
  for (const std::string& line : testing_support::split_lines(r.out))
    if (line.rfind(kFault, 0) == 0) r.items_failed.push_back(line.substr(kFault.size(), line.find(" (") - kFault.size()));
  return r;
}

// Standard error without the line that names the settings in force.
std::string without_settings(const std::string& err) {
  const std::string line = "pelk: действующие настройки: PREFLIGHT=1\n";
  return err.rfind(line, 0) == 0 ? err.substr(line.size()) : err;
}

// A stuck data line reaches the chip too: an AVR's command byte arrives changed, and
// the WR pulse after it is in a mode its datasheet does not list. That is the only rule
// such a run breaks; the program cannot see the line until it reads back.
bool corrupts_commands(const std::string& fault) { return fault.rfind("stuck-data", 0) == 0; }
bool only_undefined_commands(const RunResult& r) {
  const std::string& s = r.violation_summary;
  size_t entries = 0, undefined = 0;
  for (size_t at = s.find(" at access "); at != std::string::npos; at = s.find(" at access ", at + 1)) ++entries;
  for (size_t at = s.find("undefined mode: WR pulse"); at != std::string::npos; at = s.find("undefined mode: WR", at + 1))
    ++undefined;
  return entries == undefined;
}

std::string blink() {
  std::ifstream f(std::string(PELK_SOURCE_DIR) + "/examples/blink2313.bin", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TEST(Check, HealthyVirtualBoardPassesEveryLine) {
  Sandbox sb;
  sb.ini();
  CheckResult r = check_sim(sb, "");
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(r.violations, 0u);
  EXPECT_FALSE(r.unsafe);
  EXPECT_EQ(r.data_latch, 0x00);
  for (int k = 0; k < 8; ++k)
    EXPECT_NE(r.out.find(kOk + "линия шины данных " + std::to_string(k) + " ("), std::string::npos) << k << r.out;
  EXPECT_NE(r.out.find(kOk + "выбор половин сигналом SELECT IN"), std::string::npos);
  EXPECT_NE(r.out.find(kOk + "ERROR (контакт 15)"), std::string::npos);
  EXPECT_EQ(r.out.find("НЕИСПРАВН"), std::string::npos);
  EXPECT_NE(r.out.find("\r\nВсе линии исправны: адаптер готов к работе.\r\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

TEST(Check, AsksForTheEmptySocketAndGoesOnAtEndOfInput) {
  Sandbox sb;
  sb.ini();
  for (const std::string& input : {std::string("x"), std::string()}) {
    CheckResult r = check_sim(sb, "", false, {}, input);
    EXPECT_EQ(r.code, 0) << r.out;
    const size_t ask = r.out.find("Выньте микросхему из панельки"), loop = r.out.find("Проверка адаптера (петля):");
    ASSERT_NE(ask, std::string::npos);
    EXPECT_LT(ask, loop);
    EXPECT_NE(r.out.find("Питание и 12 В всё это время остаются выключенными"), std::string::npos);
  }
  Sandbox fresh;  // no configuration yet: the template, and no port access
  CheckResult first = check_sim(fresh, "");
  EXPECT_EQ(first.code, 1);
  EXPECT_TRUE(fresh.exists("PELK.INI"));
  EXPECT_EQ(first.err, "pelk-check: файла конфигурации не было; его шаблон указывает порт 2 (0x278): проверьте в нём "
                       "LPT_PORT= и запустите pelk-check снова\n");
  EXPECT_EQ(first.out.find("Проверка адаптера"), std::string::npos);
  CheckResult bad = check_sim(sb, "", false, {"--frobnicate"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_EQ(bad.err, "pelk-check: неизвестный аргумент --frobnicate (pelk-check --help)\n");
}

// Each board fault: pelk-check names it; the programmer's run on it, even with the
// signature check only warning, ends with an error (but for a fault in the half of the
// read-back that the run does not read), and with PREFLIGHT=1 it stops before the
// power-up with exit code 2 and one line naming the fault. No run breaks a chip rule.
TEST(Check, EveryBoardFaultIsNamedAndEndsTheProgrammersRunWithAnError) {
  struct Case {
    std::string fault;
    std::string named;                // the fault line pelk-check gives (and the preflight)
    std::vector<std::string> items;   // the lines it marks FAULT
    int code;                         // the programmer's run: at90s2313, mode B, etwp16cp16
    std::string message;              // ... the end of its output (regular expression)
    int code_mcs51 = 0;               // the same run on an at89c2051, where it differs (0: the same)
  };
  const std::string errors = "Всего [0-9]+ ошибок\r\n$";
  const std::string no_ready = "Нет сигнала готовности. Чип испорчен\r\nВызван обработчик аварийного завершения программы.\r\n\a$";
  const std::vector<Case> cases = {
      {"no-adapter",
       "адаптер не отвечает: все чтения состояния одинаковы (все пять входов высокие, как у порта, к которому ничего не "
       "подключено",
       {}, 10, errors},
      {"no-supply",
       "адаптер не отвечает: все чтения состояния одинаковы (все пять входов низкие, как их держит адаптер без питания",
       {}, 2, no_ready},
      {"stuck-data=3:0", "линия шины данных 3 постоянно в низком уровне", {"линия шины данных 3"}, 10, errors},
      {"stuck-data=6:1",
       "линия шины данных 6 высокая, что бы ни выдавал регистр данных: линия постоянно в высоком уровне или оборвана "
       "линия обратного чтения 6",
       {"линия шины данных 6"}, 10, errors},
      {"short-data=2:6", "линии шины данных 2 и 6 замкнуты между собой", {"линия шины данных 2", "линия шины данных 6"},
       10, errors},
      {"short-data=0:1", "линии шины данных 0 и 1 замкнуты между собой", {"линия шины данных 0", "линия шины данных 1"},
       10, errors},
      {"swap-status=busy:ack", "входы состояния BUSY (контакт 11) и ACK (контакт 10) перепутаны местами",
       {"линия шины данных 2", "линия шины данных 3", "линия шины данных 6", "линия шины данных 7"}, 10, errors},
      {"swap-status=select:error", "входы состояния SELECT (контакт 13) и ERROR (контакт 15) перепутаны местами",
       {"линия шины данных 0", "линия шины данных 4", "ERROR"}, 10, errors, 2},
      {"open-readback=4",
       "линия шины данных 4 высокая, что бы ни выдавал регистр данных: линия постоянно в высоком уровне или оборвана "
       "линия обратного чтения 4 (вход мультиплексора)",
       {"линия шины данных 4"}, 10, errors},
      {"stuck-data=7:1,stuck-data=3:1",
       "вход состояния BUSY (контакт 11) высокий в обеих половинах (линии шины данных 7 и 3)",
       {"линия шины данных 3", "линия шины данных 7"}, 10, errors},
      // RDY/BSY is read with SELECT IN high: the run does not see the low half.
      {"short-error-select",
       "ERROR (контакт 15) низкий в одной половине, при низком SELECT IN (контакт 17), и высокий в другой: ERROR "
       "замкнут с SELECT IN",
       {"ERROR"}, 0, "Ошибок не зарегистрировано\\.\r\n$"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    Sandbox sb;
    sb.ini();
    CheckResult ck = check_sim(sb, c.fault);
    EXPECT_EQ(ck.code, 1) << ck.out;
    EXPECT_NE(ck.out.find("\r\nНЕИСПРАВНОСТЬ: " + c.named), std::string::npos) << ck.out;
    EXPECT_EQ(ck.items_failed, c.items) << ck.out;
    EXPECT_NE(ck.out.find("\r\nНайдена 1 неисправность.\r\n"), std::string::npos) << ck.out;
    EXPECT_EQ(ck.violations, 0u);
    EXPECT_FALSE(ck.unsafe);

    sb.write("fw.bin", blink());
    sb.sim.faults = c.fault;
    sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");
    sb.allow_violations = corrupts_commands(c.fault);
    for (const char* chip : {"at90s2313", "at89c2051"}) {
      const bool mcs51 = chip[2] == '8';
      RunResult run = sb.run({chip, "fw.bin", "b", "etwp16cp16"});
      const int code = mcs51 && c.code_mcs51 != 0 ? c.code_mcs51 : c.code;
      EXPECT_EQ(run.code, code) << chip << run.out;
      EXPECT_TRUE(std::regex_search(run.out, std::regex(code == 2 ? no_ready : c.message))) << chip << run.out;
      EXPECT_TRUE(only_undefined_commands(run)) << chip << run.violation_summary;
      EXPECT_EQ(run.final_cmd, 0x40) << chip;
      std::filesystem::remove_all(sb.path("socket"));
    }

    sb.ini("LPT_PORT=2\nSPIDELAY=0\nPREFLIGHT=1\n");
    RunResult pre = sb.run({"at90s2313", "fw.bin", "b", "etwp16cp16"});
    EXPECT_EQ(pre.code, 2) << pre.out;
    EXPECT_EQ(without_settings(pre.err).rfind("pelk: проверка адаптера: " + c.named, 0), 0u) << pre.err;
    EXPECT_EQ(std::count(pre.err.begin(), pre.err.end(), '\n'), 2) << pre.err;
    EXPECT_EQ(pre.out.find("исполнение:"), std::string::npos) << pre.out;
    EXPECT_TRUE(pre.out.ends_with("---> cp - сравнение прамяти программ\r\n"
                                  "Вызван обработчик аварийного завершения программы.\r\n\a"))
        << pre.out;
    EXPECT_EQ(pre.violations, 0u) << pre.violation_summary;
    EXPECT_EQ(pre.final_cmd, 0x40);
  }
}

// A verify through a stuck line fails in every family's parallel mode, also where the
// chip holds the right bytes (the line breaks only the read-back).
TEST(Check, VerifyThroughAFaultyLineFailsOnEveryFamily) {
  for (const char* chip : {"at90s2313", "mega103", "at89c2051", "at89c51", "at89s8252"}) {
    for (const char* fault : {"stuck-data=1:1", "open-readback=0"}) {
      SCOPED_TRACE(std::string(chip) + " " + fault);
      Sandbox sb;
      sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");
      sb.write("fw.bin", blink());
      sb.sim.faults = fault;
      sb.allow_violations = corrupts_commands(fault);
      RunResult r = sb.run({chip, "fw.bin", "b", "wp16cp16"});
      EXPECT_EQ(r.code, 10) << r.out;
      EXPECT_NE(r.out.find("буфер:"), std::string::npos) << r.out;
      EXPECT_TRUE(only_undefined_commands(r)) << r.violation_summary;
    }
  }
}

// In serial mode only read-back line 0 carries MISO: a fault on it stops the run with
// exit code 2 (no entry, or a write whose data poll fails), never with a result.
TEST(Check, SerialRunThroughAFaultyMisoLineStops) {
  for (const char* chip : {"at90s2313", "mega103", "at89s8252"}) {
    for (const char* fault : {"stuck-data=0:0", "stuck-data=0:1", "open-readback=0", "swap-status=select:ack"}) {
      SCOPED_TRACE(std::string(chip) + " " + fault);
      Sandbox sb;
      sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");
      sb.write("fw.bin", blink());
      sb.sim.faults = fault;
      RunResult r = sb.run({chip, "fw.bin", "d", "wp16cp16"});
      EXPECT_EQ(r.code, 2) << r.out;
      EXPECT_TRUE(r.out.ends_with("Вызван обработчик аварийного завершения программы.\r\n\a")) << r.out;
      EXPECT_EQ(r.violations, 0u) << r.violation_summary;
    }
  }
}

TEST(Check, SelectInThatNeverSwitchesIsNamed) {
  Sandbox sb;
  sb.ini();
  CheckResult r = check_sim(sb, "", true);
  EXPECT_EQ(r.code, 1) << r.out;
  EXPECT_NE(r.out.find("НЕИСПРАВНОСТЬ: сигнал SELECT IN не переключает мультиплексор обратного чтения: обе половины "
                       "читают линии шины данных 7-4"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.items_failed,
            (std::vector<std::string>{"линия шины данных 0", "линия шины данных 1", "линия шины данных 2",
                                      "линия шины данных 3", "выбор половин сигналом SELECT IN"}));
  EXPECT_EQ(r.violations, 0u);
}

// PREFLIGHT=1 on a sound board changes nothing but for the loopback's own accesses,
// which come between the start reset and the power-up; mode D leaves it out.
TEST(Check, PreflightOnASoundBoardOnlyAddsTheLoopback) {
  for (const char* mode : {"b", "p", "s"}) {
    SCOPED_TRACE(mode);
    Sandbox plain, pre;
    plain.ini();
    pre.ini("LPT_PORT=2\nSPIDELAY=0\nPREFLIGHT = 1\n");
    for (Sandbox* sb : {&plain, &pre}) sb->write("fw.bin", blink());
    RunResult a = plain.run({"at90s2313", "fw.bin", mode, "etwp16cp16"}, "x");
    RunResult b = pre.run({"at90s2313", "fw.bin", mode, "etwp16cp16"}, "x");
    EXPECT_EQ(a.code, 0);
    EXPECT_EQ(b.code, 0) << b.err;
    EXPECT_EQ(b.out.substr(b.out.find("\r\n")), a.out.substr(a.out.find("\r\n")));
    EXPECT_EQ(without_settings(b.err), a.err);
    EXPECT_EQ(b.violations, 0u) << b.violation_summary;
    EXPECT_EQ(pre.read("socket/flash.bin"), plain.read("socket/flash.bin"));
    // The same trace with the loopback's accesses (and nothing else) inserted.
    size_t head = 0;
    while (head < a.trace.size() && a.trace[head] == b.trace[head]) ++head;
    ASSERT_GT(b.trace.size(), a.trace.size());
    const size_t added = b.trace.size() - a.trace.size();
    EXPECT_TRUE(std::equal(a.trace.begin() + static_cast<long>(head), a.trace.end(),
                           b.trace.begin() + static_cast<long>(head + added)));
    EXPECT_GT(added, 400u);
  }
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nPREFLIGHT=1\n");
  sb.write("fw.bin", blink());
  sb.sim.faults = "stuck-data=3:0";
  RunResult d = sb.run({"at90s2313", "fw.bin", "d", "wp16cp16"});
  EXPECT_EQ(d.code, 0) << d.out;  // serial mode does not use the data bus
  EXPECT_EQ(without_settings(d.err), "pelk: PREFLIGHT=1: в режиме D проверки адаптера (петли) нет: микросхема может быть ещё под питанием\n");
}

TEST(Check, BoardFaultsAreParsedStrictly) {
  sim::Faults f;
  std::string err;
  ASSERT_TRUE(sim::parse_faults("stuck-data=3:1,stuck-data=4:0,short-data=0:7,swap-status=7:ACK,open-readback=5", f, err)) << err;
  EXPECT_EQ(f.stuck_mask, 0x18);
  EXPECT_EQ(f.stuck_level, 0x08);
  ASSERT_EQ(f.shorts.size(), 1u);
  EXPECT_EQ(f.shorts[0], (std::array<uint8_t, 2>{0, 7}));
  ASSERT_EQ(f.swaps.size(), 1u);
  EXPECT_EQ(f.swaps[0], (std::array<uint8_t, 2>{7, 6}));
  EXPECT_EQ(f.open_readback, 0x20);
  ASSERT_TRUE(sim::parse_faults("no-adapter,no-supply", f, err));
  EXPECT_TRUE(f.no_adapter && f.no_supply);
  for (const char* bad : {"stuck-data=8:0", "stuck-data=3:2", "stuck-data=3", "short-data=2:2", "short-data=2:8",
                          "swap-status=busy:paper", "swap-status=2:3", "swap-status=error:error", "open-readback=8",
                          "open-readback=", "no-adapter=1"}) {
    EXPECT_FALSE(sim::parse_faults(bad, f, err)) << bad;
    EXPECT_NE(err.find("неизвестная неисправность"), std::string::npos) << bad;
  }
}

// The replayer takes the board faults too: a check recorded on a faulty board replays
// without mismatch on that board, and with mismatches on a sound one.
TEST(Check, ReplayTakesTheBoardFaults) {
  Sandbox sb;
  // The shorted data lines garble the signature too; the verify is what is to show it.
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");
  sb.write("fw.bin", blink());
  sb.sim.faults = "short-data=1:5";
  RunResult r = sb.run({"at90s2313", "fw.bin", "b", "cp16"});
  ASSERT_EQ(r.code, 10);
  testing_support::Spawn s;
  s.argv = {PELK_REPLAY_BINARY, "--chip", "at90s2313", "--fault", "short-data=1:5", sb.last_trace_file};
  testing_support::Proc p = testing_support::run_process(s);
  EXPECT_EQ(p.code, 0) << p.out << p.err;
  s.argv = {PELK_REPLAY_BINARY, "--chip", "at90s2313", sb.last_trace_file};
  p = testing_support::run_process(s);
  EXPECT_EQ(p.code, 1) << p.out;
  EXPECT_NE(p.out.find("mismatch"), std::string::npos);
}

// The built pelk-check-sim: a first run on the virtual board, a board fault, a signal at
// the prompt (which ends through the programmer's exit handler, the adapter left safe).
TEST(Check, TheBuiltProgram) {
  Sandbox sb;
  sb.ini();
  const std::string program = testing_support::install_program(PELK_CHECK_SIM_BINARY, sb.path());
  testing_support::Spawn s;
  s.argv = {program};
  s.env = {"PELK_SIM_SOCKET=" + sb.path("socket"), "PELK_TRACE=" + sb.path("t.txt")};
  testing_support::Proc p = testing_support::run_process(s);
  EXPECT_EQ(p.code, 0) << p.out << p.err;
  EXPECT_NE(testing_support::from_cp866(p.out).find("Все линии исправны"), std::string::npos) << p.out;
  EXPECT_NE(sb.read("t.txt").find("R 279 "), std::string::npos);

  s.env.push_back("PELK_SIM_FAULT=short-data=3:4");
  p = testing_support::run_process(s);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(testing_support::from_cp866(p.out).find("НЕИСПРАВНОСТЬ: линии шины данных 3 и 4 замкнуты между собой\r\n"),
            std::string::npos)
      << p.out;
  EXPECT_EQ(p.err, "");

  s.keep_stdin_open = true;
  s.signal = SIGTERM;
  s.signal_after = to_cp866("нажмите любую клавишу.");
  p = testing_support::run_process(s);
  EXPECT_EQ(p.code, 128 + SIGTERM);
  EXPECT_TRUE(testing_support::from_cp866(p.out).ends_with("Вызван обработчик аварийного завершения программы.\r\n\a"))
      << p.out;
  const sim::Board board = testing_support::replay_trace(testing_support::split_lines(sb.read("t.txt")));
  EXPECT_EQ(board.outputs().cmd, 0x40);
  EXPECT_EQ(board.outputs().addr, 0);
  EXPECT_EQ(sb.read("t.txt").find("W 278 55"), std::string::npos);  // no pattern before the key
}

// PELK_LANG for one test.
class LangEnv {
 public:
  explicit LangEnv(const char* value) { ::setenv("PELK_LANG", value, 1); }
  ~LangEnv() { ::unsetenv("PELK_LANG"); }
  LangEnv(const LangEnv&) = delete;
  LangEnv& operator=(const LangEnv&) = delete;
};

bool ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The check in English on request: the verdicts, the faults and their count, the help;
// a PELK_LANG it does not take is named and the check stays Russian.
TEST(Check, EnglishOnRequest) {
  Sandbox sb;
  sb.ini();
  {
    LangEnv en("en");
    const CheckResult ok = check_sim(sb, "");
    EXPECT_EQ(ok.code, 0);
    EXPECT_TRUE(ascii(ok.out) && ascii(ok.err)) << ok.out << ok.err;
    for (const char* line : {"\r\nAdapter loopback: patterns in the data latch, read back through both halves:\r\n",
                             "\r\n  ok     data bus line 0 (read back on SELECT (pin 13), SELECT IN low)\r\n",
                             "\r\n  ok     data bus line 7 (read back on BUSY (pin 11), SELECT IN high)\r\n",
                             "\r\n  ok     SELECT IN selection of the halves (pin 17)\r\n",
                             "\r\n  ok     ERROR (pin 15), high with the socket empty\r\n",
                             "\r\nEvery line checks: the adapter is ready.\r\n"})
      EXPECT_NE(ok.out.find(line), std::string::npos) << line << ok.out;

    const CheckResult bad = check_sim(sb, "stuck-data=3:0,short-data=0:1");
    EXPECT_EQ(bad.code, 1);
    EXPECT_TRUE(ascii(bad.out)) << bad.out;
    EXPECT_NE(bad.out.find("\r\n  FAULT  data bus line 3 (read back on BUSY (pin 11), SELECT IN low)\r\n"),
              std::string::npos)
        << bad.out;
    EXPECT_TRUE(bad.out.ends_with("\r\nFAULT: data bus lines 0 and 1 are shorted together\r\n"
                                  "FAULT: data bus line 3 is stuck low\r\n2 faults found.\r\n"))
        << bad.out;

    // The usage line names the program as invoked, here pelk-check-sim.
    const CheckResult help = check_sim(sb, "", false, {"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_EQ(help.out,
              "usage: pelk-check-sim [--no-prompt]\r\n"
              "Lists the parallel ports, then checks the adapter on the port PELK.INI names through its\r\n"
              "loopback, with the socket empty; the supply and the 12 V stay off.\r\n"
              "  --no-prompt  the socket is known to be empty: do not wait for a key\r\n");
  }
  const CheckResult ru = check_sim(sb, "stuck-data=3:0,short-data=0:1");
  EXPECT_TRUE(ru.out.ends_with("\r\nНЕИСПРАВНОСТЬ: линии шины данных 0 и 1 замкнуты между собой\r\n"
                               "НЕИСПРАВНОСТЬ: линия шины данных 3 постоянно в низком уровне\r\n"
                               "Найдено неисправностей: 2.\r\n"))
      << ru.out;
  LangEnv other("de");
  const CheckResult de = check_sim(sb, "");
  EXPECT_EQ(de.code, 0);
  EXPECT_EQ(de.err, "pelk: PELK_LANG=de не называет язык (en или ru): тексты остаются русскими\n");
  EXPECT_NE(de.out.find("Все линии исправны: адаптер готов к работе."), std::string::npos) << de.out;
}

// pelk-check on the real port backend, against a played kernel.
struct HwResult {
  int code = -1;
  std::string out, err;
  std::vector<std::string> calls;
};

HwResult check_hw(FakeKernel& k) {
  Sandbox sb;
  sb.ini();
  TestHost host;
  host.exe = sb.path("pelk-check");
  HwResult r;
  {
    HardwarePort port(host, k);
    r.code = check_run({host.exe, "--no-prompt"}, port, &k);
  }
  r.out = testing_support::from_cp866(host.out_raw);
  r.err = host.err;
  r.calls = k.calls;
  return r;
}

bool touched_port(const std::vector<std::string>& calls) {
  for (const std::string& c : calls)
    if (c.rfind("PPW", 0) == 0 || c.rfind("outb", 0) == 0 || c == "PPRSTATUS" || c.rfind("inb", 0) == 0) return true;
  return false;
}

TEST(Check, MachineWithoutParallelPortListsTheRemedyAndExits1) {
  FakeKernel k;  // no procfs entries, no devices, direct access refused
  HwResult r = check_hw(k);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Параллельные порты:\r\n  в ядре нет параллельного порта (/proc/sys/dev/parport пуст): "
                       "загрузите его драйвер: sudo modprobe parport_pc, затем драйвер устройства: sudo modprobe "
                       "ppdev\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  стандартные адреса: 0x378 (LPT_PORT=1) нет порта ядра; 0x278 (LPT_PORT=2) нет порта ядра; "
                       "0x3BC (LPT_PORT=3) нет порта ядра\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  правило udev 60-pelk.rules: не установлено"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  в конфигурации указан адрес 0x278: его нет ни у одного порта ядра"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err.rfind("pelk: нет параллельного порта по адресу 0x278: ядро не знает ни одного параллельного порта "
                        "(загрузите его драйвер: sudo modprobe parport_pc)", 0), 0u)
      << r.err;
  EXPECT_EQ(r.out.find("Проверка адаптера"), std::string::npos);
  EXPECT_FALSE(touched_port(r.calls));
}

// What stands in the way of each port is listed with its remedy; the port the
// configuration names is marked, and a port that cannot be claimed is never touched.
TEST(Check, ListsEachPortWithWhatStandsInItsWay) {
  struct Case {
    const char* what;
    int open_result;
    std::string active;
    int claim_result;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"ppdev not loaded", -ENOENT, "none", 0,
       {"  parport1: адрес 0x278 (LPT_PORT=2), он и указан в конфигурации\r\n",
        "    /dev/parport1 не существует: загрузите драйвер устройства параллельного порта: sudo modprobe ppdev\r\n"}},
      {"no permission", -EACCES, "none", 0,
       {"    нет прав доступа к /dev/parport1: устройство принадлежит группе lp; добавьте себя в неё: sudo usermod "
        "-aG lp $USER (затем войдите в систему заново)\r\n"}},
      {"held by lp", 5, "lp", -ENXIO,
       {"    /dev/parport1: можно открыть (группа lp)\r\n",
        "    parport1: драйверы lp, ppdev1; порт занят: lp: выгрузите драйвер принтера: sudo rmmod lp (и закройте ему "
        "путь строкой blacklist в /etc/modprobe.d)\r\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeKernel k;
    k.port(0, 0x378);
    k.port(1, 0x278);
    k.port(2, 0xE800);
    k.open_result["/dev/parport1"] = c.open_result;
    k.files["/proc/sys/dev/parport/parport1/devices/active"] = c.active + "\n";
    k.dirs["/proc/sys/dev/parport/parport1/devices"] = {"lp", "ppdev1", "active"};
    k.claim_result = c.claim_result;
    HwResult r = check_hw(k);
    EXPECT_EQ(r.code, 1);
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
    EXPECT_NE(r.out.find("  parport0: адрес 0x378 (LPT_PORT=1)\r\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  parport2: адрес 0xE800 (адрес нестандартный: укажите порт как PARPORT=/dev/parport2)\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  стандартные адреса: 0x378 (LPT_PORT=1) parport0; 0x278 (LPT_PORT=2) parport1; 0x3BC "
                         "(LPT_PORT=3) нет порта ядра\r\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  в конфигурации указан адрес 0x278: parport1, устройство /dev/parport1\r\n"),
              std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(touched_port(r.calls));
  }
}

// The listing and the port's error in English on request, as the check wrote them before
// its texts were Russian.
TEST(Check, PortListingInEnglishOnRequest) {
  FakeKernel k;
  k.port(0, 0x378);
  k.port(1, 0x278);
  k.port(2, 0xE800);
  k.open_result["/dev/parport0"] = 3;
  k.group = "lp";
  k.open_result["/dev/parport1"] = -EACCES;
  k.files["/proc/sys/dev/parport/parport0/devices/active"] = "ppdev0\n";
  k.dirs["/proc/sys/dev/parport/parport0/devices"] = {"ppdev0", "active"};
  LangEnv en("en");
  HwResult r = check_hw(k);
  EXPECT_EQ(r.code, 1);
  ASSERT_NE(r.out.find("\r\nParallel ports:"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(r.out.find("\r\nParallel ports:")),
            "\r\nParallel ports:\r\n"
            "  parport0: base 0x378 (LPT_PORT=1)\r\n"
            "    /dev/parport0: may be opened (group lp)\r\n"
            "    parport0: drivers ppdev0; held by ppdev0 (ppdev: another program may have it claimed)\r\n"
            "  parport1: base 0x278 (LPT_PORT=2), the one the configuration names\r\n"
            "    permission denied on /dev/parport1: it belongs to the group lp; join it with: sudo usermod -aG lp $USER "
            "(then log in again)\r\n"
            "    parport1: drivers none; held by none (free for ppdev)\r\n"
            "  parport2: base 0xE800 (not a legacy base: name it with PARPORT=/dev/parport2)\r\n"
            "    /dev/parport2 does not exist: load the parallel-port device driver with: sudo modprobe ppdev\r\n"
            "    parport2: drivers none; held by none (free for ppdev)\r\n"
            "  legacy bases: 0x378 (LPT_PORT=1) parport0; 0x278 (LPT_PORT=2) parport1; 0x3BC (LPT_PORT=3) no port of the "
            "kernel\r\n"
            "  udev rule 60-pelk.rules: not installed; without it the devices keep the system's group: copy "
            "dist/60-pelk.rules to /etc/udev/rules.d/, then: sudo udevadm control --reload && sudo udevadm trigger\r\n"
            "  the configuration names base 0x278: parport1, device /dev/parport1\r\n"
            "\r\n");
  EXPECT_EQ(r.err,
            "pelk: permission denied on /dev/parport1: it belongs to the group lp; join it with: sudo usermod -aG lp "
            "$USER (then log in again)\n");
}

// A port that can be claimed but has no adapter on it: every status read the same.
TEST(Check, ClaimedPortWithoutAdapterIsNoAdapter) {
  FakeKernel k;
  k.port(0, 0x278);
  k.open_result["/dev/parport0"] = 5;
  k.files["/usr/lib/udev/rules.d/60-pelk.rules"] = "SUBSYSTEM==\"ppdev\"\n";
  k.status = 0x7F;
  HwResult r = check_hw(k);
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("  правило udev: /usr/lib/udev/rules.d/60-pelk.rules (отдаёт устройства группе lp)\r\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\r\nНЕИСПРАВНОСТЬ: адаптер не отвечает: все чтения состояния одинаковы (все пять входов "
                       "высокие"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(touched_port(r.calls));
  EXPECT_EQ(r.calls.back(), "close 5");
  // The last data and control writes: data latch 0, the lines back as the loopback left them.
  std::string last_data;
  for (const std::string& c : r.calls)
    if (c.rfind("PPWDATA", 0) == 0) last_data = c;
  EXPECT_EQ(last_data, "PPWDATA 00");
}

}  // namespace
