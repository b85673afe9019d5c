// SPDX-License-Identifier: GPL-2.0-or-later
// The AVR chip models in serial programming, driven with the datasheets' serial
// programming algorithm: power with RESET and SCK low, wait 20 ms, Programming Enable,
// four-byte instructions, the minimum wait delays after writes.
#include <gtest/gtest.h>

#include <array>
#include <ostream>
#include <string>

#include "support/sim_pins.h"

using sim_pins::Bench;
using sim_pins::kMs;
using sim_pins::kSck;
using sim_pins::kUs;
using sim_pins::spi;

namespace {

using Reply = std::array<uint8_t, 4>;

Reply instr(Bench& b, uint8_t b1, uint8_t b2, uint8_t b3, uint8_t b4) {
  return {spi(b, 0x00, b1), spi(b, 0x00, b2), spi(b, 0x00, b3), spi(b, 0x00, b4)};
}

// Power-up sequence: supply on with RESET and SCK low, then the 20 ms reset delay.
void power_up(Bench& b) {
  b.cmd(0x00);
  b.wait(20 * kMs);
}

// Programming Enable; true when 0x53 came back during the third byte.
bool enable(Bench& b) { return instr(b, 0xAC, 0x53, 0x00, 0x00)[2] == 0x53; }

// The datasheets' synchronisation: up to 32 Programming Enables, each followed by a
// positive SCK pulse when 0x53 did not come back. The attempt that echoed, or 0.
int enable_with_retries(Bench& b) {
  for (int attempt = 1; attempt <= 32; ++attempt) {
    if (enable(b)) return attempt;
    b.cmd(kSck);
    b.wait(5 * kUs);
    b.cmd(0x00);
    b.wait(5 * kUs);
  }
  return 0;
}

// A RESET pulse (the datasheets' way back to the start), then the reset delay.
void reset_pulse(Bench& b) {
  b.cmd(sim_pins::kReset);
  b.wait(10 * kUs);
  b.cmd(0x00);
  b.wait(20 * kMs);
}

uint8_t read_flash(Bench& b, uint32_t byte) {
  return instr(b, byte & 1 ? 0x28 : 0x20, static_cast<uint8_t>(byte >> 9), static_cast<uint8_t>(byte >> 1), 0)[3];
}
void write_flash(Bench& b, uint32_t byte, uint8_t v) {
  instr(b, byte & 1 ? 0x48 : 0x40, static_cast<uint8_t>(byte >> 9), static_cast<uint8_t>(byte >> 1), v);
}
uint8_t read_eeprom(Bench& b, uint16_t a) { return instr(b, 0xA0, a >> 8, a & 0xFF, 0)[3]; }
void write_eeprom(Bench& b, uint16_t a, uint8_t v) { instr(b, 0xC0, a >> 8, a & 0xFF, v); }
std::array<uint8_t, 3> signature(Bench& b) {
  return {instr(b, 0x30, 0, 0, 0)[3], instr(b, 0x30, 0, 1, 0)[3], instr(b, 0x30, 0, 2, 0)[3]};
}

// Power-up and Programming Enable.
void start(Bench& b) {
  power_up(b);
  ASSERT_TRUE(enable(b));
}

struct SignatureCase {
  const char* type;
  std::array<uint8_t, 3> bytes;
};

void PrintTo(const SignatureCase& c, std::ostream* os) { *os << c.type; }

class SimAvrSerialIdentity : public ::testing::TestWithParam<SignatureCase> {};

TEST_P(SimAvrSerialIdentity, EchoOfProgrammingEnableThenTheSignatureBytes) {
  Bench b(GetParam().type);
  power_up(b);
  EXPECT_EQ(instr(b, 0xAC, 0x53, 0x55, 0x55)[2], 0x53);
  EXPECT_EQ(signature(b), GetParam().bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SimAvrSerialIdentity,
    ::testing::Values(SignatureCase{"at90s1200", {0x1E, 0x90, 0x01}}, SignatureCase{"at90s2313", {0x1E, 0x91, 0x01}},
                      SignatureCase{"at90s4414", {0x1E, 0x92, 0x01}}, SignatureCase{"at90s8515", {0x1E, 0x93, 0x01}},
                      SignatureCase{"mega103", {0x1E, 0x97, 0x01}}, SignatureCase{"mega603", {0x1E, 0x96, 0x01}}),
    [](const ::testing::TestParamInfo<SignatureCase>& i) { return std::string(i.param.type); });

TEST(SimAvrSerial, ProgramVerifyAndEraseFlashAndEeprom) {
  Bench b("at90s8515");
  start(b);
  write_flash(b, 0x1234, 0x5A);  // word 0x91A, low byte
  b.wait(4 * kMs);
  write_flash(b, 0x1235, 0xC3);  // its high byte
  b.wait(4 * kMs);
  write_eeprom(b, 0x1FF, 0x42);
  b.wait(4 * kMs);
  EXPECT_EQ(read_flash(b, 0x1234), 0x5A);
  EXPECT_EQ(read_flash(b, 0x1235), 0xC3);
  EXPECT_EQ(read_eeprom(b, 0x1FF), 0x42);
  EXPECT_EQ(b.state.flash[0x1234], 0x5A);

  instr(b, 0xAC, 0x80, 0x00, 0x00);  // Chip Erase, then tWD_ERASE and a RESET pulse
  b.wait(9 * kMs);
  reset_pulse(b);
  ASSERT_TRUE(enable(b));
  EXPECT_EQ(read_flash(b, 0x1234), 0xFF);
  EXPECT_EQ(read_eeprom(b, 0x1FF), 0xFF);
}

TEST(SimAvrSerial, FlashWritesOnlyClearBitsWhileEepromWritesAutoErase) {
  Bench b("at90s2313");
  start(b);
  write_flash(b, 10, 0xF0);
  b.wait(4 * kMs);
  write_flash(b, 10, 0x0F);  // 0 -> 1 needs a chip erase
  b.wait(4 * kMs);
  EXPECT_EQ(read_flash(b, 10), 0x00);
  write_eeprom(b, 10, 0xF0);
  b.wait(4 * kMs);
  write_eeprom(b, 10, 0x0F);
  b.wait(4 * kMs);
  EXPECT_EQ(read_eeprom(b, 10), 0x0F);
}

// A write instruction before the cycle ends is lost, and it cuts the cycle short: the
// byte in flight stays unprogrammed.
TEST(SimAvrSerial, AnInstructionBeforeTheMinimumWaitDelayIsLostWithTheByteInFlight) {
  Bench b("at90s2313");
  start(b);
  write_flash(b, 0, 0x12);
  EXPECT_EQ(read_flash(b, 0), 0x7F);  // data polling while the byte programs
  EXPECT_EQ(b.log.count(), 0u);
  write_flash(b, 2, 0x34);            // arrives 1 ms into the 4 ms write: not executed
  b.wait(4 * kMs);
  EXPECT_EQ(read_flash(b, 0), 0xFF);
  EXPECT_EQ(read_flash(b, 2), 0xFF);
  ASSERT_EQ(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "tWD: instruction before the write or erase cycle ended");
  write_flash(b, 2, 0x34);  // after the delay it is
  b.wait(4 * kMs);
  EXPECT_EQ(read_flash(b, 2), 0x34);
}

// A read of the byte being written shows the chip's polling values: the EEPROM one
// while it erases the byte, another while it writes it, the flash one value; the byte
// once the write is done.
TEST(SimAvrSerial, PollingValuesWhileAByteWrites) {
  struct Case {
    const char* chip;
    uint8_t eeprom_erase, eeprom_write, flash;
  } const cases[] = {
      {"at90s1200", 0x00, 0xFF, 0xFF},  // avrdude.conf "1200" readback
      {"at90s2313", 0x80, 0x7F, 0x7F},  // 0839I Table 27, Data Polling Flash
      {"at90s8515", 0x80, 0x7F, 0x7F},
      {"mega103", 0x80, 0x7F, 0xFF},    // avrdude.conf "m103" readback
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.chip);
    Bench b(c.chip);
    start(b);
    write_eeprom(b, 3, 0x42);
    EXPECT_EQ(read_eeprom(b, 3), c.eeprom_erase);
    b.wait(1500 * kUs);
    EXPECT_EQ(read_eeprom(b, 3), c.eeprom_write);
    b.wait(4 * kMs);
    EXPECT_EQ(read_eeprom(b, 3), 0x42);
    if (std::string(c.chip) != "mega103") {
      write_flash(b, 6, 0x42);
      EXPECT_EQ(read_flash(b, 6), c.flash);
      b.wait(4 * kMs);
      EXPECT_EQ(read_flash(b, 6), 0x42);
    }
    EXPECT_EQ(b.log.count(), 0u) << b.log.summary(4);
  }
}

// After a serial Chip Erase both families want a RESET pulse before further
// instructions; the ATmega's erase takes 2 x tWD_FLASH (44 ms), and a RESET pulse
// before then cuts it short.
TEST(SimAvrSerial, ChipEraseWantsAResetPulse) {
  for (const char* chip : {"at90s2313", "mega103"}) {
    SCOPED_TRACE(chip);
    const bool mega = std::string(chip) == "mega103";
    Bench b(chip);
    start(b);
    instr(b, 0xAC, 0x80, 0, 0);
    b.wait(mega ? 44 * kMs : 9 * kMs);
    write_eeprom(b, 0, 0x12);  // no RESET pulse in between
    b.wait(10 * kMs);
    EXPECT_EQ(b.state.eeprom[0], 0xFF);
    ASSERT_EQ(b.log.count(), 1u);
    EXPECT_STREQ(b.log.first()[0].rule, "serial: instruction after Chip Erase without a RESET pulse");
    reset_pulse(b);
    ASSERT_TRUE(enable(b));
    write_eeprom(b, 1, 0x34);
    b.wait(10 * kMs);
    EXPECT_EQ(b.state.eeprom[1], 0x34);
    EXPECT_EQ(b.log.count(), 1u);
  }
  Bench b("mega103");
  start(b);
  b.state.flash[0] = 0x00;
  instr(b, 0xAC, 0x80, 0, 0);
  b.wait(40 * kMs);  // the AT90S figure, not the ATmega's
  reset_pulse(b);
  EXPECT_EQ(b.state.flash[0], 0x00);
  ASSERT_EQ(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "serial Chip Erase: RESET pulse before its wait delay ended");
}

TEST(SimAvrSerial, ProgrammingEnableBeforeTheResetDelayIsNotSeen) {
  Bench b("at90s2313");
  b.cmd(0x00);
  b.wait(10 * kMs);  // 20 ms is the minimum
  EXPECT_FALSE(enable(b));
  ASSERT_GE(b.log.count(), 1u);
  EXPECT_STREQ(b.log.first()[0].rule, "serial: SCK pulse less than 20 ms after RESET low");
  const uint64_t early = b.log.count();
  reset_pulse(b);
  EXPECT_TRUE(enable(b));
  EXPECT_EQ(b.log.count(), early);
}

TEST(SimAvrSerial, SckPhasesShorterThanTwoClockCyclesAreNotSeen) {
  Bench b("mega103");
  power_up(b);
  Reply r{};
  for (int i = 0; i < 4; ++i) r[i] = spi(b, 0x00, std::array<uint8_t, 4>{0xAC, 0x53, 0, 0}[i], 300);
  EXPECT_NE(r[2], 0x53);  // 300 ns < 2 cycles of the 4 MHz clock
  EXPECT_TRUE(enable(b));  // the same instruction at a legal rate
}

// A stray SCK edge after reset puts the chip's byte boundaries one bit ahead; the
// datasheets' retry (four bytes and one more SCK pulse per attempt) brings them back in
// step on the eighth attempt. The AT90S1200 counts whole frames from reset and needs a
// RESET pulse instead.
TEST(SimAvrSerial, AStrayEdgeLosesSynchronisationThatSckPulsesRestore) {
  for (const char* type : {"at90s2313", "mega603"}) {
    Bench b(type);
    power_up(b);
    b.cmd(kSck);
    b.wait(5 * kUs);
    b.cmd(0x00);
    b.wait(5 * kUs);
    EXPECT_EQ(enable_with_retries(b), 8) << type;
    EXPECT_EQ(signature(b)[0], 0x1E) << type;
  }
  Bench b("at90s1200");
  power_up(b);
  b.cmd(kSck);
  b.wait(5 * kUs);
  b.cmd(0x00);
  b.wait(5 * kUs);
  for (int attempt = 0; attempt < 8; ++attempt) {
    EXPECT_FALSE(enable(b));
    b.cmd(kSck);
    b.wait(5 * kUs);
    b.cmd(0x00);
    b.wait(5 * kUs);
  }
  reset_pulse(b);
  EXPECT_TRUE(enable(b));
}

TEST(SimAvrSerial, LockBitsDisableProgrammingThenVerificationUntilChipErase) {
  Bench b("at90s2313");
  start(b);
  write_flash(b, 0, 0x11);
  b.wait(4 * kMs);
  instr(b, 0xAC, 0xE4, 0, 0);  // 111x x21x with LB1 = 0
  b.wait(9 * kMs);              // the lock bits' wait delay
  EXPECT_EQ(sim::lock_level(sim::Family::at90s, b.state.lockbits), 2);
  write_flash(b, 2, 0x22);
  b.wait(4 * kMs);
  EXPECT_EQ(read_flash(b, 2), 0xFF);  // further programming disabled
  EXPECT_EQ(read_flash(b, 0), 0x11);  // verification still works

  instr(b, 0xAC, 0xE0, 0, 0);  // LB2 too: lock mode 3
  b.wait(9 * kMs);
  EXPECT_EQ(signature(b), (std::array<uint8_t, 3>{0x00, 0x01, 0x02}));  // the echo of byte 3
  EXPECT_EQ(read_flash(b, 0), 0x00);

  instr(b, 0xAC, 0x80, 0, 0);
  b.wait(9 * kMs);
  reset_pulse(b);
  ASSERT_TRUE(enable(b));
  EXPECT_EQ(sim::lock_level(sim::Family::at90s, b.state.lockbits), 1);
  EXPECT_EQ(signature(b), (std::array<uint8_t, 3>{0x1E, 0x91, 0x01}));
}

// Fixed bits must match the chip's own encoding; anything else does nothing.
struct EncodingCase {
  const char* type;
  Reply instruction;
  uint8_t lockbits_after;
};

void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.type << " AC " << std::hex << int{c.instruction[1]};
}

