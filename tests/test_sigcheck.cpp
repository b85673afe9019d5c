// SPDX-License-Identifier: GPL-2.0-or-later
// The identification bytes against the chip named: a mismatch is one line on standard
// error; the run (any run, unless SIGCHECK=0) then stops before its first command,
// through the exit procedure, with exit code 2.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/chip_trace.h"
#include "support/chip_run.h"
#include "support/run.h"

using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct Socket {
  const char* chip_ini;  // the socket's chip.ini
  const char* named;
  const char* mode;
  const char* err;       // the line on standard error, "" for none
};

void PrintTo(const Socket& c, std::ostream* os) { *os << c.chip_ini << " as " << c.named << " " << c.mode; }

// Runs `ops` with the socket of `c`; `ini_extra` is added to PELK.INI.
RunResult run_with(Sandbox& sb, const Socket& c, const std::string& ini_extra, const std::string& ops) {
  sb.ini("LPT_PORT=2\nSPIDELAY=0\n" + ini_extra);
  std::filesystem::create_directories(sb.path("socket"));
  sb.write("socket/chip.ini", c.chip_ini);
  std::string image(64, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 5 + 3);
  sb.write("img.bin", image);
  const std::string ini(c.chip_ini);
  sb.allow_violations = chip_run::other_family(ini.substr(5, ini.find('\n') - 5), c.named);
  return sb.run({c.named, "img.bin", c.mode, ops}, "k");
}

class SignatureCheck : public ::testing::TestWithParam<Socket> {};

const std::string kStops = "; работа остановлена до всякого стирания и записи (SIGCHECK=0 в PELK.INI позволяет продолжить)";
// What the exit handler says after a stop right after the identification.
const std::string kUntouched = "pelk: остановлено до первой команды: микросхема не тронута\n";

