// SPDX-License-Identifier: GPL-2.0-or-later
// The built programs as a user runs them: through pipes, on a terminal, with signals.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/console.h"
#include "support/chip_trace.h"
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

using chip_trace::kExitReset;

bool trace_ends_with_exit_reset(const std::string& trace) {
  const auto v = testing_support::split_lines(trace);
  return v.size() >= kExitReset.size() &&
         std::vector<std::string>(v.end() - static_cast<long>(kExitReset.size()), v.end()) == kExitReset;
}

class Programs : public testing_support::ProgramTest {
 protected:
  Spawn spawn(const std::vector<std::string>& args) const {
    return spawn_with(args, {"PELK_TRACE=" + sb.path("trace.txt"), "LANG=C.UTF-8", "LC_ALL=C.UTF-8"});
  }
};

TEST_F(Programs, PipeGetsCp866WithTheRealFolderOfTheProgram) {
  Proc p = run_process(spawn({"AT90S2313", "fw.bin", "pp", "E"}));
  EXPECT_EQ(p.code, 1);
  const std::string expect = sb.path("PELK.INI") +
                             " --->  lpt2  spi_delay=0    version 1.6e\r\n"
                             "Кристалл: at90s2313\n\rpp *** Ошибка в параметре посл. программирования\r\n"
                             "Вызван обработчик аварийного завершения программы.\r\n\a";
  EXPECT_EQ(from_cp866(p.out), expect);
  EXPECT_EQ(p.out.find("\xD0"), std::string::npos);  // no UTF-8 through a pipe
  EXPECT_NE(p.out.find(to_cp866("Кристалл")), std::string::npos);
  EXPECT_EQ(to_cp866("Кристалл"), "\x8A\xE0\xA8\xE1\xE2\xA0\xAB\xAB");
  EXPECT_TRUE(trace_ends_with_exit_reset(sb.read("trace.txt")));
}

TEST_F(Programs, PelkCharsetSetsTheEncodingOfPipesAndTerminals) {
  struct Case {
    const char* charset;
    const char* chip;  // "Кристалл" as the console gets it
  };
  const Case cases[] = {
      {"UTF-8", "Кристалл"},
      {"utf8", "Кристалл"},
      {"KOI8-R", "\xEB\xD2\xC9\xD3\xD4\xC1\xCC\xCC"},
      {"CP866", "\x8A\xE0\xA8\xE1\xE2\xA0\xAB\xAB"},
      {"", "\x8A\xE0\xA8\xE1\xE2\xA0\xAB\xAB"},  // set but empty: as without it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.charset);
    Spawn s = spawn({"AT90S2313", "fw.bin", "pp", "E"});
    s.env.push_back(std::string("PELK_CHARSET=") + c.charset);
    Proc p = run_process(s);
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.out.rfind(sb.path("PELK.INI") + " --->  lpt2  spi_delay=0    version 1.6e\r\n", 0), 0u) << p.out;
    EXPECT_NE(p.out.find(std::string(c.chip) + ": at90s2313"), std::string::npos) << p.out;
  }

  // On a UTF-8 terminal too, the named encoding wins.
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::chdir(sb.path().c_str()) != 0) ::_exit(120);
    ::setenv("LANG", "C.UTF-8", 1);
    ::setenv("LC_ALL", "C.UTF-8", 1);
    ::setenv("PELK_CHARSET", "KOI8-R", 1);
    ::execl(sim.c_str(), sim.c_str(), "at90s2313", "fw.bin", "pp", "e", static_cast<char*>(nullptr));
    ::_exit(121);
  }
  std::string out;
  for (;;) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, 5000) <= 0) break;
    char buf[4096];
    ssize_t n = ::read(master, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(master);
  EXPECT_NE(out.find("\xEB\xD2\xC9\xD3\xD4\xC1\xCC\xCC: at90s2313"), std::string::npos) << out;
}

