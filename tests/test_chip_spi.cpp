// SPDX-License-Identifier: GPL-2.0-or-later
// The serial link: the exchange of one byte at port level against a small SPI
// responder, the SPI delay, and the AVR serial entry on an empty socket.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "adapter/lpt.h"
#include "driver/runrec.h"
#include "platform/io.h"
#include "spi/spi.h"
#include "support/chip_run.h"

using chip_run::execution;
using chip_run::kCannot;
using chip_run::kHandler;
using chip_run::tokens;
using chip_run::operator+;
using chip_run::retry_lines;
using chip_run::Tokens;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

// A port with an SPI device behind the command latch: the latch takes the data
// lines on a rising INIT edge; on each rising SCK (latch bit 5) the device takes
// MOSI (bit 0) and puts the next bit of `reply` on MISO (status bit 4).
class SpiPort : public testing_support::TestHost {
 public:
  std::vector<std::string> log;  // as the text trace writes it
  std::vector<int> mosi;         // MOSI at each rising SCK
  std::vector<uint8_t> latches;  // every command-latch value
  uint8_t reply = 0;
  int miso_fixed = -1;  // 0 or 1: MISO stuck at that level

  void port_write(uint16_t addr, uint8_t v) override {
    char s[16];
    std::snprintf(s, sizeof s, "W %03x %02x", addr, v);
    log.push_back(s);
    if (addr == 0x378) data_ = v;
    if (addr != 0x37A) return;
    if (!(ctl_ & 0x04) && (v & 0x04)) {
      const bool sck_rises = !(latch_ & 0x20) && (data_ & 0x20);
      latch_ = data_;
      latches.push_back(latch_);
      if (sck_rises) {
        mosi.push_back(latch_ & 0x01);
        miso_ = (reply >> (7 - (edges_ % 8))) & 1;
        ++edges_;
      }
    }
    ctl_ = v;
  }
  uint8_t port_read(uint16_t addr) override {
    const int m = miso_fixed >= 0 ? miso_fixed : miso_;
    const uint8_t v = static_cast<uint8_t>(0x6F | (m << 4));
    char s[16];
    std::snprintf(s, sizeof s, "R %03x %02x", addr, v);
    log.push_back(s);
    return v;
  }

 private:
  uint8_t data_ = 0, ctl_ = 0, latch_ = 0;
  int miso_ = 1;
  unsigned edges_ = 0;
};

class ChipSpiLink : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    plat = &port;
    lptvar.por = lpt1;
  }
  size_t reads() const {
    size_t n = 0;
    for (const std::string& l : port.log) n += l[0] == 'R';
    return n;
  }
  SpiPort port;
};

TEST_F(ChipSpiLink, SendsMsbFirstSamplesMisoAndKeepsTheOtherLatchBits) {
  port.reply = 0x96;
  prg.control = 0x23;  // reset line high, SCK and MOSI high before the byte
  EXPECT_EQ(spi_io(0xA5), 0x96);
  EXPECT_EQ(port.mosi, (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1}));
  EXPECT_EQ(prg.control, 0x02);
  for (uint8_t l : port.latches) EXPECT_EQ(l & 0xDE, 0x02) << int(l);  // only SCK and MOSI move
  EXPECT_EQ(port.latches.front(), 0x02);                                 // SCK and MOSI low first
  EXPECT_EQ(port.latches.back(), 0x02);                                  // and again at the end
  EXPECT_EQ(chip_trace::parse(port.log, lpt1), Tokens{"spi a5=96"});

  // The first bit cell at register level, after the latch load (14 accesses), STROBE
  // high (2) and SELECT IN low (1): MOSI with SCK low, one INIT pulse written twice
  // high and twice low, the delay; SCK high, INIT high twice, the delay, the sample.
  const std::vector<std::string> cell(port.log.begin() + 17, port.log.begin() + 29);
  const std::vector<std::string> want{"W 37a 08", "W 378 03", "W 37a 0c", "W 37a 0c", "W 37a 08", "W 37a 08",
                                      "R 379 7f", "W 378 23", "W 37a 0c", "W 37a 0c", "R 379 7f", "R 379 7f"};
  EXPECT_EQ(cell, want);
}

