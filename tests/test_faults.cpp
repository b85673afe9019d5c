// SPDX-License-Identifier: GPL-2.0-or-later
// What a user's mistakes and a machine's limits do: files that cannot be read,
// a socket already in use.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <sstream>

#include <string>
#include <thread>

#include "platform/console.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/run.h"

using testing_support::from_cp866;
using testing_support::install_program;
using testing_support::Proc;
using testing_support::run_process;
using testing_support::Sandbox;
using testing_support::Spawn;

namespace {


class Faults : public testing_support::ProgramTest {
 protected:
  Spawn spawn(const std::vector<std::string>& args) const { return spawn_with(args, {"LANG=C", "LC_ALL=C"}); }
  // The sandbox, with the program in it, becomes the user nobody's own folder (one
  // that every user may write to would not serve as the program's folder).
  void give_to_nobody() const {
    ASSERT_EQ(::chown(sb.path().c_str(), 65534, 65534), 0);
    ASSERT_EQ(::chmod(sb.path().c_str(), 0755), 0);
  }
};

// Permissions do not stop root: these run the program as the user nobody.
TEST_F(Faults, FilesTheUserMayNotReadAreAccessErrors) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  // The folder and the socket are the user's; the image and PELK.INI are root's.
  give_to_nobody();
  sb.write("secret.bin", "xyz");
  ASSERT_EQ(::chmod(sb.path("secret.bin").c_str(), 0000), 0);
  ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0755), 0);
  ASSERT_EQ(::chown(sb.path("socket").c_str(), 65534, 65534), 0);

  Spawn s = spawn({"at90s2313", "secret.bin", "p", "e"});
  s.user = 65534;
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(from_cp866(p.out).find("Чтение файла secret.bin\r\nНет доступа к файлу secret.bin13\r\n"),
            std::string::npos)
      << from_cp866(p.out) << p.err;

  ASSERT_EQ(::chmod(sb.path("PELK.INI").c_str(), 0000), 0);
  p = run_process(s);
  EXPECT_EQ(p.code, 1);
  EXPECT_EQ(from_cp866(p.out), sb.path("PELK.INI") + " --->  \r\nНет доступа к файлу " + sb.path("PELK.INI") +
                                   "  err=13\r\n");
}

TEST_F(Faults, SecondRunOnASocketInUseIsRefusedAtOnce) {
  // The first run waits at its prompt, holding the socket.
  Spawn first = spawn({"at90s2313", "fw.bin", "p", "e"});
  first.keep_stdin_open = true;
  first.signal = SIGTERM;
  first.signal_after = to_cp866("нажмите любую клавишу");
  Proc second;
  first.on_signal_point = [&] {
    Spawn s = spawn({"at90s2313", "fw.bin", "b", "e"});
    s.env.push_back("PELK_TRACE=" + sb.path("second.txt"));
    second = run_process(s);
  };
  Proc p = run_process(first);
  EXPECT_EQ(p.code, 128 + SIGTERM);
  EXPECT_EQ(second.code, 1);
  EXPECT_NE(second.err.find("занята другим запуском"), std::string::npos) << second.err;
  EXPECT_EQ(std::count(second.err.begin(), second.err.end(), '\n'), 1);
  EXPECT_EQ(sb.read("second.txt"), "");  // never a write into the first run's chip
}