TEST_F(Programs, PelkCharsetThatCannotServeIsOneLineAndExitCodeOne) {
  for (const char* charset : {"NO-SUCH-CHARSET", "UTF-16", "UCS-4"}) {
    SCOPED_TRACE(charset);
    Spawn s = spawn({"at90s2313", "fw.bin", "b", "e"});
    s.env.push_back(std::string("PELK_CHARSET=") + charset);
    ::unlink(sb.path("trace.txt").c_str());
    Proc p = run_process(s);
    EXPECT_EQ(p.code, 1);
    EXPECT_EQ(p.out, "");
    EXPECT_EQ(std::count(p.err.begin(), p.err.end(), '\n'), 1) << p.err;
    EXPECT_EQ(p.err.rfind(std::string("pelk: PELK_CHARSET=") + charset + " ", 0), 0u) << p.err;
    EXPECT_FALSE(sb.exists("trace.txt"));  // nothing else happened
  }
}

// The errors of the settings read before the run (the console's encoding, the trace and
// waveform files) are in the language PELK_LANG names, Russian without it, and the run
// goes no further.
TEST_F(Programs, SetupErrorsFollowPelkLang) {
  const std::string missing = sb.path("none/file");
  struct Case {
    std::string env, ru, en;
  };
  const std::vector<Case> cases = {
      {"PELK_CHARSET=NO-SUCH-CHARSET",
       "pelk: PELK_CHARSET=NO-SUCH-CHARSET не называет кодировку, известную iconv (например, UTF-8, CP866, KOI8-R; их "
       "список даёт iconv -l)",
       "pelk: PELK_CHARSET=NO-SUCH-CHARSET names no encoding iconv knows (for example UTF-8, CP866, KOI8-R; iconv -l "
       "lists them)"},
      {"PELK_CHARSET=UTF-16",
       "pelk: PELK_CHARSET=UTF-16 не передаёт ASCII как ASCII, а это нужно консоли (например, UTF-8, CP866, KOI8-R; их "
       "список даёт iconv -l)",
       "pelk: PELK_CHARSET=UTF-16 does not write ASCII as ASCII, as the console needs (for example UTF-8, CP866, KOI8-R; "
       "iconv -l lists them)"},
      {"PELK_TRACE=" + missing, "pelk: не удаётся создать файл трассировки " + missing + ": Нет такого файла или каталога",
       "pelk: cannot create the trace file " + missing + ": No such file or directory"},
      {"PELK_VCD=" + missing,
       "pelk: не удаётся создать файл временных диаграмм " + missing + ": Нет такого файла или каталога",
       "pelk: cannot create the waveform file " + missing + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    for (const char* lang : {"", "ru", "en"}) {
      SCOPED_TRACE(lang);
      // The program of the build tree, beside its catalogue.
      Spawn s = spawn_with({"at90s2313", "fw.bin", "b", "e"},
                           {c.env, std::string("PELK_LANG=") + lang, "PELK_INI=" + sb.path("PELK.INI")});
      s.argv[0] = PELK_SIM_BINARY;
      Proc p = run_process(s);
      EXPECT_EQ(p.code, 1);
      EXPECT_EQ(p.out, "");
      EXPECT_EQ(p.err, (std::string(lang) == "en" ? c.en : c.ru) + "\r\n");
    }
  }
}

TEST_F(Programs, TemplateIsWrittenBesideTheProgramCopy) {
  ::unlink(sb.path("PELK.INI").c_str());
  Proc p = run_process(spawn({}));
  EXPECT_EQ(p.code, 0);
  EXPECT_EQ(from_cp866(p.out), sb.path("PELK.INI") +
                                   " --->  Создание заготовки конфигурационного файла\r\n"
                                   "Откорректируйте конфигурацоинный файл!\r\n");
  EXPECT_TRUE(sb.exists("PELK.INI"));
  EXPECT_EQ(sb.read("trace.txt"), "");
}

TEST_F(Programs, ClosedInputNeverHangs) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* ends;
  };
  const Case cases[] = {
      {{}, 1, "Вызван обработчик аварийного завершения программы.\r\n\a"},  // after the usage text's line
      {{"z80", "a", "p", "e"}, 1, "Вызван обработчик аварийного завершения программы.\r\n\a"},
      {{"at90s2313", "a", "p", "e"}, 0, "Ошибок не зарегистрировано.\r\n"},  // the key prompt goes on
  };
  for (const Case& c : cases) {
    Proc p = run_process(spawn(c.args));
    EXPECT_EQ(p.code, c.code);
    const std::string out = from_cp866(p.out);
    EXPECT_TRUE(out.size() >= std::strlen(c.ends) && out.compare(out.size() - std::strlen(c.ends), std::string::npos, c.ends) == 0)
        << out;
  }
}