class SimAvrSerialEncoding : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(SimAvrSerialEncoding, WriteLockBits) {
  const EncodingCase& c = GetParam();
  Bench b(c.type);
  start(b);
  const Reply& i = c.instruction;
  instr(b, i[0], i[1], i[2], i[3]);
  b.wait(9 * kMs);
  EXPECT_EQ(b.state.lockbits, c.lockbits_after);
}

INSTANTIATE_TEST_SUITE_P(
    Chips, SimAvrSerialEncoding,
    ::testing::Values(
        // 111x x21x on the AT90S2313/4414/8515
        EncodingCase{"at90s4414", {0xAC, 0xE0, 0, 0}, 0xF9},
        // 1111 1 LB2 LB1 1 on the AT90S1200 and the ATmega: 0xE0 matches nothing
        EncodingCase{"at90s1200", {0xAC, 0xE0, 0, 0}, 0xFF}, EncodingCase{"at90s1200", {0xAC, 0xF9, 0, 0}, 0xF9},
        EncodingCase{"mega103", {0xAC, 0xE4, 0, 0}, 0xFF}, EncodingCase{"mega103", {0xAC, 0xFD, 0, 0}, 0xFD},
        EncodingCase{"mega103", {0xAC, 0xFB, 0xAA, 0x55}, 0xFB}));

