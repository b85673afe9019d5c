// SPDX-License-Identifier: GPL-2.0-or-later
// The socket saved as one unit: a save stopped after any of its steps (as a kill
// would stop it) leaves the old chip or the new one, never a mix; a save that fails
// says so; a socket of plain files from before still loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "sim/chipdb.h"
#include "sim/socket.h"
#include "support/fsync_log.h"
#include "support/run.h"

using testing_support::Sandbox;

namespace {

constexpr sim::SaveStep kSteps[] = {
    sim::SaveStep::flash,      sim::SaveStep::eeprom,     sim::SaveStep::ini,         sim::SaveStep::folder,
    sim::SaveStep::link,       sim::SaveStep::commit,     sim::SaveStep::view_ini,    sim::SaveStep::view_flash,
    sim::SaveStep::view_eeprom, sim::SaveStep::cleanup};

// The old and the new chip differ in every part the socket keeps.
sim::ChipState chip_with(uint8_t fill, int lock, uint8_t fuse) {
  sim::ChipState st;
  st.type = "at90s2313";
  st.flash.assign(2048, fill);
  st.eeprom.assign(128, static_cast<uint8_t>(fill ^ 0x0F));
  st.lockbits = sim::lockbits_for_level(sim::Family::at90s, lock);
  st.fuse = fuse;
  st.signature = sim::find_chip_type("at90s2313")->signature;
  return st;
}
const sim::ChipState kOld = chip_with(0x11, 2, 0xFE);
const sim::ChipState kNew = chip_with(0x22, 3, 0xFF);
const sim::ChipState kErased = [] {
  sim::ChipState st = chip_with(0xFF, 1, sim::find_chip_type("at90s2313")->fuse_shipped);
  st.eeprom.assign(128, 0xFF);
  return st;
}();

bool same(const sim::ChipState& a, const sim::ChipState& b) {
  return a.type == b.type && a.flash == b.flash && a.eeprom == b.eeprom && a.lockbits == b.lockbits &&
         a.fuse == b.fuse;
}

class SocketSave : public ::testing::Test {
 protected:
  void TearDown() override { sim::save_seam = nullptr; }

  std::string dir() const { return sb.path("socket"); }

  // Opens the socket, puts `st` in it and saves; returns the save's result (and its
  // error number in `e`).
  bool save_chip(const sim::ChipState& st, std::string& err, int* e = nullptr) {
    sim::Socket s;
    if (!s.open(dir(), "at90s2313", err)) return false;
    s.chip() = st;
    errno = 0;
    const bool ok = s.save(err);
    if (e != nullptr) *e = errno;
    s.close();
    return ok;
  }

  // The chip a new run finds.
  sim::ChipState load() {
    sim::Socket s;
    std::string err;
    EXPECT_TRUE(s.open(dir(), "at90s2313", err)) << err;
    sim::ChipState st = s.chip();
    s.close();
    return st;
  }

  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir())) names.insert(e.path().filename().string());
    return names;
  }

  Sandbox sb;
};

enum class Start { empty, plain, generations };

// What the commit's rename makes the chip is on the disk before it: the new generation's
// files and its folder are synced first, and the socket folder after the rename.
TEST_F(SocketSave, FilesAreSyncedBeforeTheCommit) {
  std::string err;
  ASSERT_TRUE(save_chip(kOld, err)) << err;  // a socket of generations from here on
  std::vector<std::string> at_link, at_commit;
  sim::save_seam = [&](sim::SaveStep s) {
    if (s == sim::SaveStep::link) at_link = testing_support::fsynced_paths();
    if (s == sim::SaveStep::commit) at_commit = testing_support::fsynced_paths();
    return 0;
  };
  testing_support::fsynced_paths().clear();
  ASSERT_TRUE(save_chip(kNew, err)) << err;
  sim::save_seam = nullptr;
  std::string gen;
  for (const std::string& p : at_link)
    if (p.size() > 10 && p.compare(p.size() - 10, 10, "/flash.bin") == 0) gen = p.substr(0, p.size() - 10);
  ASSERT_FALSE(gen.empty()) << "flash.bin was not synced before the link";
  const auto synced = [](const std::vector<std::string>& v, const std::string& p) {
    return std::find(v.begin(), v.end(), p) != v.end();
  };
  for (const char* f : {"/flash.bin", "/eeprom.bin", "/chip.ini", ""})
    EXPECT_TRUE(synced(at_link, gen + f)) << gen + f << " not synced before the commit";
  const std::string socket = std::filesystem::canonical(dir()).string();
  EXPECT_FALSE(synced(at_link, socket));
  EXPECT_TRUE(synced(at_commit, socket)) << "the socket folder is not synced after the rename";
  EXPECT_TRUE(same(load(), kNew));
}

