// SPDX-License-Identifier: GPL-2.0-or-later
// The signal layer against a recording port: exact register values and counts.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "adapter/lpt.h"
#include "driver/runrec.h"
#include "platform/io.h"
#include "support/run.h"

namespace {

struct Access {
  char kind;  // 'D' data write, 'C' control write, 'S' status read
  uint8_t value;
  bool operator==(const Access&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Access& a) {
  return os << a.kind << ' ' << std::hex << int(a.value);
}

class RecordingPort : public testing_support::TestHost {
 public:
  std::vector<Access> log;
  std::deque<uint8_t> status;  // values the next status reads return (then 0x7F)
  void port_write(uint16_t addr, uint8_t v) override {
    ASSERT_TRUE(addr == 0x378 || addr == 0x37A) << addr;
    log.push_back({addr == 0x378 ? 'D' : 'C', v});
  }
  uint8_t port_read(uint16_t addr) override {
    EXPECT_EQ(addr, 0x379);
    uint8_t v = 0x7F;
    if (!status.empty()) {
      v = status.front();
      status.pop_front();
    }
    log.push_back({'S', v});
    return v;
  }
};

class SignalLayer : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_run_state();
    plat = &port;
    lptvar.por = lpt1;
  }
  std::vector<Access> data(std::initializer_list<int> values) {
    std::vector<Access> v;
    for (int x : values) v.push_back({'D', static_cast<uint8_t>(x)});
    return v;
  }
  size_t count(char kind) const {
    size_t n = 0;
    for (const Access& a : port.log) n += a.kind == kind;
    return n;
  }
  RecordingPort port;
};

TEST_F(SignalLayer, LptoutStagesTwoBitsAtATime) {
  struct Case {
    uint8_t from, to;
    std::initializer_list<int> writes;
  };
  const Case cases[] = {
      {0x00, 0xFF, {0x03, 0x0F, 0x3F, 0xFF, 0xFF}},
      {0xFF, 0x00, {0xFC, 0xF0, 0xC0, 0x00, 0x00}},
      {0xA5, 0xA5, {0xA5, 0xA5, 0xA5, 0xA5, 0xA5}},
      {0x5A, 0xC3, {0x5B, 0x53, 0x43, 0xC3, 0xC3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.to));
    port.log.clear();
    lptvar.odata = c.from;
    lptout(c.to);
    EXPECT_EQ(port.log, data(c.writes));
    EXPECT_EQ(lptvar.odata, c.to);
  }
}

TEST_F(SignalLayer, SeaLoadsHighByteOnRiseAndLowByteOnFall) {
  lptvar.odata = 0x00;
  lptvar.cmdata = 0x00;  // AUTOFEED high
  sea(0x1F00);
  const std::vector<Access> expect{
      {'C', 0x02}, {'D', 0x03}, {'D', 0x0F}, {'D', 0x1F}, {'D', 0x1F}, {'D', 0x1F},
      {'C', 0x02}, {'C', 0x00}, {'S', 0x7F}, {'S', 0x7F},
      {'D', 0x1C}, {'D', 0x10}, {'D', 0x00}, {'D', 0x00}, {'D', 0x00},
      {'C', 0x02}, {'S', 0x7F}, {'S', 0x7F}, {'S', 0x7F}};
  EXPECT_EQ(port.log, expect);
}

TEST_F(SignalLayer, CmregPulsesInitAndLeavesItLow) {
  lptvar.odata = 0x93;
  lptvar.cmdata = 0x08;  // SELECT IN low stays as it is
  cmreg(0x93);
  const std::vector<Access> expect{
      {'C', 0x08}, {'D', 0x93}, {'D', 0x93}, {'D', 0x93}, {'D', 0x93}, {'D', 0x93},
      {'C', 0x08}, {'C', 0x0C}, {'S', 0x7F}, {'S', 0x7F}, {'S', 0x7F},
      {'C', 0x08}, {'S', 0x7F}, {'S', 0x7F}};
  EXPECT_EQ(port.log, expect);
  EXPECT_EQ(prg.control, 0x93);
  EXPECT_EQ(count('S'), 5u);
  EXPECT_EQ(lptvar.cmdata & 0x04, 0);
}

