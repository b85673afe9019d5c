// SPDX-License-Identifier: GPL-2.0-or-later
// Power-up, identification and power-down of every family on an empty socket (all
// inputs float high), read back from the run's trace as signal-layer operations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::execution;
using chip_run::kHandler;
using chip_run::tokens;
using chip_run::operator+;
using chip_run::Tokens;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

Tokens times(int n, const Tokens& t) {
  Tokens r;
  for (int i = 0; i < n; ++i) r = r + t;
  return r;
}

// AVR parallel: Read Signature Bytes, then one address byte and one read per byte.
Tokens avr_signature() {
  Tokens t{"out 08", "stb+", "stb-", "cm b3", "cm 93"};
  for (const char* n : {"00", "01", "02"})
    t = t + Tokens{"cm 83", std::string("out ") + n, "stb+", "stb-", "cm a3", "cm 83", "stb+", "cm 82", "in ff"};
  return t;
}

const Tokens kAvrDown{"sea 0000", "cm 9b", "out 00", "stb+", "stb+", "stb-", "cm 1b", "cm 40"};
// The data latch lets go and ALE/PROG falls in the signature mode, so that the chip stops
// driving P0 before the reset's strobe.
const Tokens kMcs51Down{"cm 20", "stb+", "sea 0000", "cm 00", "reset powerdown"};

struct PowerCase {
  const char* chip;
  const char* mode;
  Tokens up;          // from the start reset to the 10 ms wait of the execution pass
  Tokens down;        // the last operations of the run
  std::string ident;  // the identification line(s)
};

void PrintTo(const PowerCase& c, std::ostream* os) { *os << c.chip << " " << c.mode; }

const PowerCase kCases[] = {
    {"at89c2051", "b",
     {"sea 0000", "stb+", "cm 1e", "T 15", "cm 01", "sea 8000", "stb+", "in ff", "cm 21", "cm 01", "in ff", "cm 21",
      "cm 01", "in ff"},
     {"cm 00", "sea 0000", "out 00", "stb+", "stb+", "stb-", "cm 40"},
     "MFG Id = 255d,  Chip_Id=255d,  Ext_Info=255d\r\n"},
    {"at90s2313", "b", Tokens{"sea 0000", "cm 00", "cm 93", "T 1"} + avr_signature(), kAvrDown,
     "MFG_Id=255   Sig2=255   Sig3=255\r\n"},
    {"mega603", "b",
     Tokens{"sea 0000", "cm 00", "cm 93", "T 1"} + avr_signature() +
         Tokens{"cm 93", "out 00", "stb+", "stb-", "cm b3", "cm 93"},
     kAvrDown, "MFG_Id=255   Sig2=255   Sig3=255\r\n"},
    {"at89s8252", "b",
     {"sea 0000", "cm 20", "stb+", "T 15", "cm a0", "sea 0030", "T 1", "in ff", "sea 0031", "T 1", "in ff"},
     kMcs51Down, "MFG_Id=255  Chip_Id=255  Vpp=12V\r\n"},
    {"at89c51", "b",
     {"sea 0000", "cm 20", "stb+", "T 15", "sea 0030", "T 1", "in ff", "sea 0031", "T 1", "in ff", "sea 0032", "T 1",
      "in ff"},
     kMcs51Down, "MFG_Id=255  Chip_Id=255  Sig3=255  Vpp=12V\r\n"},
};

class ChipPowerUpDown : public ::testing::TestWithParam<PowerCase> {};

// A run that verifies nothing ("cp0") shows the power-up right after the start
// reset, the 10 ms wait, and the power-down as its last operations.
TEST_P(ChipPowerUpDown, SequencesAndIdentificationLine) {
  const PowerCase& c = GetParam();
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");  // the empty socket answers FF: the run is to go on to its power-down
  sb.sim.faults = "absent";
  sb.sim.access_ns = "1000";  // the sequences on the reference port: a faster one adds settling accesses
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, "cp0"});
  EXPECT_EQ(r.code, 0) << r.out;
  const Tokens t = tokens(r);
  EXPECT_EQ(chip_trace::stray(t), Tokens{});
  ASSERT_GE(t.size(), c.up.size() + 2 + c.down.size());
  EXPECT_EQ(Tokens(t.begin(), t.begin() + static_cast<long>(c.up.size()) + 2), Tokens{"reset start"} + c.up + Tokens{"T 10"});
  EXPECT_EQ(Tokens(t.end() - static_cast<long>(c.down.size()), t.end()), c.down);
  EXPECT_EQ(execution(r).substr(0, c.ident.size()), c.ident) << execution(r);
}

INSTANTIATE_TEST_SUITE_P(Families, ChipPowerUpDown, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PowerCase>& i) { return std::string(i.param.chip); });

