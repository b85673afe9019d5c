// SPDX-License-Identifier: GPL-2.0-or-later
// Whole memories in serial mode, for every chip whose memory needs more address bits
// than one byte: an image of the whole memory is written, verified, read back and
// blank-checked, and a parallel-mode read (each of these chips has one) and the chip's own
// contents say the serial addresses reached every byte. The image is pseudo-random, so
// its halves, quarters and every other power-of-two part differ: an address bit that is
// dropped, stuck or moved writes or reads one part in place of another.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/chip_run.h"

using chip_run::execution;
using chip_run::image;
using chip_run::num;
using testing_support::RunResult;
using testing_support::Sandbox;

namespace {

struct Memory {
  const char* chip;
  bool data;        // the data memory (EEPROM), else the program memory
  long size;
};

void PrintTo(const Memory& m, std::ostream* os) { *os << m.chip << (m.data ? " data" : " program"); }

const Memory kMemories[] = {
    {"at89s8252", false, 8192}, {"at89s8252", true, 2048}, {"at89s52", false, 8192},  {"at89s53", false, 12288},
    {"mega103", false, 131072}, {"mega103", true, 4096},   {"mega603", false, 65536}, {"mega603", true, 2048},
    {"at90s8515", false, 8192}, {"at90s8515", true, 512},  {"at90s4414", false, 4096}, {"at90s2313", false, 2048},
    {"at90s1200", false, 1024},
};

// The errors a run counted, from its last line; -1 when it has neither total.
long run_total(const RunResult& r) {
  const std::string out = execution(r);
  if (out.size() >= chip_run::kNoErrors.size() &&
      out.compare(out.size() - chip_run::kNoErrors.size(), std::string::npos, chip_run::kNoErrors) == 0)
    return 0;
  const std::string key = "\a\aВсего ";
  const size_t at = out.rfind(key);
  return at == std::string::npos ? -1 : std::stol(out.substr(at + key.size()));
}

// The bytes of `img` a blank check finds programmed.
long programmed(const std::string& img) {
  return static_cast<long>(img.size() - static_cast<size_t>(std::count(img.begin(), img.end(), '\xFF')));
}

// The chip in the socket holds other data than `img`, so that a run starts from a used
// chip, not an erased one; the reads give it the image itself (`holds`).
class WholeMemorySerial : public ::testing::TestWithParam<Memory> {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_MODEL(m.chip);
    sb.ini();
    sb.trace = false;  // millions of port accesses a run
    sb.write("fw.bin", img);
    sb.write("blank.bin", std::string(size(), '\xFF'));
    chip_run::socket_file(sb, "chip.ini", std::string("type=") + m.chip + "\n");
    holds(image(size(), 23));
  }
  size_t size() const { return static_cast<size_t>(m.size); }
  void holds(const std::string& bytes) { chip_run::socket_file(sb, memfile.substr(7), bytes); }
  // Operation `op` ("w", "c", "r") on the whole memory.
  std::string whole(const char* op) const {
    std::string s = op;  // appended: g++ 12 at -O3 misreads op + std::string(...) as an overlapping copy
    s += m.data ? "d" : "p";
    s += num(m.size);
    return s;
  }
  RunResult run(const std::string& file, const std::string& mode, const std::string& ops, int code) {
    SCOPED_TRACE(file + " " + mode + " " + ops);
    RunResult r = sb.run({m.chip, file, mode, ops}, mode == "s" ? "k" : "");
    EXPECT_EQ(r.code, code) << execution(r).substr(0, 2000);
    EXPECT_EQ(r.violations, 0u) << r.violation_summary;
    return r;
  }

  const Memory& m = GetParam();
  Sandbox sb;
  const std::string img = image(size(), 22);
  const std::string memfile = m.data ? "socket/eeprom.bin" : "socket/flash.bin";
};

// Erased, written and verified: the chip holds the image at every address.
TEST_P(WholeMemorySerial, WrittenAndVerified) {
  std::string ops = "e";
  ops += whole("w");
  ops += whole("c");
  const RunResult r = run("fw.bin", "s", ops, 0);
  EXPECT_EQ(run_total(r), 0);
  EXPECT_TRUE(sb.read(memfile) == img) << "the chip does not hold the image";
}

// Read back in serial mode and in parallel mode; blank-checked (for the data memory a
// verify against a blank image): every programmed byte is one error.
TEST_P(WholeMemorySerial, ReadBackAndBlankChecked) {
  holds(img);
  run("back.bin", "s", whole("r"), 0);
  EXPECT_TRUE(sb.read("back.bin") == img) << "the serial read differs";
  run("par.bin", "b", whole("r"), 0);
  EXPECT_TRUE(sb.read("par.bin") == img) << "the parallel read differs";
  const RunResult r = run(m.data ? "blank.bin" : "fw.bin", "s", m.data ? whole("c") : "t", 10);
  EXPECT_EQ(run_total(r), programmed(img));
}

INSTANTIATE_TEST_SUITE_P(Chips, WholeMemorySerial, ::testing::ValuesIn(kMemories),
                         [](const ::testing::TestParamInfo<Memory>& i) {
                           return std::string(i.param.chip) + (i.param.data ? "_data" : "_program");
                         });

}  // namespace