// Descriptors closed at the start, in every combination, at each wait for the console:
// a closed input is end of input, a closed output is the fatal error of standard
// output (EBADF), and the adapter is left safe whatever the end.
TEST_F(Programs, ClosedDescriptorsAtEachConsoleWait) {
  struct Wait {
    const char* name;
    std::vector<std::string> args;
    int code;          // with standard output open
    const char* ends;  // ... and the end of what it shows
    const char* err = "";  // ... and on standard error
  };
  const char* handler = "Вызван обработчик аварийного завершения программы.\r\n\a";
  const Wait waits[] = {
      {"usage", {}, 1, handler},
      {"unknown chip", {"z80", "a", "p", "e"}, 1, handler,
       "pelk: нет микросхемы z80; известные микросхемы: mega103, mega603, at90s1200, at90s2313, at90s4414, at90s8515, "
       "at89c1051, at89c2051, at89c4051, at89c51, at89c52, at89c55, at89s8252, at89s52, at89s53, at89s51\r\n"},
      // one chip in the socket throughout, so that no run shows a wrong signature
      {"key prompt", {"mega103", "fw.bin", "p", "e"}, 0, "Ошибок не зарегистрировано.\r\n"},
      // mega103 in mode B: the question comes with supply and 12 V on
      // no answer: the read is not saved, and the run is no success
      {"overwrite question", {"mega103", "ex.bin", "b", "rp1024"}, 1,
       "(Y/N) Вызван обработчик аварийного завершения программы.\r\n\a",
       "pelk: стандартный ввод закрыт: ex.bin остаётся как был, а только что прочитанная память не сохранена\r\n"
       "pelk: остановлено на команде rp1024 при сохранении образа: микросхема не изменена\r\n"},
  };
  const std::string old(40, '\x11');
  for (const Wait& w : waits) {
    for (unsigned closed = 1; closed < 8; ++closed) {
      SCOPED_TRACE(std::string(w.name) + ", closed mask " + std::to_string(closed));
      sb.write("ex.bin", old);
      ::unlink(sb.path("trace.txt").c_str());
      Spawn s = spawn(w.args);
      s.closed = closed;
      s.timeout_ms = 5000;
      Proc p = run_process(s);
      ASSERT_FALSE(p.timed_out);
      const std::string trace = sb.read("trace.txt");
      EXPECT_EQ(testing_support::replay_trace(testing_support::split_lines(trace)).outputs().cmd, 0x40) << trace;
      EXPECT_EQ(sb.read("ex.bin"), old);
      if (closed & 2u) {
        EXPECT_EQ(p.code, EBADF);
        EXPECT_TRUE(trace_ends_with_exit_reset(trace));
        if (!(closed & 4u)) {
          // The failed write, then (when the output failed once the chip was powered) where
          // the run stopped.
          const std::string failed = "pelk: стандартный вывод: Неправильный дескриптор файла\r\n";
          EXPECT_TRUE(p.err == failed || p.err == failed + "pelk: остановлено до первой команды: микросхема не тронута\r\n")
              << p.err;
        }
      } else {
        EXPECT_EQ(p.code, w.code);
        const std::string out = from_cp866(p.out);
        EXPECT_TRUE(out.size() >= std::strlen(w.ends) &&
                    out.compare(out.size() - std::strlen(w.ends), std::string::npos, w.ends) == 0)
            << out;
        if (!(closed & 4u)) {
          EXPECT_EQ(p.err, w.err);
        }
      }
    }
  }
}

// Standard output on a full device: the run ends at the first write that fails, with
// its error number, one line on standard error and the adapter safe.
TEST_F(Programs, FailedWriteToStandardOutputIsFatal) {
  Spawn s = spawn({"at90s2313", "fw.bin", "p", "e"});
  s.stdout_path = "/dev/full";
  Proc p = run_process(s);
  EXPECT_EQ(p.code, ENOSPC);
  EXPECT_EQ(p.err, "pelk: стандартный вывод: На устройстве не осталось свободного места\r\n");
  EXPECT_TRUE(trace_ends_with_exit_reset(sb.read("trace.txt")));
  EXPECT_EQ(sb.read("trace.txt").find("W 278 86"), std::string::npos);  // never reached the chip
}