TEST(SimAvrSerial, At90s1200FixedAddressBitsMustBeZero) {
  Bench b("at90s1200");
  start(b);
  write_flash(b, 0, 0x5A);
  b.wait(4 * kMs);
  EXPECT_EQ(instr(b, 0x20, 0x00, 0x00, 0)[3], 0x5A);
  EXPECT_EQ(instr(b, 0x20, 0x02, 0x00, 0)[3], 0x00);  // 0000 000a violated: echo only
  write_eeprom(b, 0x40, 0x77);                         // 00bb bbbb violated: nothing
  b.wait(4 * kMs);
  EXPECT_EQ(b.state.eeprom[0], 0xFF);
}

TEST(SimAvrSerial, MegaFuseBitsInTheirOwnLayout) {
  Bench b("mega103");
  start(b);
  EXPECT_EQ(instr(b, 0x50, 0, 0, 0)[3], 0xDF);  // xx5x 6143: SPIEN programmed
  instr(b, 0xAC, 0xF4, 0, 0);                   // bit 6 must be 0: nothing
  b.wait(4 * kMs);
  EXPECT_EQ(b.state.fuse, 0xDF);
  instr(b, 0xAC, 0xB6, 0, 0);  // EESAVE programmed, SUT1..0 = 10
  b.wait(9 * kMs);              // the fuse bits' wait delay
  EXPECT_EQ(instr(b, 0x50, 0, 0, 0)[3], 0xD6);
  EXPECT_EQ(b.state.fuse, 0xD6);

  write_eeprom(b, 7, 0x42);
  b.wait(4 * kMs);
  instr(b, 0xAC, 0x80, 0, 0);
  b.wait(44 * kMs);
  reset_pulse(b);
  ASSERT_TRUE(enable(b));
  EXPECT_EQ(read_eeprom(b, 7), 0x42);  // EESAVE keeps the EEPROM through chip erase
  EXPECT_EQ(instr(b, 0x58, 0, 0, 0)[3] & 0x06, 0x06);
}