// The AT89C51/52/55 line and the programming voltage chosen by the mode letter, with
// the third byte reading 255 (an empty socket).
TEST(ChipPowerUp, ModeLettersForceTheProgrammingVoltage) {
  struct Case {
    const char* mode;
    std::string line;
  };
  for (const Case& c : {Case{"p", "MFG_Id=255  Chip_Id=255  Sig3=255  Vpp=12V\r\n"},
                        Case{"l", "MFG_Id=255  Chip_Id=255  Sig3=255  принудительно задано Vpp=5V\r\n"},
                        Case{"H", "MFG_Id=255  Chip_Id=255  Sig3=255  принудительно задано Vpp=12V\r\n"}}) {
    SCOPED_TRACE(c.mode);
    Sandbox sb;
    sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");  // the empty socket answers FF FF FF
    sb.sim.faults = "absent";
    // The erase shows the voltage the operations apply: 0xA0 at 12 V, 0x20 at 5 V.
    RunResult r = sb.run({"at89c52", "fw.bin", c.mode, "e"}, "k");
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(execution(r), c.line + "---> e  - выполняется стирание\r\nпамять программ стерта\r\n" +
                                "Ошибок не зарегистрировано.\r\n");
    const bool v12 = c.line.find("12V") != std::string::npos;
    const Tokens t = tokens(r);
    EXPECT_EQ(chip_trace::between(t, "sea 4000", "sea 0000"),
              (Tokens{"sea 4000", v12 ? "cm a0" : "cm 20", v12 ? "cm 80" : "cm 00", "T 50", v12 ? "cm a0" : "cm 20",
                      "cm 20"}));
  }
}

// The AT89S8252's serial entry on a MISO line that stays high: 251 attempts, each
// with its extra clock pulse, then the failure; the handler powers down.
TEST(ChipPowerUp, At89s8252SerialEntryGivesUpAfter251Attempts) {
  const Tokens attempt{"cm 00", "T 10", "cm 02", "R 1", "spi ac=ff", "spi 53=ff", "spi 00=ff",
                       "R 1",   "cm 03", "cm 23", "R 1",  "cm 03", "R 2"};
  const std::string failure =
      "\n\rНет реакции на команду входа в режим последовательного программирования\r\n" + kHandler;
  for (const char* mode : {"s", "d"}) {
    SCOPED_TRACE(mode);
    Sandbox sb;
    sb.ini();
    sb.sim.faults = "absent";
    RunResult r = sb.run({"at89s53", "fw.bin", mode, "cp0"}, "k");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(execution(r), failure);
    const bool d = mode[0] == 'd';
    const Tokens expect = (d ? Tokens{} : Tokens{"reset start"}) + Tokens{"sea 0000", "cm 02", "T 100"} +
                          times(251, attempt) + (d ? Tokens{"cm 21", "stb+"} : Tokens{"cm 40", "reset exit"});
    EXPECT_EQ(tokens(r), expect);
  }
}

// Mode D: the exit handler's power-down leaves an AVR running from 0x3F (STROBE high
// on the AT90S, low on the mega), with no start reset and no exit reset.
TEST(ChipPowerDown, ModeDLeavesTheAvrPoweredThroughTheExitHandler) {
  const Tokens avr_d{"sea 0000", "cm 9b", "out 00", "stb+", "stb+", "stb-", "cm 1b", "cm 3f"};
  struct Case {
    const char* chip;
    Tokens tail;
  };
  for (const Case& c : {Case{"at90s4414", avr_d + Tokens{"stb+"}}, Case{"mega103", avr_d}}) {
    SCOPED_TRACE(c.chip);
    Sandbox sb;
    sb.ini();
    sb.sim.faults = "absent";
    // The checking pass refuses "x": the chip was never powered, and the handler leaves
    // the adapter alone.
    RunResult r = sb.run({c.chip, "fw.bin", "D", "x"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(tokens(r), Tokens{});
    // An entry that fails (no echo on an empty socket) ends the same way.
    r = sb.run({c.chip, "fw.bin", "d", "e"});
    EXPECT_EQ(r.code, 2);
    const Tokens t = tokens(r);
    ASSERT_GE(t.size(), c.tail.size());
    EXPECT_EQ(Tokens(t.end() - static_cast<long>(c.tail.size()), t.end()), c.tail);
    EXPECT_EQ(chip_trace::count(t, "reset*"), 0u);
    EXPECT_EQ(r.out.substr(r.out.size() - kHandler.size()), kHandler);
  }
}

// Serial AVR runs outside mode D power down like parallel ones.
TEST(ChipPowerDown, SerialAvrOutsideModeDSwitchesEverythingOff) {
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "absent";
  RunResult r = sb.run({"at90s1200", "fw.bin", "s", "x"});
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(tokens(r), (Tokens{"reset start", "reset exit"}));  // never powered
}

}  // namespace