TEST_F(SocketSave, StoppedAfterAnyStepLeavesTheOldChipOrTheNew) {
  for (Start start : {Start::empty, Start::plain, Start::generations}) {
    for (size_t k = 0; k < std::size(kSteps); ++k) {
      SCOPED_TRACE("start " + std::to_string(static_cast<int>(start)) + ", stopped after step " + std::to_string(k));
      std::filesystem::remove_all(dir());
      std::filesystem::create_directories(dir());
      std::string err;
      const sim::ChipState* old = &kErased;
      if (start == Start::plain) {
        sb.write("socket/chip.ini", "type=at90s2313\nlock=2\nfuse=FE\n");
        sb.write("socket/flash.bin", std::string(2048, '\x11'));
        sb.write("socket/eeprom.bin", std::string(128, '\x1E'));
        old = &kOld;
      } else if (start == Start::generations) {
        ASSERT_TRUE(save_chip(kOld, err)) << err;
        old = &kOld;
      }
      ASSERT_TRUE(same(load(), *old));

      sim::save_seam = [&](sim::SaveStep s) { return s == kSteps[k] ? -1 : 0; };
      {
        sim::Socket s;
        ASSERT_TRUE(s.open(dir(), "at90s2313", err)) << err;
        s.chip() = kNew;
        s.save(err);
      }  // killed: no close
      sim::save_seam = nullptr;

      // Before the commit the old chip, from it on the new one.
      const sim::SaveStep commit = start == Start::generations ? sim::SaveStep::commit : sim::SaveStep::view_ini;
      const bool committed = kSteps[k] >= commit;
      const sim::ChipState found = load();
      EXPECT_TRUE(same(found, committed ? kNew : *old));

      // The next save completes and leaves nothing behind.
      ASSERT_TRUE(save_chip(kOld, err)) << err;
      EXPECT_TRUE(same(load(), kOld));
      std::set<std::string> names = entries();
      std::string gen;
      for (const std::string& n : names)
        if (n.rfind(".gen-", 0) == 0) gen = n;
      EXPECT_EQ(names, (std::set<std::string>{".lock", ".current", gen, "chip.ini", "flash.bin", "eeprom.bin"}));
      EXPECT_EQ(sb.read("socket/flash.bin"), std::string(2048, '\x11'));  // the names show the chip
      EXPECT_EQ(sb.read("socket/eeprom.bin"), std::string(128, '\x1E'));
      EXPECT_EQ(sb.read("socket/chip.ini"), "type=at90s2313\nlock=2\nlockbits=FD\nfuse=FE\n");
    }
  }
}

TEST_F(SocketSave, FailedStepIsReportedWithItsErrorAndTheChipStaysWhole) {
  for (size_t k = 0; k < std::size(kSteps); ++k) {
    SCOPED_TRACE("fails at step " + std::to_string(k));
    std::filesystem::remove_all(dir());
    std::string err;
    ASSERT_TRUE(save_chip(kOld, err)) << err;
    sim::save_seam = [&](sim::SaveStep s) { return s == kSteps[k] ? ENOSPC : 0; };
    err.clear();
    int e = 0;
    EXPECT_FALSE(save_chip(kNew, err, &e));
    EXPECT_EQ(e, ENOSPC);
    EXPECT_NE(err.find("не удаётся сохранить панельку " + dir()), std::string::npos) << err;
    sim::save_seam = nullptr;
    const sim::ChipState found = load();
    EXPECT_TRUE(same(found, kSteps[k] >= sim::SaveStep::commit ? kNew : kOld));
  }
}

// A socket folder of plain files, as written before generations: loaded as it is, and
// turned into generations by its first save.
TEST_F(SocketSave, PlainFilesLoadAndTheirFirstSaveKeepsEverything) {
  std::filesystem::create_directories(dir());
  sb.write("socket/chip.ini", "type=at90s2313\nlock=2\nfuse=FE\n");
  sb.write("socket/flash.bin", std::string(2048, '\x11'));
  sb.write("socket/eeprom.bin", std::string(128, '\x1E'));
  EXPECT_TRUE(same(load(), kOld));
  std::string err;
  ASSERT_TRUE(save_chip(load(), err)) << err;
  struct stat st {};
  ASSERT_EQ(::lstat(sb.path("socket/flash.bin").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(same(load(), kOld));
}

// A save that fails at the end of a run overrides its exit code with the error number,
// also over the code of verify errors; the transcript stays as it was.
TEST_F(SocketSave, FailureAtTheEndOfARunIsItsExitCode) {
  sb.ini();
  sb.write("fw.bin", std::string(16, '\0'));
  struct Case {
    const char* ops;
    int code;  // without the failure
  };
  for (const Case& c : {Case{"e", 0}, Case{"cp16", 10}}) {
    SCOPED_TRACE(c.ops);
    sim::save_seam = nullptr;
    auto r = sb.run({"at90s2313", "fw.bin", "b", c.ops});
    EXPECT_EQ(r.code, c.code);
    sim::save_seam = [](sim::SaveStep s) { return s == sim::SaveStep::flash ? ENOSPC : 0; };
    auto failed = sb.run({"at90s2313", "fw.bin", "b", c.ops});
    EXPECT_EQ(failed.code, ENOSPC);
    EXPECT_EQ(failed.out, r.out);
    const std::string ends = "/flash.bin: На устройстве не осталось свободного места\n";
    EXPECT_EQ(failed.err.rfind("pelk-sim: не удаётся сохранить панельку " + dir() + ": " + dir() + "/.gen-", 0), 0u)
        << failed.err;
    EXPECT_TRUE(failed.err.size() > ends.size() && failed.err.substr(failed.err.size() - ends.size()) == ends)
        << failed.err;
  }
}

}  // namespace
