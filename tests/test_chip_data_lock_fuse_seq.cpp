// Data memory, lock and fuse sequences read back from the trace as signal-layer
// operations: the parallel ones on an empty socket (inputs float high, the ready line
// is high at once), the serial instruction bytes against the chip models.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::execution;
using chip_run::tokens;
using testing_support::RunResult;
using testing_support::Sandbox;
using Tokens = std::vector<std::string>;

namespace {

Tokens operator+(Tokens a, const Tokens& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Tokens body(const RunResult& r, const std::string& chip) { return chip_run::operations(r, chip); }

const Tokens kReady{"T 1", "R 1"};  // the ready line is high at the first poll

// AVR parallel Load Command of `cmd`: its lines (0x93) first, with OE high before the
// strobe, unless the latch holds them already (the ATmega's power-up leaves them), then
// the byte and the XTAL1 pulse.
Tokens avr_command(const std::string& cmd, bool lines_loaded = false) {
  Tokens t{"out " + cmd, "stb+", "stb-", "cm b3", "cm 93"};
  if (!lines_loaded) t.insert(t.begin(), "cm 93");
  return t;
}

// One byte clocked into an AVR: setup, data, strobe, XTAL1, after; the lines of the
// XTAL1 pulse get a load of their own before it rises and while it falls wherever the
// setup or after value differs from them.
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

struct SeqCase {
  const char* name;
  const char* chip;
  const char* mode;
  const char* ops;
  Tokens body;
};

void PrintTo(const SeqCase& c, std::ostream* os) { *os << c.name; }

// Data-memory read of byte `lo` (high byte `hi`): both address bytes, then OE low.
Tokens avr_eeprom_read(const std::string& lo, const std::string& hi) {
  return Tokens{"sea 0000"} + avr_load("83", lo, "a3", "83") + avr_load("87", hi, "a7", "87") +
         Tokens{"out ff", "stb+", "stb-", "stb+", "cm 82", "in ff"};
}

Tokens avr_eeprom_write(const std::string& lo, const std::string& hi) {
  return Tokens{"sea 0000"} + avr_load("83", lo, "a3", "83") + avr_load("87", hi, "a7", "83") +
         avr_load("8b", "ff", "ab", "8b") + Tokens{"stb+", "cm 81", "cm 83"} + kReady;
}

// The MCS-51 lock cycles: a 20 ms low pulse on ALE/PROG, which rises on its own; the
// mode pins and the programming voltage hold 11 reads after it; 50 ms rest.
Tokens lock51(const std::string& sea, const std::string& high, const std::string& low) {
  return {"sea " + sea, "cm " + high, "cm " + low, "T 20", "cm " + high, "R 11", "cm 20", "T 50"};
}

const SeqCase kSeqs[] = {
    // The address high byte goes out for every byte, whatever the count.
    {"ReadEepromAvr", "at90s8515", "b", "cd2",
     avr_command("03") + avr_eeprom_read("00", "00") + avr_eeprom_read("01", "00")},
    {"ReadEepromAbove255", "mega103", "b", "rd258",
     [] {
       Tokens t = avr_command("03", true);
       for (int i = 0; i < 258; ++i) {
         char lo[3], hi[3];
         std::snprintf(lo, sizeof lo, "%02x", i & 0xFF);
         std::snprintf(hi, sizeof hi, "%02x", i >> 8);
         t = t + avr_eeprom_read(lo, hi);
       }
       return t;
     }()},
    {"WriteEepromAvr", "at90s1200", "b", "wd0", avr_command("11") + avr_eeprom_write("00", "00")},
    {"WriteEepromMega", "mega603", "b", "wd2",
     avr_command("11", true) + avr_eeprom_write("00", "00") + avr_eeprom_write("01", "00")},
    // Data memory right above the program memory, at 8192 (at89s52: 8192, at89s53: 12288).
    {"ReadEeprom8252", "at89s8252", "b", "cd2",
     {"stb+", "sea 2000", "cm b8", "R 11", "in ff", "R 6", "sea 2001", "cm b8", "R 11", "in ff", "R 6"}},
    {"ReadCountZeroAt89s52", "at89s52", "b", "cd0", {"stb+", "sea 2000", "cm b8", "R 11", "in ff", "R 6"}},
    {"ReadCountZeroAt89s53", "at89s53", "b", "cd0", {"stb+", "sea 3000", "cm b8", "R 11", "in ff", "R 6"}},
    {"WriteEeprom8252", "at89s8252", "b", "wd2",
     Tokens{"sea 8000", "stb-", "sea a000", "cm b8", "R 9", "out ff", "stb+", "stb-", "cm 98", "R 3", "cm b8", "R 11"} + kReady +
         Tokens{"sea a001", "cm b8", "R 9", "out ff", "stb+", "stb-", "cm 98", "R 3", "cm b8", "R 11"} + kReady},
    // Lock bits. AVR: command 0x20, the lock byte, a 2 ms WR pulse, the ready wait.
    {"LockAt90s2", "at90s1200", "b", "l2",
     avr_command("20") + avr_load("8b", "fd", "ab", "8b") + Tokens{"cm 91", "T 2", "cm 93"} + kReady},
    {"LockMega3", "mega603", "b", "l3",
     avr_command("20") + avr_load("8b", "f9", "ab", "8b") + Tokens{"cm 91", "T 2", "cm 93"} + kReady},
    {"LockMega1", "mega603", "b", "l1",
     avr_command("20") + avr_load("8b", "ff", "ab", "8b") + Tokens{"cm 91", "T 2", "cm 93"} + kReady},
    {"LockLevel0Avr", "at90s4414", "b", "l0", {}},
    {"LockReadAvr", "at90s1200", "b", "l?", avr_command("04") + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"}},
    {"LockReadMega", "mega103", "b", "l?", avr_command("04", true) + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"}},
    // AT89C1051/2051/4051: LB2, then LB1, a short pulse on P3.2 and 11 ms each.
    {"Lock2051Level3", "at89c2051", "b", "l3",
     {"stb+", "sea 8000", "cm 87", "cm 86", "cm 87", "T 11", "cm 9f", "cm 9e", "cm 9f", "T 11", "cm 01"}},
    {"Lock2051Level2", "at89c4051", "b", "l2", {"stb+", "sea 8000", "cm 9f", "cm 9e", "cm 9f", "T 11", "cm 01"}},
    {"Lock2051Level1", "at89c1051", "b", "l1", {"stb+", "sea 8000", "cm 01"}},
    // AT89C51/52/55: LB2, LB1, LB3, with the programming voltage by the third byte.
    {"Lock51Level4At12V", "at89c52", "b", "l4",
     Tokens{"cm 20", "stb+"} + lock51("c000", "a0", "80") + lock51("c000", "b8", "98") + lock51("4000", "a8", "88")},
    {"Lock51Level4At5V", "at89c55", "l", "l4",
     Tokens{"cm 20", "stb+"} + lock51("c000", "20", "00") + lock51("c000", "38", "18") + lock51("4000", "28", "08")},
    {"Lock51Level1", "at89c51", "b", "l1", {"cm 20", "stb+"}},
    // AT89S8252: the lock byte on P0.7-P0.5, always with 12 V.
    {"Lock8252Level3", "at89s8252", "b", "l3",
     {"cm a0", "sea 4000", "cm b0", "stb-", "out 3f", "stb+", "stb-", "cm 90", "T 20", "cm b0", "T 50", "cm a0",
      "stb+", "sea 0000"}},
    {"Lock8252Level1", "at89s53", "b", "l1", {}},
    {"LockRead8252", "at89s8252", "b", "l?", {"stb+", "cm a0", "sea c000", "T 1", "in ff"}},
    // Fuse bits.
    {"FuseAt90s33", "at90s1200", "b", "f33",
     Tokens{"sea 0000"} + avr_command("40") + avr_load("8b", "00", "ab", "8b") +
         Tokens{"cm 91", "T 2", "cm 93"} + kReady},
    {"FuseAt90s0", "at90s8515", "b", "f0",
     Tokens{"sea 0000"} + avr_command("40") + avr_load("8b", "21", "ab", "8b") +
         Tokens{"cm 91", "T 2", "cm 93"} + kReady},
    {"FuseReadAt90s", "at90s2313", "b", "f?",
     Tokens{"sea 0000"} + avr_command("04") + Tokens{"stb+", "cm 9e", "in ff", "cm 9b"}},
    // The mega holds WR low while it polls the ready line.
    {"FuseMega43", "mega603", "b", "f43",
     Tokens{"sea 0000"} + avr_command("40") +
         Tokens{"cm 8b", "out d4", "stb+", "stb-", "cm ab", "cm 8b", "cm 9b", "T 1", "cm 99"} + kReady + Tokens{"cm 9b"}},
    {"FuseMega0", "mega103", "b", "f0",
     Tokens{"sea 0000"} + avr_command("40") +
         Tokens{"cm 8b", "out ff", "stb+", "stb-", "cm ab", "cm 8b", "cm 9b", "T 1", "cm 99"} + kReady + Tokens{"cm 9b"}},
    {"FuseReadMega", "mega103", "b", "f?",
     Tokens{"sea 0000"} + avr_command("04", true) + Tokens{"stb+", "cm 92", "in ff", "cm 9b"}},
    {"Fuse8252_1", "at89s8252", "b", "f1",
     {"cm a0", "sea 8000", "cm a8", "stb-", "out 01", "stb+", "stb-", "cm 88", "T 20", "cm a8", "T 50", "cm a0",
      "stb+", "sea 0000"}},
    {"Fuse8252_2", "at89s52", "b", "f2",
     {"cm a0", "sea 8000", "cm a8", "stb-", "out 00", "stb+", "stb-", "cm 88", "T 20", "cm a8", "T 50", "cm a0",
      "stb+", "sea 0000"}},
    {"FuseRead8252", "at89s8252", "b", "f?", {"stb+", "cm a8", "sea c000", "T 1", "in ff", "cm a0", "sea 0000"}},
};

class ChipBitsSequence : public ::testing::TestWithParam<SeqCase> {};

TEST_P(ChipBitsSequence, OperationsOfTheExecutionPass) {
  const SeqCase& c = GetParam();
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "absent";
  RunResult r = sb.run({c.chip, "fw.bin", c.mode, c.ops}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(chip_trace::stray(tokens(r)), Tokens{});
  EXPECT_EQ(body(r, c.chip), c.body);
}

INSTANTIATE_TEST_SUITE_P(Parallel, ChipBitsSequence, ::testing::ValuesIn(kSeqs),
                         [](const ::testing::TestParamInfo<SeqCase>& i) { return std::string(i.param.name); });

// Whether `sent` holds `part` as a run of consecutive bytes.
bool holds(const std::vector<uint8_t>& sent, const std::vector<uint8_t>& part) {
  return std::search(sent.begin(), sent.end(), part.begin(), part.end()) != sent.end();
}

TEST(ChipBitsSerial, InstructionBytes) {
  struct Case {
    const char* chip;
    const char* ops;
    std::vector<uint8_t> instruction;
    unsigned wait;   // the fixed wait after it (0: none)
    size_t entries;  // Programming Enable instructions of the run: the power-up's and the operation's
  };
  const Case cases[] = {
      // Write Lock Bits in the bytes every AVR decodes: 0xFF, 0xFD, 0xF9.
      {"at90s2313", "l1", {0xAC, 0xFF, 0x00, 0x00}, 11, 2},
      {"at90s1200", "l2", {0xAC, 0xFD, 0x00, 0x00}, 11, 2},
      {"mega603", "l3", {0xAC, 0xF9, 0x00, 0x00}, 11, 2},
      {"mega603", "l?", {0x58, 0x55, 0x55, 0x55}, 0, 2},
      // Write Fuse Bits 1010 1100 1011 E1S1S0: f43 programs all three.
      {"mega103", "f43", {0xAC, 0xB4, 0x55, 0x55}, 11, 2},
      {"mega103", "f2", {0xAC, 0xBD, 0x55, 0x55}, 11, 2},
      {"mega103", "f?", {0x50, 0x55, 0x55, 0x55}, 0, 2},
      {"at90s4414", "wd1", {0xC0, 0x00, 0x00, 0xFF}, 9, 2},  // the 4414 waits its own 9 ms
      {"at90s2313", "wd1", {0xC0, 0x00, 0x00, 0xFF}, 5, 2},
      {"at90s4414", "rd1", {0xA0, 0x00, 0x00, 0x55}, 0, 2},
      {"mega103", "rd300", {0xA0, 0x01, 0x2B, 0x55}, 0, 2},  // byte 299
      {"at89s8252", "l4", {0xAC, 0x1F, 0x00}, 50, 1},
      {"at89s8252", "rd300", {0x0D, 0x2B, 0x00}, 0, 1},  // byte 299: A10-A8 in bits 5-3
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chip) + " " + c.ops);
    SKIP_WITHOUT_MODEL(c.chip);
    Sandbox sb;
    sb.ini();
    RunResult r = sb.run({c.chip, "back.bin", "s", c.ops}, "k");
    EXPECT_EQ(r.code, 0) << r.out;
    const Tokens t = tokens(r);
    EXPECT_EQ(chip_trace::stray(t), Tokens{});
    const std::vector<uint8_t> sent = chip_trace::spi_sent(t);
    EXPECT_TRUE(holds(sent, c.instruction)) << execution(r);
    size_t enables = 0;
    for (size_t i = 0; i + 1 < sent.size(); ++i)
      if (sent[i] == 0xAC && sent[i + 1] == 0x53) ++enables;
    EXPECT_EQ(enables, c.entries);
    if (c.wait != 0) {
      const std::vector<unsigned> w = chip_trace::waits(r.trace);
      EXPECT_NE(std::find(w.begin(), w.end(), c.wait), w.end());
    }
  }
}

// The AT89S8252's serial data write polls once a millisecond until the byte reads
// back; a read during the chip's write gives bit 7 complemented.
TEST(ChipBitsSerial, At89s8252DataPoll) {
  SKIP_WITHOUT_MODEL("at89s8252");
  Sandbox sb;
  sb.ini();
  sb.write("fw.bin", std::string("\x5A", 1));
  RunResult r = sb.run({"at89s8252", "fw.bin", "s", "wd0"}, "k");
  EXPECT_EQ(r.code, 0) << r.out;
  const Tokens t = tokens(r);
  auto at = std::find_if(t.begin(), t.end(), [](const std::string& tok) { return tok.rfind("spi 06=", 0) == 0; });
  ASSERT_GE(t.end() - at, 3);
  EXPECT_EQ(at[1].substr(0, 7), "spi 00=");
  EXPECT_EQ(at[2].substr(0, 7), "spi 5a=");
  at += 3;
  int polls = 0;
  std::string last;
  while (t.end() - at >= 4 && at[0] == "T 1") {
    EXPECT_EQ(at[1].substr(0, 7), "spi 05=");
    EXPECT_EQ(at[2].substr(0, 7), "spi 00=");
    EXPECT_EQ(at[3].substr(0, 7), "spi 00=");
    last = at[3];
    ++polls;
    at += 4;
  }
  EXPECT_GE(polls, 1);
  EXPECT_EQ(last, "spi 00=5a");  // the poll that ends the wait reads the byte
  ASSERT_NE(at, t.end());
  EXPECT_EQ(*at, "cm 40");  // then the power-down
}

}  // namespace
