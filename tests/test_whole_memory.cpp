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

class WholeMemorySerial : public ::testing::TestWithParam<Memory> {};

TEST_P(WholeMemorySerial, EveryAddressReachedOnce) {
  const Memory& m = GetParam();
  SKIP_WITHOUT_MODEL(m.chip);
  Sandbox sb;
  sb.ini();
  sb.trace = false;  // millions of port accesses a run
  const std::string n = num(m.size);
  const std::string img = image(static_cast<size_t>(m.size), 22);
  sb.write("fw.bin", img);
  sb.write("blank.bin", std::string(static_cast<size_t>(m.size), '\xFF'));
  const char* mem = m.data ? "d" : "p";
  const std::string memfile = m.data ? "socket/eeprom.bin" : "socket/flash.bin";
  // The chip holds other data before the erase.
  chip_run::socket_file(sb, "chip.ini", std::string("type=") + m.chip + "\n");
  chip_run::socket_file(sb, memfile.substr(7), image(static_cast<size_t>(m.size), 23));

  auto run = [&](const std::string& file, const std::string& mode, const std::string& ops, int code) {
    SCOPED_TRACE(file + " " + mode + " " + ops);
    RunResult r = sb.run({m.chip, file, mode, ops}, mode == "s" ? "k" : "");
    EXPECT_EQ(r.code, code) << execution(r).substr(0, 2000);
    EXPECT_EQ(r.violations, 0u) << r.violation_summary;
    return r;
  };

  // Erased: a blank check (a verify against a blank image for the data memory) finds
  // every byte erased.
  RunResult r = run(m.data ? "blank.bin" : "fw.bin", "s", m.data ? "ecd" + n : "et", 0);
  EXPECT_EQ(run_total(r), 0);
  ASSERT_EQ(sb.read(memfile), std::string(static_cast<size_t>(m.size), '\xFF'));

  // Written and verified: the chip holds the image at every address.
  r = run("fw.bin", "s", std::string("w") + mem + n + "c" + mem + n, 0);
  EXPECT_EQ(run_total(r), 0);
  EXPECT_TRUE(sb.read(memfile) == img) << "the chip does not hold the image";

  // Read back in serial mode, and in parallel mode.
  r = run("back.bin", "s", std::string("r") + mem + n, 0);
  EXPECT_TRUE(sb.read("back.bin") == img) << "the serial read differs";
  r = run("par.bin", "b", std::string("r") + mem + n, 0);
  EXPECT_TRUE(sb.read("par.bin") == img) << "the parallel read differs";

  // Blank-checked while programmed: every programmed byte is one error.
  r = run(m.data ? "blank.bin" : "fw.bin", "s", m.data ? "cd" + n : "t", 10);
  EXPECT_EQ(run_total(r), programmed(img));
}

INSTANTIATE_TEST_SUITE_P(Chips, WholeMemorySerial, ::testing::ValuesIn(kMemories),
                         [](const ::testing::TestParamInfo<Memory>& i) {
                           return std::string(i.param.chip) + (i.param.data ? "_data" : "_program");
                         });

}  // namespace