TEST(SimAvrSerial, MegaPageLoadThenPageWrite) {
  Bench b("mega103");
  start(b);
  const uint32_t page = 300;  // words 38400..38527, above 64 KB
  for (uint8_t w = 0; w < 4; ++w) {
    instr(b, 0x40, 0x00, w, static_cast<uint8_t>(0x10 + w));
    instr(b, 0x48, 0x00, w, static_cast<uint8_t>(0x80 + w));
  }
  const uint32_t first = page * 128;
  instr(b, 0x4C, static_cast<uint8_t>(first >> 8), static_cast<uint8_t>(first & 0x80), 0);
  EXPECT_EQ(read_flash(b, 2 * first), 0xFF);  // polling while the page programs
  b.wait(22 * kMs);
  EXPECT_EQ(read_flash(b, 2 * first), 0x10);
  EXPECT_EQ(read_flash(b, 2 * first + 7), 0x83);
  EXPECT_EQ(read_flash(b, 2 * first + 8), 0xFF);  // not loaded: left erased
  EXPECT_EQ(b.state.flash[2 * first + 1], 0x80);
  instr(b, 0x4C, static_cast<uint8_t>(first >> 8), 0, 0);  // an empty buffer changes nothing
  b.wait(22 * kMs);
  EXPECT_EQ(b.state.flash[2 * first], 0x10);
}

