// SPDX-License-Identifier: GPL-2.0-or-later
// The text trace and the exit mechanism under signals.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "driver/mainflow.h"
#include "platform/exit.h"
#include "platform/trace.h"
#include "support/run.h"

using testing_support::Sandbox;
using testing_support::TestHost;

namespace {

TEST(Trace, RecordsAccessesWaitsAndTonesInOrder) {
  Sandbox sb;
  TestHost host;
  int err = 0;
  {
    auto t = TracePlatform::open(host, sb.path("t.txt"), err);
    ASSERT_TRUE(t);
    t->port_write(0x378, 0x05);
    t->port_write(0x3BE, 0xA0);
    EXPECT_EQ(t->port_read(0x279), 0xFF);
    t->wait_ms(10);
    t->tone(1000, 100);
    t->port_write(0x27A, 0x0B);
  }
  EXPECT_EQ(sb.read("t.txt"), "W 378 05\nW 3be a0\nR 279 ff\nT 10\nB 1000 100\nW 27a 0b\n");
  EXPECT_EQ(host.waits, std::vector<unsigned>{10});  // passed on, the tone's time not as a wait
  EXPECT_EQ(host.tones, std::vector<unsigned>{1000});
}

// A console that is interrupted while the program waits for its key.
class InterruptedHost : public TestHost {
 public:
  int read_key() override {
    pending_signal = SIGINT;
    check_signal();
    return -1;
  }
};

TEST(Signals, ExitProcedureRunsWholeWhileFurtherSignalsAreHeld) {
  Sandbox sb;
  sb.ini();
  InterruptedHost host;
  host.exe = sb.path("pelk-sim");
  sim::SimConfig cfg;
  cfg.socket_dir = sb.path("socket");
  cfg.first_arg = "at90s2313";
  sim::SimPlatform board(host, cfg);
  int code = 0;
  {
    int err = 0;
    auto traced = TracePlatform::open(board, sb.path("t.txt"), err);
    code = pelk_run({host.exe, "at90s2313", "fw.bin", "p", "e"}, *traced);
  }
  EXPECT_EQ(code, 130);
  const std::string trace = sb.read("t.txt");
  // The signal is still pending while the handler's reset runs: it completes.
  const std::string exit_reset =
      "W 27a 03\nW 278 00\nW 27a 00\nW 27a 03\nW 278 40\nW 27a 07\nW 27a 07\nW 27a 0b\nW 278 00\n";
  ASSERT_GE(trace.size(), exit_reset.size());
  EXPECT_EQ(trace.substr(trace.size() - exit_reset.size()), exit_reset);
  const std::string out = testing_support::from_cp866(host.out_raw);
  EXPECT_NE(out.find("нажмите любую клавишу\r\nВызван обработчик аварийного завершения программы.\r\n\a"),
            std::string::npos)
      << out;
  EXPECT_TRUE(sb.exists("socket/chip.ini"));  // the socket is saved after a signal too
}

TEST(VirtualSocket, SocketInUseIsRefusedAtOnce) {
  Sandbox sb;
  sb.ini();
  ASSERT_EQ(::mkdir(sb.path("socket").c_str(), 0777), 0);
  int fd = ::open(sb.path("socket/.lock").c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  auto r = sb.run({"at90s2313", "fw.bin", "p", "e"});
  ::close(fd);
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("занята другим запуском"), std::string::npos) << r.err;
  EXPECT_TRUE(r.trace.empty());
  EXPECT_FALSE(sb.exists("socket/chip.ini"));
}

TEST(ImageLoad, ReadErrorIsTheFatalFileError) {
  Sandbox sb;
  sb.ini();
  // A regular file of length 0 whose first read fails with EIO.
  auto r = sb.run({"at90s2313", "/proc/self/mem", "p", "e"});
  EXPECT_EQ(r.code, EIO);
  EXPECT_NE(r.out.find("Чтение файла /proc/self/mem len=0\r\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Загружено"), std::string::npos);
  EXPECT_NE(r.err.find("/proc/self/mem"), std::string::npos);
  EXPECT_NE(r.out.find("Вызван обработчик"), std::string::npos);
}

}  // namespace