TEST_F(Programs, ClosedOutputEndsWith141AndTheAdapterSafe) {
  Spawn s = spawn({"at90s2313", "fw.bin", "p", "e"});
  s.close_stdout = true;
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 141);
  EXPECT_TRUE(trace_ends_with_exit_reset(sb.read("trace.txt"))) << sb.read("trace.txt");
}

TEST_F(Programs, SignalAtThePromptEndsWith128PlusSignal) {
  for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    Spawn s = spawn({"at90s2313", "fw.bin", "p", "e"});
    s.keep_stdin_open = true;  // the program waits for its key
    s.signal = sig;
    s.signal_after = to_cp866("нажмите любую клавишу\r\n");
    Proc p = run_process(s);
    EXPECT_EQ(p.code, 128 + sig);
    EXPECT_NE(from_cp866(p.out).find("Вызван обработчик аварийного завершения программы.\r\n\a"), std::string::npos);
    EXPECT_EQ(from_cp866(p.out).find("исполнение:"), std::string::npos);
    EXPECT_TRUE(trace_ends_with_exit_reset(sb.read("trace.txt")));
  }
}

TEST_F(Programs, HardwareProgramReadsItsOwnConfiguration) {
  // Only as far as the template: the test never reaches a real port.
  const std::string hw = install_program(PELK_HW_BINARY, sb.path());
  ::unlink(sb.path("PELK.INI").c_str());
  Spawn s = spawn({"at90s2313", "fw.bin", "p", "e"});
  s.argv[0] = hw;
  Proc p = run_process(s);
  EXPECT_EQ(p.code, 0);
  EXPECT_NE(from_cp866(p.out).find("Создание заготовки конфигурационного файла"), std::string::npos);
  EXPECT_EQ(sb.read("trace.txt"), "");
}

// Ctrl-C on a terminal: at the key prompt, and in the middle of a write after the key
// has been given (the terminal is then in key mode); each time the terminal comes back.
TEST_F(Programs, CtrlCOnATerminalRestoresIt) {
  struct Case {
    const char* name;
    const char* ops;
    const char* key;    // answers the prompt; "" keeps it waiting
    const char* until;  // Ctrl-C once this has appeared
  };
  sb.write("fw.bin", std::string(2048, '\x5A'));  // a write of 12 s: the Ctrl-C comes well inside it
  for (const Case& c : {Case{"at the prompt", "e", "", "нажмите любую клавишу"},
                        Case{"during a write", "ewp2048", "k", "записывается память программ"}}) {
    SCOPED_TRACE(c.name);
    int master = -1;
    pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      if (::chdir(sb.path().c_str()) != 0) ::_exit(120);
      ::setenv("PELK_TRACE", sb.path("trace.txt").c_str(), 1);
      ::setenv("PELK_SIM_REALTIME", "1", 1);
      ::setenv("LANG", "C.UTF-8", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::execl(sim.c_str(), sim.c_str(), "at90s2313", "fw.bin", "s", c.ops, static_cast<char*>(nullptr));
      ::_exit(121);
    }
    termios before{};
    ASSERT_EQ(::tcgetattr(master, &before), 0);
    ASSERT_TRUE(before.c_lflag & ICANON);
    std::string out;
    auto read_some = [&](int ms) {
      pollfd fd{master, POLLIN, 0};
      if (::poll(&fd, 1, ms) > 0) {
        char buf[4096];
        ssize_t n = ::read(master, buf, sizeof buf);
        if (n > 0) out.append(buf, static_cast<size_t>(n));
        return n > 0;
      }
      return false;
    };
    // The prompt in key mode (no echo, not canonical, Ctrl-C still a signal).
    // Deadlines rather than counts of reads: a loaded machine delivers the output in
    // more and later pieces.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool key_mode = false;
    while (!key_mode && std::chrono::steady_clock::now() < deadline) {
      read_some(50);
      termios now{};
      ::tcgetattr(master, &now);
      key_mode = out.find("нажмите любую клавишу") != std::string::npos && !(now.c_lflag & (ICANON | ECHO)) &&
                 (now.c_lflag & ISIG);
    }
    ASSERT_TRUE(key_mode) << out;
    if (*c.key != '\0') {
      ASSERT_EQ(::write(master, c.key, 1), 1);
    }
    while (out.find(c.until) == std::string::npos && std::chrono::steady_clock::now() < deadline) read_some(50);
    ASSERT_NE(out.find(c.until), std::string::npos) << out;
    ASSERT_EQ(::write(master, "\x03", 1), 1);
    while (read_some(2000)) {
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    termios after{};
    ASSERT_EQ(::tcgetattr(master, &after), 0);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG), before.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_NE(out.find("Вызван обработчик аварийного завершения программы."), std::string::npos) << out;  // UTF-8
    EXPECT_EQ(out.find("Ошибок не зарегистрировано."), std::string::npos);
    EXPECT_TRUE(trace_ends_with_exit_reset(sb.read("trace.txt")));
    ::close(master);
  }
}

