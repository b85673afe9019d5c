// SPDX-License-Identifier: GPL-2.0-or-later
// A chip of another type in the socket than the command line names: the run shows
// what a real board would, the socket chip's own identification and the errors its
// different programming interface causes.
#include <gtest/gtest.h>

#include <string>

#include "support/chip_run.h"
#include "support/run.h"

using testing_support::Sandbox;

namespace {

struct WrongChip {
  const char* socket;   // the chip that is there
  const char* named;    // the chip the command line names
  const char* mode;
  const char* ident;    // the power-up's identification line
  int code;
};

void PrintTo(const WrongChip& c, std::ostream* os) { *os << c.socket << " as " << c.named; }

class SocketHoldsAnotherChip : public ::testing::TestWithParam<WrongChip> {};

TEST_P(SocketHoldsAnotherChip, ItsOwnBytesAndErrors) {
  const WrongChip& c = GetParam();
  Sandbox sb;
  sb.ini("LPT_PORT=2\nSPIDELAY=0\nSIGCHECK=0\n");  // the signature check would stop these runs
  std::string image(64, '\0');
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<char>(i * 3 + 1);
  sb.write("img.bin", image);
  sb.sim.chip = c.socket;
  sb.allow_violations = chip_run::other_family(c.socket, c.named);
  auto r = sb.run({c.named, "img.bin", c.mode, "ewp64cp64"}, "k");
  EXPECT_EQ(r.code, c.code) << r.out;
  const size_t at = r.out.find("исполнение:\r\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  const size_t from = at + std::string("исполнение:\r\n").size();
  EXPECT_EQ(r.out.substr(from, r.out.find("\r\n", from) - from), c.ident);
  EXPECT_EQ(sb.read("socket/chip.ini").rfind(std::string("type=") + c.socket + "\n", 0), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketHoldsAnotherChip,
    ::testing::Values(
        // Same parallel protocol and a larger memory: the write simply works.
        WrongChip{"at90s8515", "at90s2313", "b", "MFG_Id= 30   Sig2=147   Sig3=  1", 0},
        // The mega takes flash only through its page buffer: nothing is programmed.
        WrongChip{"mega103", "at90s2313", "b", "MFG_Id= 30   Sig2=151   Sig3=  1", 10},
        // An 8051 part does not answer the AVR's commands at all.
        WrongChip{"at89c51", "at90s2313", "b", "MFG_Id=255   Sig2=255   Sig3=255", 10},
        WrongChip{"at90s2313", "at89c2051", "b", "MFG Id = 255d,  Chip_Id=255d,  Ext_Info=255d", 10},
        // Serial: the AT90S1200 enters and identifies itself; the mega's sequences fail on it.
        WrongChip{"at90s1200", "mega103", "s", "Serial_Init:   MFG_Id= 30    Sig1=144    Sig2=  1", 10}),
    [](const ::testing::TestParamInfo<WrongChip>& i) {
      return std::string(i.param.socket) + "_as_" + i.param.named;
    });

}  // namespace
