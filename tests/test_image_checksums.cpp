// SPDX-License-Identifier: GPL-2.0-or-later
// Every record type of Intel HEX (00-05) and S-records (S0-S9) with one bad checksum:
// the run is refused before anything touches the chip, and the one line on standard
// error names the record's line. The same file with the checksum intact is taken (the
// reserved S4 is refused for its type), so the checksum is the only fault.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::image;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct BadRecord {
  const char* name;
  const char* file;
  std::vector<std::string> lines;
  size_t bad;                 // the line (from 1) whose checksum is changed
  const char* intact_error;   // what the file with every checksum right gives ("": taken)
};

void PrintTo(const BadRecord& c, std::ostream* os) { *os << c.name; }

const std::vector<std::string> kHex{
    ":020000040000FA",       // 04 extended linear address
    ":020000020000FC",       // 02 extended segment address
    ":0400000001020304F2",   // 00 data
    ":0400000500000000F7",   // 05 start linear address
    ":0400000300000000F9",   // 03 start segment address
    ":00000001FF",           // 01 end of file
};

// S0 header, S1-S3 data, S5 and S6 record counts, then the termination record.
std::vector<std::string> srec(const std::string& end) {
  return {"S00600004844521B",       "S107000001020304EE", "S20800001005060708CD", "S30900000020090A0B0CAC",
          "S5030003F9",             "S604000003F8",       end};
}

const BadRecord kBadRecords[] = {
    {"Hex04", "bad.hex", kHex, 1, ""},
    {"Hex02", "bad.hex", kHex, 2, ""},
    {"Hex00", "bad.hex", kHex, 3, ""},
    {"Hex05", "bad.hex", kHex, 4, ""},
    {"Hex03", "bad.hex", kHex, 5, ""},
    {"Hex01", "bad.hex", kHex, 6, ""},
    {"S0", "bad.s19", srec("S9030000FC"), 1, ""},
    {"S1", "bad.s19", srec("S9030000FC"), 2, ""},
    {"S2", "bad.s28", srec("S804000000FB"), 3, ""},
    {"S3", "bad.s37", srec("S70500000000FA"), 4, ""},
    {"S4", "bad.s19", {"S00600004844521B", "S4030000FC", "S107000001020304EE", "S9030000FC"}, 2,
     "строка 2: тип записи S4 зарезервирован"},
    {"S5", "bad.s19", srec("S9030000FC"), 5, ""},
    {"S6", "bad.s19", srec("S9030000FC"), 6, ""},
    {"S7", "bad.s37", srec("S70500000000FA"), 7, ""},
    {"S8", "bad.s28", srec("S804000000FB"), 7, ""},
    {"S9", "bad.s19", srec("S9030000FC"), 7, ""},
};

std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\r\n";
  return s;
}

class ImageBadChecksum : public ::testing::TestWithParam<BadRecord> {};

TEST_P(ImageBadChecksum, RefusedBeforeTheChipNamingItsLine) {
  const BadRecord& c = GetParam();
  Sandbox sb;
  sb.ini();
  const std::string chip = image(2048, 5);  // what the chip holds before
  chip_run::socket_file(sb, "chip.ini", "type=at90s2313\n");
  chip_run::socket_file(sb, "flash.bin", chip);

  std::vector<std::string> lines = c.lines;
  std::string& rec = lines[c.bad - 1];
  const unsigned good = static_cast<unsigned>(std::stoul(rec.substr(rec.size() - 2), nullptr, 16));
  const unsigned bad = (good + 1) & 0xFF;
  char hex[8];
  std::snprintf(hex, sizeof hex, "%02X", bad);
  rec.replace(rec.size() - 2, 2, hex);
  sb.write(c.file, joined(lines));
  RunResult r = sb.run({"at90s2313", c.file, "b", "ewp64cp64"});
  EXPECT_EQ(r.code, 1) << r.out;
  char want[256];
  std::snprintf(want, sizeof want, "pelk: %s: строка %zu: контрольная сумма %02X, по байтам записи должна быть %02X\n",
                c.file, c.bad, bad, good);
  EXPECT_EQ(r.err, want);
  EXPECT_EQ(r.out.find("Загружено"), std::string::npos) << r.out;
  EXPECT_EQ(chip_trace::parse(r.trace), (std::vector<std::string>{"reset start", "reset exit"}));
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;
  EXPECT_TRUE(sb.read("socket/flash.bin") == chip) << "the chip was changed";

  // The intact file.
  sb.write(c.file, joined(c.lines));
  r = sb.run({"at90s2313", c.file, "b", "ewp64cp64"});
  EXPECT_EQ(r.violations, 0u) << r.violation_summary;
  if (*c.intact_error != '\0') {
    EXPECT_EQ(r.code, 1) << r.out;
    EXPECT_EQ(r.err, std::string("pelk: ") + c.file + ": " + c.intact_error + "\n");
  } else {
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(sb.read("socket/flash.bin").substr(0, 4), "\x01\x02\x03\x04");
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRecordType, ImageBadChecksum, ::testing::ValuesIn(kBadRecords),
                         [](const ::testing::TestParamInfo<BadRecord>& i) { return std::string(i.param.name); });

}  // namespace
