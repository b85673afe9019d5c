// SPDX-License-Identifier: GPL-2.0-or-later
// Standard output and standard error going to one place: an error line never splits an
// output line, and the output itself is byte for byte what it would be alone.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <string>

#include "platform/linux_host.h"
#include "support/process.h"
#include "support/program_test.h"
#include "support/run.h"

namespace {

// What a LinuxHost made in a child process writes when `body` drives it, with standard
// output and standard error on one pipe (`one`) or on two (then only standard output).
std::string written(bool one, const std::function<void(LinuxHost&)>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (one) {
      ::dup2(fds[1], 2);
    } else {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 2);
    }
    ::close(fds[0]);
    ::close(fds[1]);
    {
      LinuxHost host;
      body(host);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST(ConsoleStreams, ErrorLineWaitsForTheEndOfTheOutputLine) {
  struct Case {
    const char* name;
    std::function<void(LinuxHost&)> body;
    std::string both, alone;
  };
  const Case cases[] = {
      {"at a line boundary at once",
       [](LinuxHost& h) {
         h.out("A\r\n");
         h.err_line("e");
         h.out("B\r\n");
       },
       "A\r\ne\r\nB\r\n", "A\r\nB\r\n"},
      {"inside a line after its end",
       [](LinuxHost& h) {
         h.out("Chip: m2560");
         h.err_line("e1");
         h.err_line("e2");
         h.out("   serial\r\nnext");
         h.out("\r\n");
       },
       "Chip: m2560   serial\r\ne1\r\ne2\r\nnext\r\n", "Chip: m2560   serial\r\nnext\r\n"},
      {"a line feed then a carriage return starts a line",
       [](LinuxHost& h) {
         h.out("A\n\r");
         h.err_line("e");
         h.out("B\r\n");
       },
       "A\n\re\r\nB\r\n", "A\n\rB\r\n"},
      {"at the end of the run on a line of its own",
       [](LinuxHost& h) {
         h.out("Fuse=");
         h.err_line("e");
       },
       "Fuse=\r\ne\r\n", "Fuse="},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(written(true, c.body), c.both);
    EXPECT_EQ(written(false, c.body), c.alone);
  }
}

// Whole runs whose standard error falls inside a line of standard output (a PELK_LANG
// that names no language is noted while the configuration's line waits for its port and
// delay): into one pipe, every error line starts a line, and standard output alone is
// what it is without them.
class Streams : public testing_support::ProgramTest {};

TEST_F(Streams, OneStreamRunsKeepEveryLineWhole) {
  for (const char* ops : {"f?", "f33f?"}) {
    SCOPED_TRACE(ops);
    testing_support::Spawn alone = spawn_with({"at90s8515", "x.bin", "b", ops}, {"PELK_LANG=de"});
    const testing_support::Proc a = testing_support::run_process(alone);
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_NE(a.err.find("pelk: "), std::string::npos) << "no line on standard error to test with";
    testing_support::Spawn both = alone;
    both.argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>&1", sim, "at90s8515", "x.bin", "b", ops};
    const testing_support::Proc o = testing_support::run_process(both);
    ASSERT_EQ(o.code, 0);
    // Standard error came with standard output: the board's verdict is in it.
    EXPECT_FALSE(o.out.find("pelk-sim: ") != std::string::npos && o.out.find(" violations: ") != std::string::npos) << o.out;
    std::string out_only;
    size_t lines_of_err = 0;
    for (size_t at = 0; at < o.out.size();) {
      const size_t end = o.out.find('\n', at);
      const std::string line = o.out.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at);
      if (line.rfind("pelk-sim: PELK_SIM_ACCESS_NS=", 0) == 0) {
        // the suite's own port speed, which the test support leaves out of standard error
      } else if (line.rfind("pelk: ", 0) == 0 || line.rfind("pelk-sim: ", 0) == 0) {
        ++lines_of_err;
      } else {
        EXPECT_EQ(line.find("pelk: "), std::string::npos) << "an error line inside an output line: " << line;
        out_only += line;
      }
      if (end == std::string::npos) break;
      at = end + 1;
    }
    EXPECT_EQ(out_only, a.out);
    EXPECT_EQ(lines_of_err, static_cast<size_t>(std::count(a.err.begin(), a.err.end(), '\n')));
  }
}

}  // namespace
