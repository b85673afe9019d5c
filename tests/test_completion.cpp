// SPDX-License-Identifier: GPL-2.0-or-later
// The bash completion as bash runs it: the candidates it offers for each argument.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/runrec.h"
#include "support/process.h"
#include "support/run.h"

using testing_support::Proc;
using testing_support::run_process;
using testing_support::Spawn;

namespace {

// The candidates for the last of `words` (the command line so far, the word being
// completed last), one a line, sorted as the script offers them.
std::string complete(const std::vector<std::string>& words, const std::string& cwd = "/",
                     const std::vector<std::string>& env = {}) {
  std::string script = "source '" PELK_SOURCE_DIR "/dist/pelk.bash-completion'\nCOMP_WORDS=(";
  for (const std::string& w : words) script += "'" + w + "' ";
  script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
            "\n_pelk\nfor w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done\n";
  Spawn s;
  s.argv = {"/bin/bash", "--norc", "--noprofile", "-c", script};
  s.cwd = cwd;
  s.env = env;
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.err, "");
  return p.out;
}

std::string lines(const std::vector<std::string>& v) {
  std::string r;
  for (const std::string& s : v) r += s + "\n";
  return r;
}

TEST(Completion, OffersEveryChipOfTheChipTableAfterTheCommand) {
  std::vector<std::string> names;
  for (const chiprow& row : chiptable) names.emplace_back(row.name);
  EXPECT_EQ(complete({"pelk", ""}), lines(names));
  EXPECT_EQ(complete({"pelk-sim", ""}), lines(names));
}

TEST(Completion, FollowsWhatTheNamedChipCan) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {{"pelk", "at89c5"}, {"at89c51", "at89c52", "at89c55"}},
      {{"pelk", "AT90S"}, {"AT90S1200", "AT90S2313", "AT90S4414", "AT90S8515"}},
      {{"pelk", "z80"}, {}},
      // Modes: serial only where the chip has it, L and H on the AT89C51/52/55.
      {{"pelk", "at90s2313", "fw.bin", ""}, {"p", "b", "s", "d"}},
      {{"pelk", "at89c2051", "fw.bin", ""}, {"p", "b"}},
      {{"pelk", "AT89C52", "fw.bin", ""}, {"p", "b", "l", "h"}},
      {{"pelk", "at89s8252", "fw.bin", "S"}, {"S"}},
      // Operations: the next command, with data memory, levels and fuses by chip.
      {{"pelk", "at90s2313", "fw.bin", "p", ""},
       {"e", "t", "wp", "wd", "cp", "cd", "rp", "rd", "l0", "l1", "l2", "l3", "l\\?", "f", "f\\?"}},
      {{"pelk", "at89c51", "fw.bin", "p", "et"},
       {"ete", "ett", "etwp", "etcp", "etrp", "etl0", "etl1", "etl2", "etl3", "etl4"}},
      {{"pelk", "at89s53", "fw.bin", "s", "etwp16"},
       {"etwp16e", "etwp16t", "etwp16wp", "etwp16cp", "etwp16rp", "etwp16l0", "etwp16l1", "etwp16l2",
        "etwp16l3", "etwp16l4", "etwp16l\\?", "etwp16f", "etwp16f\\?"}},
      {{"pelk", "mega103", "fw.bin", "s", "ETW"}, {"ETWp", "ETWd"}},
      {{"pelk", "at89c2051", "fw.bin", "p", "c"}, {"cp"}},
      {{"pelk", "at90s1200", "fw.bin", "p", "etl"}, {"etl0", "etl1", "etl2", "etl3", "etl\\?"}},
      {{"pelk", "at89s8252", "fw.bin", "p", "f"}, {"f\\?"}},
      // A "?" is offered escaped, so that the shell takes no pattern; one typed is escaped too.
      {{"pelk", "at89s8252", "fw.bin", "p", "l?"}, {"l\\?e", "l\\?t", "l\\?wp", "l\\?wd", "l\\?cp", "l\\?cd",
        "l\\?rp", "l\\?rd", "l\\?l0", "l\\?l1", "l\\?l2", "l\\?l3", "l\\?l4", "l\\?l\\?", "l\\?f", "l\\?f\\?"}},
      {{"pelk", "at90s1200", "fw.bin", "p", "f\\?"}, {"f\\?e", "f\\?t", "f\\?wp", "f\\?wd", "f\\?cp", "f\\?cd",
        "f\\?rp", "f\\?rd", "f\\?l0", "f\\?l1", "f\\?l2", "f\\?l3", "f\\?l\\?", "f\\?f", "f\\?f\\?"}},
      {{"pelk", "at89c1051", "fw.bin", "p", "f"}, {}},
      {{"pelk", "at90s2313", "fw.bin", "p", "ewp"}, {}},  // a number must follow
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.words), lines(c.offered)) << c.words.back();
}