// The run ended right after the identification: exit code 2, the exit handler's
// message, and no erase or write reached the chip.
void expect_stopped(const Sandbox& sb, const RunResult& r) {
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(r.out.find("---> e  - выполняется"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("---> cp - cравнивается"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Вызван обработчик аварийного завершения программы."), std::string::npos) << r.out;
  EXPECT_FALSE(sb.exists("socket/flash.bin") && sb.read("socket/flash.bin").find_first_not_of('\xFF') != std::string::npos)
      << "the chip was written";
  const std::vector<std::string> tokens = chip_trace::parse(r.trace);
  ASSERT_FALSE(tokens.empty());
  EXPECT_EQ(tokens.front(), "reset start");
}

// A run that only reads or verifies stops at a mismatch too, before its first command;
// SIGCHECK=0 lets it go on with the line alone, as the run of a chip that answers does.
TEST_P(SignatureCheck, ReadOnlyRunStopsUnlessSigcheck0) {
  const Socket& c = GetParam();
  Sandbox sb, off;
  const RunResult r = run_with(sb, c, "", "cp64");
  const RunResult r0 = run_with(off, c, "SIGCHECK=0\n", "cp64");
  EXPECT_EQ(chip_run::program_err(r0.err), std::string(c.err) + (*c.err ? "\n" : ""));
  EXPECT_NE(r0.out.find("---> cp - cравнивается"), std::string::npos) << r0.out;
  if (*c.err == '\0') {
    EXPECT_EQ(chip_run::program_err(r.err), "");
    const auto after_config = [](const std::string& out) { return out.substr(out.find("\r\n")); };
    EXPECT_EQ(after_config(r.out), after_config(r0.out));
    EXPECT_EQ(r.trace, r0.trace);
    return;
  }
  EXPECT_EQ(chip_run::program_err(r.err), std::string(c.err) + kStops + "\n" + kUntouched);
  expect_stopped(sb, r);
}

// A run that changes the chip stops at a mismatch by default; SIGCHECK=0 lets it go on
// with the line alone, as the run of a chip that answers does.
TEST_P(SignatureCheck, ChangingRunStopsUnlessSigcheck0) {
  const Socket& c = GetParam();
  Sandbox sb, off;
  const RunResult r = run_with(sb, c, "", "ewp64cp64");
  const RunResult r0 = run_with(off, c, "SIGCHECK=0\n", "ewp64cp64");
  EXPECT_EQ(chip_run::program_err(r0.err), std::string(c.err) + (*c.err ? "\n" : ""));
  EXPECT_NE(r0.out.find("---> e  - выполняется стирание"), std::string::npos) << r0.out;
  if (*c.err == '\0') {
    EXPECT_EQ(chip_run::program_err(r.err), "");
    EXPECT_NE(r.out.find("---> e  - выполняется стирание"), std::string::npos) << r.out;
    return;
  }
  EXPECT_EQ(chip_run::program_err(r.err), std::string(c.err) + kStops + "\n" + kUntouched);
  expect_stopped(sb, r);
}

// SIGCHECK=1 is the default made explicit: a mismatch ends every run right after the
// identification, one that only verifies too.
TEST_P(SignatureCheck, SigcheckStopsBeforeTheErase) {
  const Socket& c = GetParam();
  for (const char* ops : {"ewp64cp64", "cp64"}) {
    SCOPED_TRACE(ops);
    Sandbox sb;
    const RunResult r = run_with(sb, c, "SIGCHECK=1\n", ops);
    if (*c.err == '\0') {
      EXPECT_EQ(chip_run::program_err(r.err), "");
      EXPECT_NE(r.out.find("\r\n---> ", r.out.find("исполнение:")), std::string::npos) << r.out;
      EXPECT_NE(r.code, 2) << r.out;
      continue;
    }
    EXPECT_EQ(chip_run::program_err(r.err), std::string(c.err) + kStops + "\n" + kUntouched);
    expect_stopped(sb, r);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignatureCheck,
    ::testing::Values(
        Socket{"type=at90s8515\n", "at90s2313", "b", "pelk: микросхема в панельке отвечает как at90s8515 (1E 93 01), а не как at90s2313"},
        Socket{"type=at90s2313\n", "at89c2051", "b", "pelk: в панельке не отвечает ни одна микросхема (FF FF FF), ожидалась at89c2051"},
        Socket{"type=at89c51\n", "at90s2313", "b", "pelk: в панельке не отвечает ни одна микросхема (FF FF FF), ожидалась at90s2313"},
        Socket{"type=at90s1200\n", "mega103", "s", "pelk: микросхема в панельке отвечает как at90s1200 (1E 90 01), а не как mega103"},
        Socket{"type=at89s8252\n", "at89s53", "b", "pelk: микросхема в панельке отвечает как at89s8252 (1E 72), а не как at89s53"},
        Socket{"type=at89c51\nsignature=1E 51 77\n", "at89c51", "b",
               "pelk: микросхема в панельке отвечает сигнатурой 1E 51 77, которой нет ни у одной микросхемы таблицы; "
               "ожидалась at89c51"},
        // The 5 V and 12 V parts of the AT89C51/52/55 both answer as the chip named.
        Socket{"type=at89c51\nsignature=1E 51 05\n", "at89c51", "b", ""},
        Socket{"type=at89c52\nsignature=1E 52 FF\n", "AT89C52", "b", ""},
        Socket{"type=at89c2051\n", "at89c2051", "b", ""}, Socket{"type=mega603\n", "mega603", "s", ""},
        Socket{"type=at89s53\n", "at89s53", "b", ""}),
    [](const ::testing::TestParamInfo<Socket>& i) { return "Case" + std::to_string(i.index); });

// A locked AVR answers the serial signature read with 00 01 02: named, never refused,
// so that an erase can unlock it.
TEST(SignatureCheckLocked, LockedAvrIsNamedAndErased) {
  Sandbox sb;
  const Socket c{"type=at90s2313\nlock=3\n", "at90s2313", "s", ""};
  const RunResult r = run_with(sb, c, "SIGCHECK=1\n", "ewp64cp64");
  EXPECT_EQ(chip_run::program_err(r.err),
            "pelk: сигнатура читается как 00 01 02, как у защищенной микросхемы в последовательном режиме; сравнить ее "
            "с at90s2313 нельзя\n");
  EXPECT_EQ(r.code, 0) << r.out;
}

// The AT89S8252 family's serial entry reads no signature: SIGCHECK=1 says it cannot
// check, and the run goes on.
TEST(SignatureCheckLocked, SerialAt89s8252CannotBeChecked) {
  Sandbox sb;
  const Socket c{"type=at89s8252\n", "at89s8252", "s", ""};
  EXPECT_EQ(run_with(sb, c, "", "ewp64cp64").err, "");
  const RunResult r = run_with(sb, c, "SIGCHECK=1\n", "ewp64cp64");
  EXPECT_EQ(chip_run::program_err(r.err), "pelk: в последовательном режиме семейства AT89S8252 сигнатура не читается; SIGCHECK=1 не может ее "
            "проверить\n");
  EXPECT_EQ(r.code, 0) << r.out;
}

}  // namespace
