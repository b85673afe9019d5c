// SPDX-License-Identifier: GPL-2.0-or-later
// The virtual port's speed: PELK_SIM_ACCESS_NS sets the board's time per access, pelk-sim
// names it, pelk-replay replays at it; an invalid value is refused as the other
// PELK_SIM_ variables are. A run on a fast port keeps every chip rule (the strict board
// judges each run) in fewer microseconds than on the reference port.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/process.h"
#include "support/program_test.h"
#include "support/run.h"

using testing_support::Proc;
using testing_support::run_process;
using testing_support::Spawn;

namespace {

class PortSpeed : public testing_support::ProgramTest {
 protected:
  // The built program itself (its catalogue beside it), with the sandbox's files.
  Proc sim_run(std::vector<std::string> env) {
    env.push_back("PELK_INI=" + sb.path("PELK.INI"));
    env.push_back("PELK_SIM_SOCKET=" + sb.path("socket"));
    Spawn s = spawn_with({"at89c2051", "fw.bin", "p", "ewp64cp64"}, env);
    s.argv[0] = PELK_SIM_BINARY;
    s.input = "k";
    return run_process(s);
  }
  Proc replay(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    Spawn s;
    s.argv = {PELK_REPLAY_BINARY};
    s.argv.insert(s.argv.end(), args.begin(), args.end());
    s.cwd = sb.path();
    s.env = env;
    return run_process(s);
  }
};

TEST_F(PortSpeed, TheSettingIsNamedInTheRunsLanguageAndTheTraceReplaysAtItsSpeed) {
  sb.write("fw.bin", std::string(64, '\x5A'));
  const Proc ru = sim_run({"PELK_SIM_ACCESS_NS=250", "PELK_TRACE=" + sb.path("t.txt")});
  EXPECT_EQ(ru.code, 0) << ru.out;
  EXPECT_EQ(ru.err,
            "pelk-sim: PELK_SIM_ACCESS_NS=250: одно обращение к порту длится 250 нс (без этой переменной 1000 нс)\r\n");
  const Proc en = sim_run({"PELK_SIM_ACCESS_NS=250", "PELK_LANG=en"});
  EXPECT_EQ(en.code, 0) << en.out;
  EXPECT_EQ(en.err, "pelk-sim: PELK_SIM_ACCESS_NS=250: one port access takes 250 ns (without this variable 1000 ns)\r\n");

  // The trace replays clean at its own speed, by the option or by the same variable.
  const std::string chip = "--chip=at89c2051";
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>>{
           {{chip, "--access-ns", "250", "t.txt"}, {"PELK_SIM_ACCESS_NS="}},
           {{chip, "t.txt"}, {"PELK_SIM_ACCESS_NS=250"}},
           {{chip, "--access-ns=250", "t.txt"}, {"PELK_SIM_ACCESS_NS=1000"}}}) {
    SCOPED_TRACE(args[1]);
    const Proc r = replay(args, env);
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("violations: 0\nmismatches: 0\n"), std::string::npos) << r.out;
  }
}

TEST_F(PortSpeed, InvalidValuesAreRefused) {
  sb.write("fw.bin", "");
  for (const char* v : {"0", "abc", "1000001", "-250", "250ns", " 250", "99999999"}) {
    SCOPED_TRACE(v);
    const Proc r = sim_run({std::string("PELK_SIM_ACCESS_NS=") + v});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out.find("исполнение"), std::string::npos) << "the run went on";
    EXPECT_EQ(r.err, std::string("pelk-sim: PELK_SIM_ACCESS_NS: время одного обращения к порту задаётся целым числом "
                                 "наносекунд от 1 до 1000000, а не \"") +
                         v + "\"\r\n");
    const Proc o = replay({"--chip", "at89c2051", "--access-ns", v, "t.txt"});
    EXPECT_EQ(o.code, 2);
    EXPECT_EQ(o.err.rfind(std::string("pelk-replay: --access-ns: the time of one port access is a whole number of "
                                      "nanoseconds from 1 to 1000000, not \"") +
                              v + "\"\n",
                          0),
              0u)
        << o.err;
    const Proc e = replay({"--chip", "at89c2051", "t.txt"}, {std::string("PELK_SIM_ACCESS_NS=") + v});
    EXPECT_EQ(e.code, 2);
    EXPECT_EQ(e.err.rfind("pelk-replay: PELK_SIM_ACCESS_NS: the time of one port access", 0), 0u) << e.err;
  }
}

// In-process runs of every family at a fast port and at the reference one: the same
// transcript and chip, no violation (the strict board), the fast run in less virtual time.
TEST(PortSpeedRuns, EveryFamilyKeepsItsRulesOnAFastPortInLessTime) {
  struct Case {
    const char* chip;
    const char* mode;
    const char* ops;
    bool fast = false;
  };
  for (const Case& c : {Case{"at90s2313", "p", "ewp64cp64"}, Case{"at90s2313", "s", "ewp64cp64"},
                        Case{"at89c2051", "p", "ewp64cp64l2"}, Case{"at89c51", "p", "ewp64cp64l3"},
                        Case{"at89s8252", "p", "ewp64cp64"}, Case{"at89s8252", "s", "ewp64cp64"},
                        Case{"at89c2051", "p", "ewp64cp64", true}, Case{"at89c51", "p", "ewp64cp64", true},
                        Case{"at89s8252", "s", "ewp64cp64", true}}) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.mode + (c.fast ? " FAST=1" : ""));
    std::string out[2];
    uint64_t us[2] = {};
    for (int fast = 0; fast < 2; ++fast) {
      testing_support::Sandbox sb;
      sb.ini(c.fast ? "LPT_PORT=2\nSPIDELAY=0\nFAST=1\n" : "LPT_PORT=2\nSPIDELAY=0\n");
      sb.write("fw.bin", std::string(64, '\x3C'));
      sb.sim.access_ns = fast ? "125" : "1000";
      const testing_support::RunResult r = sb.run({c.chip, "fw.bin", c.mode, c.ops}, "k");
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(r.violations, 0u) << r.violation_summary;
      out[fast] = r.out.substr(r.out.find('\n'));  // the first line names the sandbox
      us[fast] = r.virtual_us;
    }
    EXPECT_EQ(out[1], out[0]);
    EXPECT_LT(us[1], us[0]);
  }
}

}  // namespace