TEST_F(SignalLayer, LptinCombinesBothHalvesAndUndoesBusyInversion) {
  struct Case {
    uint8_t high_sample, low_sample, result;
  };
  // Status bit 7 is the inverse of BUSY; bits 6-4 are ACK, PAPER END, SELECT as read.
  const Case cases[] = {
      {0x70, 0x70, 0xFF},  // all four inputs high in both samples
      {0x80, 0x80, 0x00},  // all low
      {0x00, 0x90, 0x81},  // only BUSY high, then only SELECT high
      {0xF7, 0x0F, 0x78},  // the low status bits do not leak into the result
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.result));
    port.log.clear();
    // 4 settling reads, the sample, 6 settling reads, the sample.
    port.status.assign({0, 0, 0, 0, c.high_sample, 0, 0, 0, 0, 0, 0, c.low_sample});
    lptvar.cmdata = 0x00;
    EXPECT_EQ(lptin(), c.result);
    ASSERT_EQ(port.log.size(), 15u);
    EXPECT_EQ(port.log[0], (Access{'C', 0x00}));
    EXPECT_EQ(port.log[6], (Access{'C', 0x08}));
    EXPECT_EQ(port.log[14], (Access{'C', 0x00}));
    EXPECT_EQ(count('S'), 12u);
  }
}

TEST_F(SignalLayer, LineDriversWriteTheLowNibbleOfTheShadow) {
  lptvar.cmdata = 0x00;
  setsel(false);
  setinit(true);
  setaf(false);
  setaf(true);
  setstb(true);
  setstb(false);
  const std::vector<Access> expect{{'C', 0x08}, {'C', 0x0C}, {'C', 0x0E}, {'C', 0x0C},
                                   {'C', 0x0C}, {'C', 0x0C}, {'C', 0x0D}, {'C', 0x0D}};
  EXPECT_EQ(port.log, expect);
  // An AND mask clears the shadow's high bits; only the low four are ever written.
  lptvar.cmdata = 0xF0;
  port.log.clear();
  setsel(true);
  EXPECT_EQ(port.log, (std::vector<Access>{{'C', 0x00}}));
}

TEST_F(SignalLayer, ResetSequenceInItsThreeForms) {
  const std::vector<Access> start{
      {'D', 0}, {'D', 0}, {'D', 0}, {'D', 0}, {'D', 0},
      {'C', 0x03}, {'C', 0x04}, {'C', 0x04}, {'C', 0x03},
      {'D', 0x00}, {'D', 0x00}, {'D', 0x00}, {'D', 0x40}, {'D', 0x40},
      {'C', 0x07}, {'C', 0x07}, {'C', 0x0B},
      {'D', 0x40}, {'D', 0x40}, {'D', 0x40}, {'D', 0x00}, {'D', 0x00}};
  adapter_reset(reset_form::start);
  EXPECT_EQ(port.log, start);
  EXPECT_EQ(lptvar.odata, 0x00);

  port.log.clear();
  lptvar.odata = 0x5A;
  lptvar.cmdata = 0x0A;
  prg.control = 0x93;
  adapter_reset(reset_form::exit);
  // The command latch takes nothing but 0x40: the data lines carry it at INIT's only rise.
  const std::vector<Access> exit_form{{'C', 0x03}, {'D', 0x00}, {'C', 0x00}, {'C', 0x03}, {'D', 0x40},
                                      {'C', 0x07}, {'C', 0x07}, {'C', 0x0B}, {'D', 0x00}};
  EXPECT_EQ(port.log, exit_form);
  EXPECT_EQ(lptvar.odata, 0x5A);  // direct writes leave the data and control shadows alone
  EXPECT_EQ(lptvar.cmdata, 0x0A);
  EXPECT_EQ(prg.control, cm_off);  // the latch shadow says what the latch holds
  EXPECT_EQ(prg.address, 0);
  prg.control = 0x93;

  port.log.clear();
  lptvar.odata = 0x20;
  adapter_reset(reset_form::powerdown);
  const std::vector<Access> powerdown{
      {'D', 0x20}, {'D', 0x20}, {'D', 0x00}, {'D', 0x00}, {'D', 0x00},
      {'C', 0x03}, {'C', 0x04}, {'S', 0x7F}, {'S', 0x7F}, {'S', 0x7F}, {'C', 0x03},
      {'D', 0x00}, {'D', 0x00}, {'D', 0x00}, {'D', 0x40}, {'D', 0x40},
      {'C', 0x07}, {'S', 0x7F}, {'S', 0x7F}, {'S', 0x7F}, {'C', 0x0B},
      {'D', 0x40}, {'D', 0x40}, {'D', 0x40}, {'D', 0x00}, {'D', 0x00}};
  EXPECT_EQ(port.log, powerdown);
  EXPECT_EQ(prg.control, cm_off);
}

}  // namespace