// Ctrl-Z at the key prompt, then the job continued, as a shell does it: while stopped
// the terminal is as the program found it; once continued, the key mode and the prompt
// are back and one key answers the prompt.
TEST_F(Programs, CtrlZAtThePromptThenContinueRestoresTheKeyMode) {
  int master = -1;
  pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The shell: the job in its own process group, in the foreground of the terminal.
    ::signal(SIGTTOU, SIG_IGN);
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::tcsetpgrp(STDIN_FILENO, ::getpid());
      ::signal(SIGTTOU, SIG_DFL);
      if (::chdir(sb.path().c_str()) != 0) ::_exit(120);
      ::setenv("LANG", "C.UTF-8", 1);
      ::setenv("LC_ALL", "C.UTF-8", 1);
      ::execl(sim.c_str(), sim.c_str(), "at90s2313", "fw.bin", "p", "e", static_cast<char*>(nullptr));
      ::_exit(121);
    }
    ::setpgid(job, job);
    ::tcsetpgrp(STDIN_FILENO, job);
    int status = 0;
    for (;;) {
      if (::waitpid(job, &status, WUNTRACED) != job) ::_exit(122);
      if (!WIFSTOPPED(status)) break;
      (void)!::write(STDOUT_FILENO, "[stopped]", 9);
      ::usleep(500000);
      ::tcsetpgrp(STDIN_FILENO, job);
      ::kill(-job, SIGCONT);
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 123);
  }
  std::string out;
  auto read_some = [&](int ms) {
    pollfd fd{master, POLLIN, 0};
    if (::poll(&fd, 1, ms) > 0) {
      char buf[4096];
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n > 0) out.append(buf, static_cast<size_t>(n));
      return n > 0;
    }
    return false;
  };
  const auto lflag = [&] {
    termios now{};
    ::tcgetattr(master, &now);
    return now.c_lflag;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  const auto wait_for = [&](auto done) {
    while (!done() && std::chrono::steady_clock::now() < deadline) read_some(20);
    return done();
  };
  ASSERT_TRUE(wait_for([&] { return out.find("нажмите любую клавишу") != std::string::npos && !(lflag() & ICANON); }))
      << out;
  ASSERT_EQ(::write(master, "\x1a", 1), 1);  // Ctrl-Z
  ASSERT_TRUE(wait_for([&] { return out.find("[stopped]") != std::string::npos; })) << out;
  EXPECT_EQ(lflag() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));  // line mode while stopped
  ASSERT_TRUE(wait_for([&] { return !(lflag() & (ICANON | ECHO)); })) << "the key mode did not come back";
  EXPECT_TRUE(lflag() & ISIG);
  // The prompt is shown again under the shell's line, so that the user sees what is asked.
  EXPECT_TRUE(wait_for([&] { return out.find("нажмите любую клавишу", out.find("[stopped]")) != std::string::npos; }))
      << out;
  ASSERT_EQ(::write(master, "k", 1), 1);  // one key, no Enter
  while (read_some(2000)) {
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  EXPECT_NE(out.find("Ошибок не зарегистрировано."), std::string::npos) << out;
  EXPECT_TRUE(lflag() & ICANON);
  ::close(master);
}

}  // namespace
