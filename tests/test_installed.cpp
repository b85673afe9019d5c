// SPDX-License-Identifier: GPL-2.0-or-later
// pelk-sim installed where its user may not write, run by that user: the configuration
// and the socket go to the user's own folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/process.h"
#include "support/run.h"

using testing_support::from_cp866;
using testing_support::Proc;
using testing_support::run_process;
using testing_support::Sandbox;
using testing_support::Spawn;

namespace {

constexpr unsigned kUser = 65534;

bool starts(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to install for another user";
    // The package's system-wide file would serve these runs instead of the template.
    if (std::filesystem::exists("/etc/pelk/PELK.INI")) GTEST_SKIP() << "/etc/pelk/PELK.INI is installed on this machine";
    // sandbox/bin holds root's program; sandbox/home is the user's.
    ASSERT_EQ(::chmod(sb.path().c_str(), 0755), 0);
    std::filesystem::create_directory(sb.path("bin"));
    std::filesystem::copy_file(PELK_SIM_BINARY, sb.path("bin/pelk-sim"));
    std::filesystem::create_directory(sb.path("home"));
    ASSERT_EQ(::chown(sb.path("home").c_str(), kUser, kUser), 0);
    ASSERT_EQ(::chmod(sb.path("home").c_str(), 0700), 0);
    std::filesystem::copy_file(PELK_SOURCE_DIR "/examples/blink2313.bin", sb.path("blink.bin"));
  }
  Proc run(std::vector<std::string> env = {}) const {
    Spawn s;
    s.argv = {sb.path("bin/pelk-sim"), "at90s2313", sb.path("blink.bin"), "b", "etwp16cp16"};
    s.cwd = sb.path("home");
    s.user = kUser;
    s.env = {"HOME=" + sb.path("home"), "XDG_CONFIG_HOME=", "XDG_STATE_HOME=", "PELK_SIM_SOCKET=", "PELK_INI="};
    s.env.insert(s.env.end(), env.begin(), env.end());
    return run_process(s);
  }
  static unsigned mode(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  Sandbox sb;
};

TEST_F(Installed, FirstRunWritesTheTemplateInTheHomeAndTheSecondProgramsTheChip) {
  const std::string ini = sb.path("home/.config/pelk/PELK.INI");
  Proc p = run();
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(from_cp866(p.out), ini + " --->  Создание заготовки конфигурационного файла\r\n"
                                     "Откорректируйте конфигурацоинный файл!\r\n");
  EXPECT_EQ(mode(sb.path("home/.config")), 0700u);
  EXPECT_EQ(mode(sb.path("home/.config/pelk")), 0700u);
  EXPECT_FALSE(sb.exists("bin/PELK.INI"));

  p = run();
  EXPECT_EQ(p.code, 0) << from_cp866(p.out) << p.err;
  const std::string out = from_cp866(p.out);
  EXPECT_TRUE(starts(out, ini + " --->  lpt2  spi_delay=0    version 1.6e\r\n")) << out;
  EXPECT_NE(out.find("Ошибок не зарегистрировано."), std::string::npos) << out;
  EXPECT_EQ(sb.read("home/.local/state/pelk/socket/flash.bin").substr(0, 16), sb.read("blink.bin"));
  EXPECT_EQ(mode(sb.path("home/.local/state/pelk")), 0700u);
  EXPECT_FALSE(sb.exists("bin/socket"));
}

TEST_F(Installed, WhatTheUserNamesAndWhatRootPutBesideTheProgramAreTaken) {
  // The variables name the files.
  sb.write("home/my.ini", "LPT_PORT=2\r\nSPIDELAY=0\r\n");
  ASSERT_EQ(::chown(sb.path("home/my.ini").c_str(), kUser, kUser), 0);
  Proc p = run({"PELK_INI=" + sb.path("home/my.ini"), "PELK_SIM_SOCKET=" + sb.path("home/chip"),
                "XDG_STATE_HOME=" + sb.path("home/state")});
  EXPECT_EQ(p.code, 0) << from_cp866(p.out) << p.err;
  EXPECT_TRUE(starts(from_cp866(p.out), sb.path("home/my.ini") + " --->  lpt2  ")) << from_cp866(p.out);
  EXPECT_TRUE(sb.exists("home/chip/flash.bin"));
  EXPECT_FALSE(sb.exists("home/state"));

  // A PELK.INI beside the program serves, though the user may not write there; the
  // socket still goes to the state folder.
  sb.write("bin/PELK.INI", "LPT_PORT=2\r\nSPIDELAY=3\r\n");
  p = run({"XDG_STATE_HOME=" + sb.path("home/state")});
  EXPECT_EQ(p.code, 0) << from_cp866(p.out) << p.err;
  EXPECT_TRUE(starts(from_cp866(p.out), sb.path("bin/PELK.INI") + " --->  lpt2  spi_delay=3    version 1.6e\r\n"))
      << from_cp866(p.out);
  EXPECT_TRUE(sb.exists("home/state/pelk/socket/flash.bin"));
  EXPECT_FALSE(sb.exists("home/.config"));
}

TEST_F(Installed, FolderEveryUserMayWriteToServesNeither) {
  // Somebody else's configuration and chip, put beside the program in a folder open to all.
  ASSERT_EQ(::chmod(sb.path("bin").c_str(), 01777), 0);
  sb.write("bin/PELK.INI", "LPT_PORT=3\r\nSPIDELAY=0\r\n");
  std::filesystem::create_directory(sb.path("bin/socket"));
  sb.write("bin/socket/chip.ini", "type=at90s2313\nlock=3\n");
  ASSERT_EQ(::chmod(sb.path("bin/socket").c_str(), 0777), 0);
  const std::string before = sb.read("bin/socket/chip.ini");

  Proc p = run();
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_TRUE(starts(from_cp866(p.out), sb.path("home/.config/pelk/PELK.INI") + " --->  ")) << from_cp866(p.out);
  p = run();
  EXPECT_EQ(p.code, 0) << from_cp866(p.out) << p.err;
  EXPECT_EQ(sb.read("home/.local/state/pelk/socket/flash.bin").substr(0, 16), sb.read("blink.bin"));
  EXPECT_EQ(sb.read("bin/socket/chip.ini"), before);
}

TEST_F(Installed, SocketWithoutAnyFolderToGoToIsOneClearLine) {
  ASSERT_EQ(::chmod(sb.path("home").c_str(), 0500), 0);  // the home cannot take a new folder
  sb.write("bin/PELK.INI", "LPT_PORT=2\r\nSPIDELAY=0\r\n");
  Proc p = run();
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(p.err, "pelk-sim: не удаётся создать каталог " + sb.path("home/.local/state/pelk") +
                       ": Отказано в доступе; задайте в PELK_SIM_SOCKET другой каталог\r\n");
}

}  // namespace