TEST(SimAvrSerial, SpienUnprogrammedKeepsTheSerialInterfaceShut) {
  Bench b("at90s8515");
  b.state.fuse = 0xFF;
  b.restart();
  power_up(b);
  EXPECT_EQ(instr(b, 0xAC, 0x53, 0, 0), (Reply{0xFF, 0xFF, 0xFF, 0xFF}));
}

TEST(SimAvrSerialFaults, NoEchoNeverSynchronises) {
  sim::Faults f;
  f.no_echo = true;
  Bench b("at90s2313", f);
  power_up(b);
  EXPECT_EQ(enable_with_retries(b), 0);
}

TEST(SimAvrSerialFaults, EchoAfterCountsAttemptsOverTheWholeRun) {
  sim::Faults f;
  f.echo_after = 3;
  Bench b("at90s8515", f);
  power_up(b);
  EXPECT_EQ(enable_with_retries(b), 4);
  EXPECT_EQ(signature(b)[1], 0x93);
  reset_pulse(b);
  EXPECT_TRUE(enable(b));  // the fault has used up its attempts
}

TEST(SimAvrSerialFaults, MisoHighReadsAllOnes) {
  sim::Faults f;
  f.miso_high = true;
  Bench b("mega603", f);
  power_up(b);
  EXPECT_EQ(instr(b, 0xAC, 0x53, 0, 0)[2], 0xFF);
  EXPECT_EQ(signature(b), (std::array<uint8_t, 3>{0xFF, 0xFF, 0xFF}));
}

TEST(SimAvrSerialFaults, SlowWritesOutlastTheDatasheetDelay) {
  sim::Faults f;
  f.slow_ms = 10;
  Bench b("at90s2313", f);
  start(b);
  write_flash(b, 0, 0x12);
  b.wait(4 * kMs);
  write_flash(b, 1, 0x34);  // the chip is still busy with the first byte: both are lost
  b.wait(10 * kMs);
  EXPECT_EQ(read_flash(b, 0), 0xFF);
  EXPECT_EQ(read_flash(b, 1), 0xFF);
  EXPECT_EQ(b.log.count(), 1u);
}

TEST(SimAvrSerialFaults, AWeakByteNeverPrograms) {
  sim::Faults f;
  f.weak = {5};
  Bench b("at90s2313", f);
  start(b);
  write_flash(b, 4, 0x00);
  b.wait(4 * kMs);
  write_flash(b, 5, 0x00);
  b.wait(4 * kMs);
  EXPECT_EQ(read_flash(b, 4), 0x00);
  EXPECT_EQ(read_flash(b, 5), 0xFF);
}

}  // namespace