TEST_F(ChipSpiLink, ReturnsTheLevelOfAStuckMiso) {
  port.miso_fixed = 1;
  EXPECT_EQ(spi_io(0xA5), 0xFF);
  port.miso_fixed = 0;
  EXPECT_EQ(spi_io(0xA5), 0x00);
  EXPECT_EQ(chip_trace::parse(port.log, lpt1), (Tokens{"spi a5=ff", "spi a5=00"}));
}

TEST_F(ChipSpiLink, DelayIsTheConfiguredCountPlusOneStatusReads) {
  for (unsigned d : {0u, 1u, 65535u}) {
    port.log.clear();
    b.spidelay = static_cast<uint16_t>(d);
    spi_delay();
    EXPECT_EQ(reads(), d + 1);
  }
  // Within a byte: 10 reads of the two latch loads, 8 x (two delays + the sample), a delay.
  port.log.clear();
  b.spidelay = 3;
  spi_io(0x00);
  EXPECT_EQ(reads(), 10u + 8u * 9u + 4u);
  EXPECT_EQ(chip_trace::parse(port.log, lpt1, 3), Tokens{"spi 00=00"});  // the responder answers 0x00
}

// ---- The AVR serial entry on an empty socket: MISO floats high, no echo ----

// One failed Programming Enable, all four bytes, and its extra SCK pulse.
const Tokens kRetry{"spi ac=ff", "spi 53=ff", "spi 55=ff", "spi 55=ff", "cm 20", "R 1", "cm 00", "R 1", "T 100"};
const Tokens kReset{"sea 0000", "stb+", "cm 02", "R 2", "cm 00", "T 60"};
// The handler's end: the AVR power-down (programming voltage off, then the supply), then
// its zeroing of the latches.
const Tokens kHandlerEnd{"sea 0000", "cm 9b", "out 00", "stb+", "stb+", "stb-", "cm 1b", "cm 40", "reset exit"};

TEST(ChipSerialEntry, WithoutEchoRetries32TimesThenFails) {
  struct Case {
    const char* chip;
    Tokens power;  // before the entry
  };
  for (const Case& c : {Case{"at90s2313", {"sea 0000", "cm 00"}}, Case{"mega103", {"sea 0000"}}}) {
    SCOPED_TRACE(c.chip);
    Sandbox sb;
    sb.ini();
    sb.sim.faults = "absent";
    RunResult r = sb.run({c.chip, "fw.bin", "s", "e"}, "k");
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(execution(r), retry_lines(32) + kCannot + kHandler);
    Tokens want = Tokens{"reset start"} + c.power + kReset;
    for (int i = 0; i < 32; ++i) want = want + kRetry;
    EXPECT_EQ(tokens(r), want + kHandlerEnd);
  }
}

TEST(ChipSerialEntry, At90s1200GetsNoRetry) {
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "absent";
  RunResult r = sb.run({"at90s1200", "fw.bin", "s", "rp2"}, "k");
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r), kCannot + kHandler);
  // One attempt, then the first signature byte, which does not read 1E: no chip.
  EXPECT_EQ(tokens(r), (Tokens{"reset start", "sea 0000", "cm 00"} + kReset +
                        Tokens{"spi ac=ff", "spi 53=ff", "spi 55=ff", "spi 55=ff", "spi 30=ff", "spi 00=ff",
                               "spi 00=ff", "spi 55=ff"} + kHandlerEnd));
}

// A waiting key ends the retries after the attempt in progress; it stays unread.
TEST(ChipSerialEntry, AWaitingKeyEndsTheRetries) {
  Sandbox sb;
  sb.ini();
  sb.sim.faults = "absent";
  RunResult r = sb.run({"at90s8515", "fw.bin", "d", "e"}, "k");  // mode D: no prompt takes the key
  EXPECT_EQ(r.code, 2);
  EXPECT_EQ(execution(r), retry_lines(1) + kCannot + kHandler);
  const Tokens t = tokens(r);
  EXPECT_EQ(chip_trace::count(t, "spi ac=ff"), 1u);
  EXPECT_EQ(chip_trace::count(t, "T 100"), 1u);
}

}  // namespace
