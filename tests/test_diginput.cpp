// SPDX-License-Identifier: GPL-2.0-or-later
// The decimal number reader, as a table of cases.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "interp/diginput.h"

namespace {

struct DigCase {
  const char* name;  // test name
  std::string text;  // the string from the reader's start (may hold NULs and any bytes)
  bool ok;
  int32_t n;
  int16_t ndig;
};

void PrintTo(const DigCase& c, std::ostream* os) { *os << c.name; }

class DigInput : public ::testing::TestWithParam<DigCase> {};

TEST_P(DigInput, ReadsValueDigitCountAndFlag) {
  const DigCase& c = GetParam();
  // Outputs preset to garbage: the reader must set both on every path.
  int32_t n = -12345;
  int16_t ndig = -7;
  const bool ok = diginput(c.text.c_str(), n, ndig);
  EXPECT_EQ(ok, c.ok);
  EXPECT_EQ(n, c.n);
  EXPECT_EQ(ndig, c.ndig);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DigInput,
    ::testing::Values(
        // No digit at the start: false, 0, 0.
        DigCase{"Empty", "", false, 0, 0},
        DigCase{"Letter", "a12", false, 0, 0},
        DigCase{"Space", " 12", false, 0, 0},
        DigCase{"Plus", "+12", false, 0, 0},
        DigCase{"Minus", "-12", false, 0, 0},
        DigCase{"Question", "?", false, 0, 0},
        DigCase{"SlashBelowZero", "/1", false, 0, 0},   // 0x2F, just below "0"
        DigCase{"ColonAboveNine", ":1", false, 0, 0},   // 0x3A, just above "9"
        DigCase{"HighByte", "\xB0" "1", false, 0, 0},   // a byte >= 0x80 (negative char)
        DigCase{"Cp866Digitlike", "\xF0" "5", false, 0, 0},
        DigCase{"FullwidthDigitUtf8", "\xEF\xBC\x91", false, 0, 0},  // U+FF11 is no digit
        // Digits up to the first other character, which is not consumed.
        DigCase{"OneDigit", "5", true, 5, 1},
        DigCase{"Zero", "0", true, 0, 1},
        DigCase{"TwelveThenLetter", "12x", true, 12, 2},
        DigCase{"StopsAtSpace", "12 3", true, 12, 2},
        DigCase{"StopsAtColon", "19:", true, 19, 2},
        DigCase{"StopsAtSlash", "90/", true, 90, 2},
        DigCase{"LeadingZeros", "0001", true, 1, 4},
        DigCase{"LeadingZerosThenLetter", "007p", true, 7, 3},
        DigCase{"StopsAtNul", std::string("12\0" "34", 5), true, 12, 2},
        DigCase{"CommandTail", "256cp256l3", true, 256, 3},
        // At most seven digits; the eighth is left for the caller.
        DigCase{"SixDigits", "123456", true, 123456, 6},
        DigCase{"SevenDigits", "1234567", true, 1234567, 7},
        DigCase{"SevenNines", "9999999", true, 9999999, 7},
        DigCase{"SevenZeros", "0000000", true, 0, 7},
        DigCase{"EightDigits", "12345678", true, 1234567, 7},
        DigCase{"EightNines", "99999999", true, 9999999, 7},
        DigCase{"EightZerosThenOne", "00000001", true, 0, 7},
        DigCase{"TwelveDigits", "123456789012", true, 1234567, 7},
        DigCase{"SevenZerosEighthDigit", "00000009x", true, 0, 7},
        DigCase{"SevenDigitsThenLetter", "7654321e", true, 7654321, 7}),
    [](const ::testing::TestParamInfo<DigCase>& i) { return std::string(i.param.name); });

// Reading from a position inside a longer string (as the interpreter does).
TEST(DigInputPosition, StartsAtTheGivenCharacter) {
  const char* seq = "wp1024cp0256";
  int32_t n = 0;
  int16_t ndig = 0;
  EXPECT_TRUE(diginput(seq + 2, n, ndig));
  EXPECT_EQ(n, 1024);
  EXPECT_EQ(ndig, 4);
  EXPECT_TRUE(diginput(seq + 8, n, ndig));
  EXPECT_EQ(n, 256);
  EXPECT_EQ(ndig, 4);
  EXPECT_FALSE(diginput(seq + 6, n, ndig));  // "c"
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ndig, 0);
  EXPECT_FALSE(diginput(seq + 12, n, ndig));  // the terminating NUL
  EXPECT_EQ(n, 0);
  EXPECT_EQ(ndig, 0);
}

// Seven digits are all it looks at: a block of exactly seven digits with nothing after
// them is read without touching the byte past its end (AddressSanitizer sees it).
TEST(DigInputPosition, SeventhDigitIsTheLastByteLookedAt) {
  auto block = std::make_unique<char[]>(7);
  std::memcpy(block.get(), "8765432", 7);
  int32_t n = 0;
  int16_t ndig = 0;
  EXPECT_TRUE(diginput(block.get(), n, ndig));
  EXPECT_EQ(n, 8765432);
  EXPECT_EQ(ndig, 7);
}

}  // namespace