// A part of the part database (a small one here): its serial modes, data memory, lock
// levels 0-3 and fuse bytes; its ids after a typed beginning.
TEST(Completion, PartOfThePartDatabase) {
  testing_support::Sandbox sb;
  sb.write("parts.conf", "part\n  id = \"m328p\";\n  desc = \"ATmega328P\";\n;\npart\n  id = \"m32\";\n;\n");
  const std::vector<std::string> env{"PELK_PARTS=" + sb.path("parts.conf"), "PELK_INI=/nonexistent"};
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> offered;
  };
  const Case cases[] = {
      {{"pelk", "m3"}, {"m328p", "m32"}},
      {{"pelk", "m328p", "fw.bin", ""}, {"s", "d"}},
      {{"pelk", "m328p", "fw.bin", "d", ""},
       {"e", "t", "wp", "wd", "cp", "cd", "rp", "rd", "l0", "l1", "l2", "l3", "l\\?", "f", "f\\?", "fl", "fh", "fe",
        "fl\\?", "fh\\?", "fe\\?"}},
      {{"pelk", "m328p", "fw.bin", "d", "ef"}, {"ef\\?", "efl", "efh", "efe"}},
      {{"pelk", "m328p", "fw.bin", "d", "efh"}, {"efh\\?"}},
      // The option form.
      {{"pelk", "-p", "m32"}, {"m328p", "m32"}},
      {{"pelk", "-p", "m328p", "-U", "ee"}, {"eeprom:"}},
      {{"pelk", "-p", "m328p", "-U", "lfuse:"}, {"lfuse:r:", "lfuse:w:", "lfuse:v:"}},
      {{"pelk", "-p", "m328p", "-c", ""}, {"hvpp", "isp"}},
      {{"pelk", "-p", "m328p", "-V"}, {"-V"}},
  };
  for (const Case& c : cases) EXPECT_EQ(complete(c.words, "/", env), lines(c.offered)) << c.words.back();
}

TEST(Completion, OffersTheCheckProgramsTheirOptions) {
  auto check = [](const std::vector<std::string>& words) {
    std::string script = "source '" PELK_SOURCE_DIR "/dist/pelk.bash-completion'\nCOMP_WORDS=(";
    for (const std::string& w : words) script += "'" + w + "' ";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size() - 1) +
              "\n_pelk_check\nfor w in \"${COMPREPLY[@]}\"; do echo \"$w\"; done\n"
              "complete -p pelk-check pelk-check-sim\n";
    Spawn s;
    s.argv = {"/bin/bash", "--norc", "--noprofile", "-c", script};
    return run_process(s).out;
  };
  EXPECT_EQ(check({"pelk-check", ""}), "--no-prompt\n--help\ncomplete -F _pelk_check pelk-check\ncomplete -F _pelk_check pelk-check-sim\n");
  EXPECT_EQ(check({"pelk-check-sim", "--n"}), "--no-prompt\ncomplete -F _pelk_check pelk-check\ncomplete -F _pelk_check pelk-check-sim\n");
}

TEST(Completion, OffersImageFilesAsSecondArgument) {
  testing_support::Sandbox sb;
  sb.write("blink.bin", "x");
  sb.write("blink.hex", "x");
  sb.write("other", "x");
  EXPECT_EQ(complete({"pelk", "at90s2313", "bl"}, sb.path()), "blink.bin\nblink.hex\n");
}

}  // namespace