// A full disk while the image is saved: the system's error number, the old image kept
// under its backup name, the adapter powered down.
TEST_F(Faults, FullDiskDuringTheSave) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
  const std::string disk = sb.path("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
  if (::mount("pelk-test", disk.c_str(), "tmpfs", 0, "size=12k") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  const std::string old(8192, '\x33');
  sb.write("disk/img.bin", old);
  Spawn s = spawn({"at90s8515", "disk/img.bin", "b", "rp8192"});
  s.env.push_back("PELK_TRACE=" + sb.path("trace.txt"));
  s.input = "y";
  Proc p = run_process(s);
  const std::string backup = sb.read("disk/img.$$$");
  ::umount(disk.c_str());
  EXPECT_EQ(p.code, ENOSPC) << from_cp866(p.out) << p.err;
  EXPECT_NE(p.err.find("disk/img.bin"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("На устройстве не осталось свободного места"), std::string::npos) << p.err;
  EXPECT_EQ(from_cp866(p.out).find("Записано"), std::string::npos);
  EXPECT_EQ(backup, old);
  EXPECT_NE(from_cp866(p.out).find("Вызван обработчик аварийного завершения программы."), std::string::npos);
  EXPECT_EQ(testing_support::replay_trace(testing_support::split_lines(sb.read("trace.txt"))).outputs().cmd, 0x40);
}

// An image in a folder the user may not write: no backup can be kept, and the save
// says so before it overwrites the file in place.
TEST_F(Faults, ImageInAFolderWithoutWriteAccessIsOverwrittenWithAWord) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  give_to_nobody();
  ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(sb.path("socket").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir(sb.path("ro").c_str(), 0755), 0);
  sb.write("ro/img.bin", "old");
  ASSERT_EQ(::chmod(sb.path("ro/img.bin").c_str(), 0666), 0);
  Spawn s = spawn({"at90s2313", "ro/img.bin", "b", "rp16"});
  s.user = 65534;
  s.input = "y";
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 0) << p.err;
  EXPECT_EQ(p.err,
            "pelk: резервную копию ro/img.bin сохранить не удалось (переименование в ro/img.$$$: Отказано в доступе); "
            "файл перезаписывается на месте\r\n");
  EXPECT_EQ(sb.read("ro/img.bin"), std::string(16, '\xFF'));
}

// A socket that could not be saved is refused when it is opened, before the port is
// touched: a folder the user may not write, a file system without room for the chip.
TEST_F(Faults, SocketThatCannotBeSavedIsRefusedAtTheStart) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user and mount a file system";
  give_to_nobody();
  // The user's own socket, made read-only after a first run.
  Spawn s = spawn({"at90s2313", "fw.bin", "b", "e"});
  s.env.push_back("PELK_TRACE=" + sb.path("trace.txt"));
  s.user = 65534;
  ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0777), 0);
  ASSERT_EQ(::chown(sb.path("socket").c_str(), 65534, 65534), 0);
  ASSERT_EQ(run_process(s).code, 0);
  const std::string ini = sb.read("socket/chip.ini");
  ASSERT_EQ(::chmod(sb.path("socket").c_str(), 0555), 0);
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("не удаётся сохранить"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("Отказано в доступе"), std::string::npos) << p.err;
  EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
  EXPECT_EQ(sb.read("trace.txt"), "");
  EXPECT_EQ(from_cp866(p.out).find("исполнение:"), std::string::npos);
  EXPECT_EQ(sb.read("socket/chip.ini"), ini);

  // A file system with no room for a whole mega103 (128 KB of program memory).
  const std::string disk = sb.path("disk");
  ASSERT_EQ(::mkdir(disk.c_str(), 0777), 0);
  if (::mount("pelk-test", disk.c_str(), "tmpfs", 0, "size=64k") != 0) GTEST_SKIP() << "cannot mount tmpfs here";
  Spawn full = spawn({"mega103", "fw.bin", "b", "e"});
  full.env.push_back("PELK_TRACE=" + sb.path("trace.txt"));
  full.env.push_back("PELK_SIM_SOCKET=" + disk + "/socket");
  p = run_process(full);
  std::error_code ec;
  const bool left = std::filesystem::exists(disk + "/socket/chip.ini", ec);
  ::umount(disk.c_str());
  EXPECT_EQ(p.code, 1);
  EXPECT_NE(p.err.find("не удаётся сохранить"), std::string::npos) << p.err;
  EXPECT_NE(p.err.find("На устройстве не осталось свободного места"), std::string::npos) << p.err;
  EXPECT_EQ(sb.read("trace.txt"), "");
  EXPECT_FALSE(left);
}

TEST(FaultsInProcess, HugeAndEmptySequences) {
  Sandbox sb;
  sb.ini();
  const std::string huge = std::string(100000, 'e') + "x";
  auto r = sb.run({"at90s2313", "fw.bin", "p", huge});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("---> xx - Ошибка в комадной последовательности. Символ #100000\r\n"), std::string::npos);
  r = sb.run({"at90s2313", "fw.bin", "p", ""});
  EXPECT_EQ(r.code, 1);
  const std::string nul(1, '\0');  // the terminating NUL, read as the command letter
  EXPECT_NE(r.out.find("---> " + nul + nul + " - Ошибка в комадной последовательности. Символ #0\r\n"),
            std::string::npos);
}

}  // namespace
